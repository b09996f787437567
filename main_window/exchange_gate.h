#pragma once

#include <QPointer>

#include <deque>
#include <functional>

class QAbstractButton;

// Keeps the window to one exchange with the unit at a time.
//
// An exchange waits in a nested event loop, so clicks and timer ticks arrive
// while one runs. A click on a unit button is then deferred until the running
// action ends, and runs only if its button is still enabled by then; a tick
// that comes due is skipped (the next one comes a period later). Once the
// window is to close, nothing new starts, and the window is closed again as
// soon as the running action has returned.
class ExchangeGate
{
public:
    using Action = std::function<void()>;

    // `closeWindow` is called when a close had to wait for a running action.
    explicit ExchangeGate(Action closeWindow);

    // A click on `button`: runs `action` now, or after the running one.
    void click(QAbstractButton *button, Action action);
    // A timer tick: runs `action` now, or not at all.
    void tick(const Action &action);
    // The window is closing. True if it may close now; false while an action
    // runs, in which case the gate closes it once that action is done.
    bool close();

    bool isRunning() const { return m_running; }
    int deferredCount() const { return int(m_deferred.size()); }

private:
    struct Deferred
    {
        QPointer<QAbstractButton> button;
        Action action;
    };

    void run(const Action &action);
    void runDeferred();

    Action m_closeWindow;
    bool m_running = false;
    bool m_closeRequested = false;
    std::deque<Deferred> m_deferred;
};
