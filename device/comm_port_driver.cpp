#include "comm_port_driver.h"

#include "low_latency.h"
#include "port_diagnosis_text.h"
#include "port_map.h"
#include "protocol.h"
#include "serial_log.h"

#include <QEventLoop>
#include <QFile>

#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

static QString printable(const QByteArray &bytes)
{
    return QString::fromLatin1(Kvt3Protocol::escapeBytes(bytes));
}

TCommPortDriver::TCommPortDriver(QObject *owner)
    : QObject(owner)
{
    connect(&m_port, &QSerialPort::readyRead, this, &TCommPortDriver::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &TCommPortDriver::onErrorOccurred);
    m_readDeadline.setTimerType(Qt::PreciseTimer);
    m_readDeadline.setSingleShot(true);
    connect(&m_readDeadline, &QTimer::timeout, this, &TCommPortDriver::onReadDeadline);
}

TCommPortDriver::~TCommPortDriver()
{
    // The owner never destroys the object from inside its own wait.
    Q_ASSERT(!m_reading);
    Disconnect();
}

bool TCommPortDriver::SetPort(int portNumber)
{
    if (m_port.isOpen() || portNumber < Kvt3PortMap::FirstPort
        || portNumber > Kvt3PortMap::LastPort)
        return false;
    m_portNumber = portNumber;
    return true;
}

bool TCommPortDriver::setDevicePath(const QString &path)
{
    if (m_port.isOpen())
        return false;
    m_devicePathOverride = path;
    return true;
}

void TCommPortDriver::SetBaudRate(BaudRate rate)
{
    m_baudRate = rate;
    if (m_port.isOpen())
        m_port.setBaudRate(rate);
}

bool TCommPortDriver::failConnect(const QString &why)
{
    m_lastError = why;
    qCDebug(lcSerial).noquote() << SerialLogName{m_logName} << "COM" << m_portNumber
                                << "connect failed:" << why;
    if (m_port.isOpen())
        m_port.close();
    // Only once the port is closed again, so that its own lock is not taken
    // for another program's.
    const bool byPath = !m_devicePathOverride.isEmpty();
    m_lastDiagnosis = Kvt3PortDiagnosis::diagnose(byPath ? m_devicePathOverride
                                                         : Kvt3PortMap::devicePathFor(m_portNumber),
                                                  byPath ? 0 : m_portNumber);
    m_lastDiagnosis.systemError = why;
    qCDebug(lcSerial).noquote()
        << SerialLogName{m_logName}
        << Kvt3PortDiagnosis::explain(m_lastDiagnosis, Kvt3Wording::Language::English).oneLine();
    return false;
}

