#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>

class ScriptedUnit;

// Why the window waited in vain for a reply of the scripted unit, told from
// the kernel's state at the moment it gave up (its "no reply of N bytes" line
// in the serial log). The unit answers on the window's own thread, so its own
// times prove nothing about a late wake-up; what the kernel holds does.
//
// Held in the kernel when either
//  (a) the command never reached the unit: it read no byte since the window
//      wrote it, and the master side holds no more than it held before the
//      check began (none in a normal run), so the command is still inside
//      the pseudo-terminal; or
//  (b) the unit wrote bytes after the window last took any, and the window's
//      side had none, neither queued in the port nor in the system: the
//      reply is still inside the pseudo-terminal.
// Anything else is not held: bytes the kernel had handed on that nobody took
// (an event loop that did not run), a unit that stays silent, a reply the
// test's script gives late or in pieces.
class KernelHoldWatch
{
public:
    struct Verdict
    {
        bool held = false;
        QString why;
    };

    // Watches the serial log from now until destroyed; only one at a time.
    explicit KernelHoldWatch(ScriptedUnit &unit);
    ~KernelHoldWatch();
    KernelHoldWatch(const KernelHoldWatch &) = delete;
    KernelHoldWatch &operator=(const KernelHoldWatch &) = delete;
    // Whether a watch is on now; one inside another's span adds nothing.
    static bool isWatching();

    // One per "no reply" line, in order.
    QList<Verdict> verdicts() const { return m_verdicts; }
    // The proof, when every read that failed was held in the kernel; empty
    // when none failed or one was not held.
    QString heldProof() const;

    // After a held check: waits until the kernel has passed on what it held
    // (the command to the unit, the unit's bytes to the window's side), so
    // nothing of it turns up in the next check. False if that never happens
    // within `ceilingMs`.
    bool settle(int ceilingMs);

    void onSerialLine(const QString &message);

private:
    void judge(const QString &message);

    ScriptedUnit &m_unit;
    int m_backlog = 0; // unread on the master side when the watch began
    bool m_unitReadSinceSend = false;
    qint64 m_unitSentSinceTake = 0;
    QList<Verdict> m_verdicts;
    QList<QMetaObject::Connection> m_connections;
    bool m_wasEnabled = false;
};
