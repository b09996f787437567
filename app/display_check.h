#pragma once

#include <QByteArray>

struct xcb_connection_t;

// Whether a display that the platform plugin would try answers. Qt aborts
// with advice to reinstall when none does, which sends the user the wrong way.
//
// A connection that answered is kept open until this object goes, which
// should be after the application object has made its own: an X server
// started without -noreset resets when its last client leaves, and refuses
// connections while it does.
class DisplayCheck
{
public:
    DisplayCheck();
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck &) = delete;
    DisplayCheck &operator=(const DisplayCheck &) = delete;

    // Empty when a display answers, else why none does, e.g.
    // "cannot connect to DISPLAY=:9".
    QByteArray problem() const { return m_problem; }

private:
    xcb_connection_t *m_x11 = nullptr;
    QByteArray m_problem;
};