bool TCommPortDriver::Connect()
{
    if (Connected())
        return true;
    if (m_port.isOpen())
        m_port.close();
    m_lineLost = false;
    m_lastError.clear();
    m_lastDiagnosis = {};

    const bool byPath = !m_devicePathOverride.isEmpty();
    const QString named = byPath ? m_devicePathOverride : Kvt3PortMap::devicePathFor(m_portNumber);
    QString device;
    Kvt3Wording::Message why;
    if (!Kvt3PortMap::resolveDevice(named, device, &why))
        return failConnect(why.text(Kvt3Wording::Language::English));
    m_devicePath = device;
    if (byPath)
        qCDebug(lcSerial).noquote()
            << SerialLogName{m_logName} << QStringLiteral("%1 resolves to %2").arg(named, device);
    else
        qCDebug(lcSerial).noquote()
            << SerialLogName{m_logName}
            << QStringLiteral("COM%1 resolves to %2 via %3").arg(m_portNumber).arg(device, named);

    m_port.setPortName(device);
    m_port.setBaudRate(m_baudRate);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(0);

    // A terminal that another program holds in exclusive mode is in use, even
    // where the kernel would let this user (root) through. The probe stays
    // open until the port is, so that its close is never the last one.
    const int probe
        = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int exclusive = 0;
    if (probe >= 0 && ::ioctl(probe, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        ::close(probe);
        return failConnect(QStringLiteral("%1 is in exclusive use by another program").arg(device));
    }
    const bool opened = m_port.open(QIODevice::ReadWrite);
    if (probe >= 0)
        ::close(probe);
    if (!opened)
        return failConnect(m_port.errorString());

    // QSerialPort's own lock goes by the device's name; flock goes by the node,
    // so a second opener fails whichever name it used.
    if (::flock(int(m_port.handle()), LOCK_EX | LOCK_NB) != 0)
        return failConnect(QStringLiteral("%1 is in use: %2")
                               .arg(device, QString::fromLocal8Bit(std::strerror(errno))));

    // Pseudo-terminals and some adapters have no modem lines; that is no reason
    // to refuse the port.
    for (auto raise : {&QSerialPort::setDataTerminalReady, &QSerialPort::setRequestToSend}) {
        if (!(m_port.*raise)(true) && m_port.error() != QSerialPort::UnsupportedOperationError)
            return failConnect(m_port.errorString());
        m_port.clearError();
    }
    // Without it a USB adapter holds each reply back for up to its latency
    // timer (16 ms on FTDI), longer than the unit takes to answer.
    Kvt3LowLatency::request(int(m_port.handle()), device);
    qCDebug(lcSerial).noquote() << SerialLogName{
        m_logName} << QStringLiteral("%1 open at %2 bit/s").arg(device).arg(int(m_baudRate));
    return true;
}

void TCommPortDriver::Disconnect()
{
    if (m_port.isOpen()) {
        m_port.close();
        qCDebug(lcSerial).noquote() << SerialLogName{m_logName} << m_devicePath << "closed";
    }
    endWait();
}

bool TCommPortDriver::Connected() const
{
    return m_port.isOpen() && !m_lineLost;
}

void TCommPortDriver::FlushBuffers(bool input, bool output)
{
    if (!m_port.isOpen())
        return;
    QSerialPort::Directions directions;
    if (input)
        directions |= QSerialPort::Input;
    if (output)
        directions |= QSerialPort::Output;
    if (directions)
        m_port.clear(directions);
}

bool TCommPortDriver::SendZString(const QByteArray &text)
{
    if (!Connected())
        return false;
    // A command fits the terminal's output queue: handed to the line at once,
    // it spares the port's write notifier, which on GLib's loop costs a wake-up
    // to arm and another to disarm, and a pass of the loop for the line's
    // notification. Whatever the line does not take goes the port's way,
    // which also reports a failure as it always has.
    qsizetype sent = 0;
    if (m_port.bytesToWrite() == 0) {
        const ssize_t n = ::write(int(m_port.handle()), text.constData(), size_t(text.size()));
        if (n > 0)
            sent = n;
    }
    const QByteArray rest = sent > 0 ? text.sliced(sent) : text;
    if (!rest.isEmpty() && m_port.write(rest) != rest.size())
        return false;
    if (!rest.isEmpty())
        m_port.flush();
    while (Connected() && m_port.bytesToWrite() > 0) {
        if (!m_port.waitForBytesWritten(int(OutputTimeout.count()))) {
            qCDebug(lcSerial).noquote()
                << SerialLogName{m_logName} << "send stalled:" << printable(text);
            return false;
        }
    }
    if (!Connected())
        return false;
    qCDebug(lcSerial).noquote() << SerialLogName{m_logName} << "TX" << printable(text);
    return true;
}

int TCommPortDriver::ReadData_inTime(char *buffer, int count, std::chrono::milliseconds timeout)
{
    std::optional<QEventLoop> loop;
    const QMetaObject::Connection finished
        = connect(this, &TCommPortDriver::readFinished, this, [&loop] {
              if (loop)
                  loop->quit();
          });
    startRead(count, timeout);
    if (m_reading) {
        loop.emplace();
        loop->exec();
    }
    disconnect(finished);
    const QByteArray got = takeRead();
    std::copy(got.cbegin(), got.cend(), buffer);
    return int(got.size());
}

void TCommPortDriver::startRead(int count, std::chrono::milliseconds timeout)
{
    // The owner never starts a read while one is running.
    Q_ASSERT(!m_reading);
    m_lastReadQueued = 0;
    m_readBytes.clear();
    if (!Connected() || count <= 0) {
        emit readFinished();
        return;
    }

    m_readClock.start();
    m_readCount = count;
    m_graceUsed = false;
    // Never give up before the whole timeout has passed: a deadline's
    // remaining time in milliseconds is rounded up.
    m_readEnd = QDeadlineTimer(timeout, Qt::PreciseTimer);
    // A unit answers within a few milliseconds. Wait that long for the reply
    // without dispatching, so that it is taken the moment it arrives and not
    // after whatever the window queued meanwhile (painting the value read by
    // the exchange before); only a slower reply waits in the event loop.
    const QDeadlineTimer quick(qMin(timeout, m_quickWait), Qt::PreciseTimer);
    while (Connected() && m_port.bytesAvailable() < count) {
        if (quick.hasExpired() || !m_port.waitForReadyRead(int(quick.remainingTime()))) {
            if (m_port.error() == QSerialPort::TimeoutError)
                m_port.clearError();
            break;
        }
    }
    if (Connected() && m_port.bytesAvailable() < count) {
        m_reading = true;
        m_readDeadline.start(int(m_readEnd.remainingTime()));
        return;
    }
    finishRead();
}

QByteArray TCommPortDriver::takeRead()
{
    return std::exchange(m_readBytes, {});
}

void TCommPortDriver::onReadDeadline()
{
    if (!m_reading)
        return;
    if (!m_readEnd.hasExpired()) {
        m_readDeadline.start(int(m_readEnd.remainingTime()));
        return;
    }
    // Bytes that reached the line in time but whose notification is still
    // queued behind this timer belong to the reply.
    if (!m_graceUsed && queuedInSystem() > 0) {
        m_graceUsed = true;
        m_readDeadline.start(0);
        return;
    }
    finishRead();
}

void TCommPortDriver::finishRead()
{
    m_reading = false;
    m_readDeadline.stop();
    const qint64 elapsedUs = m_readClock.nsecsElapsed() / 1000;
    // A read that ends short asks the kernel what it held for the port when
    // the wait ended; bytes it hands on after this moment came too late.
    qint64 heldAtEnd = 0;
    QByteArray kernelHeld;
    if (Connected() && m_port.bytesAvailable() < m_readCount) {
        heldAtEnd = queuedInSystem();
        kernelHeld = takeHeldInSystem(qMin(heldAtEnd, m_readCount - m_port.bytesAvailable()));
    }
    if (Connected() && m_port.bytesAvailable() + kernelHeld.size() >= m_readCount) {
        m_readBytes = m_port.read(m_readCount - kernelHeld.size()) + kernelHeld;
        qCDebug(lcSerial).noquote() << SerialLogName{m_logName} << "RX" << printable(m_readBytes)
                                    << "after" << elapsedUs << "us";
    } else {
        m_lastReadQueued = (m_port.isOpen() ? m_port.bytesAvailable() : 0) + kernelHeld.size();
        // What the kernel held for the port at that moment too: a reply still
        // inside the pseudo-terminal's worker is in neither count.
        qCDebug(lcSerial).noquote()
            << SerialLogName{m_logName} << "no reply of" << m_readCount << "bytes after"
            << elapsedUs << "us (" << m_lastReadQueued << "queued," << heldAtEnd - kernelHeld.size()
            << "in the system)";
    }
    emit readFinished();
}

QByteArray TCommPortDriver::takeHeldInSystem(qint64 count)
{
    // Taken from the port itself: whether the port's notification would have
    // come before the timer's in the loop's pass is the loop's order, not the
    // unit's timing. Only the bytes still missing, after those the port has.
    if (count <= 0)
        return {};
    QByteArray bytes(count, Qt::Uninitialized);
    const ssize_t n = ::read(int(m_port.handle()), bytes.data(), size_t(bytes.size()));
    bytes.truncate(n > 0 ? n : 0);
    return bytes;
}

qint64 TCommPortDriver::queuedInSystem() const
{
    int queued = 0;
    if (!m_port.isOpen() || ::ioctl(int(m_port.handle()), FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

void TCommPortDriver::onReadyRead()
{
    if (m_reading) {
        if (m_port.bytesAvailable() >= m_readCount)
            finishRead();
        return;
    }
    // Unasked input waits for the next purge, but no more of it than the
    // driver's queue would hold.
    const qint64 excess = m_port.bytesAvailable() - QueueSize;
    if (excess > 0)
        m_port.skip(excess);
}

void TCommPortDriver::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (m_lineLost)
        return;
    // The device is gone. The port keeps reporting the same error for as long as
    // it stays open, so close it - but not from inside its own notification.
    // Qt reports this in the words of whatever call failed first ("Inappropriate
    // ioctl for device" and the like); what happened is that the device went.
    qCDebug(lcSerial).noquote() << SerialLogName{m_logName} << m_devicePath
                                << "lost: device gone (" + m_port.errorString() + ")";
    m_lineLost = true;
    endWait();
    QMetaObject::invokeMethod(this, &TCommPortDriver::dropLine, Qt::QueuedConnection);
}

void TCommPortDriver::dropLine()
{
    if (m_port.isOpen())
        m_port.close();
    emit lineLost();
}

void TCommPortDriver::endWait()
{
    if (m_reading)
        finishRead();
}
