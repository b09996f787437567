#include "display_check.h"

#include <QByteArrayList>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// One connection set-up, a small price beside Qt's own start-up. The
// connection is kept: see DisplayCheck.
xcb_connection_t *connectToX(const QByteArray &display)
{
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(connection) == 0)
        return connection;
    xcb_disconnect(connection);
    return nullptr;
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
QByteArray displayProblem(xcb_connection_t **x11)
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
    if (tryWayland && canReachWayland(wayland))
        return {};
    if (tryX && !x.isEmpty() && (*x11 = connectToX(x)))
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

DisplayCheck::DisplayCheck()
    : m_problem(displayProblem(&m_x11))
{ }

DisplayCheck::~DisplayCheck()
{
    if (m_x11)
        xcb_disconnect(m_x11);
}
