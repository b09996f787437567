#include "KVT3_Demo_Main.h"
#include "comm_port_driver.h"
#include "error_box.h"
#include "fonts.h"
#include "kvt3_application.h"
#include "single_instance.h"
#include "stop_signals.h"

#include <QByteArrayList>
#include <QIcon>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// One connection set-up, a small price beside Qt's own start-up.
bool canReachX(const QByteArray &display)
{
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

bool canReachWayland(const QByteArray &display)
{
    // A socket handed over by the compositor itself.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return true;
    QByteArray path = display.isEmpty() ? QByteArray("wayland-0") : display;
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // Not the display's fault; let Qt try.
    const bool reached
        = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return reached;
}

// Why none of the displays the platform plugin would try can be reached, or
// empty when one can. Qt aborts with advice to reinstall in that case, which
// sends the user the wrong way.
QByteArray displayProblem()
{
    const QByteArray x = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    bool tryX = false;
    bool tryWayland = false;
    const QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    if (platforms.isEmpty()) {
        // Qt tries Wayland first where there is one, then X.
        tryX = true;
        tryWayland = !wayland.isEmpty() || qgetenv("XDG_SESSION_TYPE") == "wayland";
    } else {
        for (const QByteArray &entry : platforms.split(';')) {
            const QByteArray name = entry.split(':').first().trimmed();
            if (name == "xcb")
                tryX = true;
            else if (name.startsWith("wayland"))
                tryWayland = true;
            else if (!name.isEmpty())
                return {}; // Offscreen, VNC and the like: no display to check.
        }
    }
    if ((tryWayland && canReachWayland(wayland)) || (tryX && !x.isEmpty() && canReachX(x)))
        return {};

    if (x.isEmpty() && wayland.isEmpty())
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    QByteArrayList reasons;
    if (tryWayland)
        reasons << (wayland.isEmpty() ? QByteArray("WAYLAND_DISPLAY is not set")
                                      : "cannot connect to WAYLAND_DISPLAY=" + wayland);
    if (tryX)
        reasons << (x.isEmpty() ? QByteArray("DISPLAY is not set")
                                : "cannot connect to DISPLAY=" + x);
    return reasons.join("; ");
}

} // namespace

int main(int argc, char *argv[])
{
    // Say so plainly instead of letting the platform plugin abort.
    const QByteArray problem = displayProblem();
    if (!problem.isEmpty()) {
        std::fprintf(stderr,
                     "KVT3_Demo needs a graphical display (%s); without one, the unit can be "
                     "used with kvt3ctl\n",
                     problem.constData());
        return 1;
    }

    Kvt3Application app(argc, argv);
    Kvt3Application::setApplicationName(QStringLiteral("KVT3_Demo"));
    Kvt3Application::setApplicationVersion(QStringLiteral("1.0.0.0"));
    Kvt3Application::setOrganizationName(QStringLiteral("KVT3_Demo"));
    Kvt3Application::setDesktopFileName(QStringLiteral("kvt3-demo"));

    SingleInstance guard(QStringLiteral("KVT3_Demo"));
    if (!guard.acquire()) {
        if (guard.reachRunningCopy()) {
            showErrorBox(QStringLiteral("KVT3_Demoはすでに起動しています"));
            guard.askRunningCopyToRaise();
        }
        return 1;
    }

    int status = 0;
    try {
        Kvt3Application::setWindowIcon(QIcon(QStringLiteral(":/icons/kvt3-demo.png")));
        Kvt3Application::setQuitOnLastWindowClosed(false);
        installFontSubstitutions();

        TFormMain FormMain;
        QObject::connect(&FormMain, &TFormMain::quitRequested, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        QObject::connect(&guard, &SingleInstance::raiseRequested, &FormMain, [&FormMain] {
            FormMain.showNormal();
            FormMain.raise();
            FormMain.activateWindow();
        });
        // Ended from outside: let go of the port first (which also ends a
        // pending wait at once), then end every event loop, boxes included.
        StopSignals stopSignals{SIGINT, SIGTERM, SIGHUP};
        QObject::connect(&stopSignals, &StopSignals::received, &app, [&FormMain](int number) {
            if (FormMain.CommPort)
                FormMain.CommPort->Disconnect();
            Kvt3Application::exit(128 + number);
        });
        FormMain.show();
        status = Kvt3Application::exec();
    } catch (...) {
        showErrorBox(currentExceptionText());
    }
    return status;
}
