#include "port_holder.h"

#include "comm_port_driver.h"

#include <QCoreApplication>
#include <QFile>
#include <QSerialPort>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

// How the other program holds the device.
//   port-object  another copy of this program's serial-port object (COM3)
//   qt-terminal  a Qt serial terminal: QSerialPort on the device node
//   flock        a program that takes an exclusive flock (picocom, pyserial)
//   exclusive    a program that sets the terminal's exclusive mode (TIOCEXCL)
int holdPort(const QString &how, const QString &device)
{
    std::unique_ptr<TCommPortDriver> driver;
    std::unique_ptr<QSerialPort> serial;
    int fd = -1;
    bool held = false;
    if (how == "port-object") {
        driver = std::make_unique<TCommPortDriver>();
        held = driver->SetPort(3) && driver->Connect();
    } else if (how == "qt-terminal") {
        serial = std::make_unique<QSerialPort>(device);
        held = serial->open(QIODevice::ReadWrite);
    } else {
        fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 && how == "flock")
            held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        else if (fd >= 0 && how == "exclusive")
            held = ::ioctl(fd, TIOCEXCL) == 0;
    }
    std::printf(held ? "holding\n" : "cannot hold: %s\n", std::strerror(errno));
    std::fflush(stdout);
    if (!held)
        return 1;
    // Until the test closes our stdin.
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) { }
    // The last close ends exclusive mode, on a real device as on the link.
    if (fd >= 0)
        ::close(fd);
    return 0;
}

// Runs a holder and waits until it holds the device.
std::unique_ptr<QProcess> startHolder(const QString &how, const QString &device)
{
    auto holder = std::make_unique<QProcess>();
    holder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder->start(QCoreApplication::applicationFilePath(), {"--hold", how, device});
    if (!holder->waitForStarted(30'000))
        return {};
    while (!holder->canReadLine()) {
        if (!holder->waitForReadyRead(30'000))
            return {};
    }
    const QByteArray line = holder->readLine().trimmed();
    if (line != "holding") {
        qWarning("holder: %s", line.constData());
        return {};
    }
    return holder;
}
