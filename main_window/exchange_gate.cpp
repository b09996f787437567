/*
 * Serialises unit exchanges: click and tick run an action with the running flag set, then drain
 * the clicks deferred meanwhile; close drops the queue, and the close callback fires when a drain
 * ends with a close pending.
 */
#include "exchange_gate.h"

#include <QAbstractButton>
#include <QScopedValueRollback>

ExchangeGate::ExchangeGate(Action closeWindow)
    : m_closeWindow(std::move(closeWindow))
{ }

void ExchangeGate::click(QAbstractButton *button, Action action)
{
    if (m_closeRequested)
        return;
    if (m_running) {
        m_deferred.push_back({button, std::move(action)});
        return;
    }
    run(action);
    runDeferred();
}

void ExchangeGate::tick(const Action &action)
{
    // A tick also yields to clicks still queued, which then run first.
    if (m_closeRequested || m_running || !m_deferred.empty())
        return;
    run(action);
    runDeferred();
}

bool ExchangeGate::close()
{
    m_closeRequested = true;
    m_deferred.clear();
    return !m_running;
}

void ExchangeGate::run(const Action &action)
{
    // Restores the previous value on return or exception.
    const QScopedValueRollback running(m_running, true);
    action();
}

void ExchangeGate::runDeferred()
{
    while (!m_deferred.empty() && !m_closeRequested) {
        const Deferred click = std::move(m_deferred.front());
        m_deferred.pop_front();
        if (click.button && click.button->isEnabled())
            run(click.action);
    }
    if (m_closeRequested && m_closeWindow)
        m_closeWindow();
}
