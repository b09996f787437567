#pragma once

#include <QList>
#include <QMetaObject>
#include <QMetaType>
#include <QString>

#include <functional>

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
//  (b) the unit wrote more bytes after the window last took any than the
//      window's side had, queued in the port and in the system together:
//      the rest of the reply is still inside the pseudo-terminal; or
//  (c) the unit read the command and its script gave the reply a time, and
//      the window's thread, which the unit shares, waited on the kernel's run
//      queue (its schedstat) since the command was written at least as long
//      as the reply had to spare: the window's wait less the reply's time.
//      Runnable and not run, neither could write or read it in time.
// Anything else is not held: bytes the kernel had handed on that nobody took
// (an event loop that did not run), a unit that stays silent, a reply the
// test's script gives late (its time past the wait) or holds back.
class KernelHoldWatch
{
public:
    struct Verdict
    {
        bool held = false;
        QString why;
    };

    // What is known at a "no reply" line.
    struct Facts
    {
        bool unitOpen = true;
        bool unitReadSinceSend = false;
        int unitUnread = 0; // on the master side now
        int unitBacklog = 0; // on the master side when the watch began
        qint64 unitSentSinceTake = 0;
        int queued = 0; // the window's port, as its line says
        int inSystem = 0;
        qint64 waitUs = 0; // how long the window waited
        qint64 replyDueUs = -1; // when the script gave the reply's last byte; -1: none
        qint64 runQueueUs = -1; // the thread's wait on the run queue since the send; -1: unknown
    };
    static Verdict judge(const Facts &facts);

    // A case's exchanges without the window: runs `attempt` (true when it
    // came out as the case expects) under a watch of `unit()`. When it did
    // not and every read that failed was held in the kernel, `afresh` sets up
    // a new line and unit and it runs again, at most twice, with a warning;
    // anything else is its outcome at once, with each failed read's verdict.
    static bool runHeld(const std::function<ScriptedUnit &()> &unit,
                        const std::function<bool()> &attempt, const std::function<bool()> &afresh);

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
    static qint64 runQueueNs();

    ScriptedUnit &m_unit;
    int m_backlog = 0; // unread on the master side when the watch began
    bool m_unitReadSinceSend = false;
    qint64 m_unitSentSinceTake = 0;
    qint64 m_runQueueAtSendNs = -1;
    QList<Verdict> m_verdicts;
    QList<QMetaObject::Connection> m_connections;
    bool m_wasEnabled = false;
};

Q_DECLARE_METATYPE(KernelHoldWatch::Facts)
