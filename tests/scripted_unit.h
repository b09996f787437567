#pragma once

#include "port_map.h"
#include "pty_link.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

// One scripted answer, by field name: Reply{.bytes = "OK\r", .delayMs = 200}.
struct Reply
{
    QByteArray bytes = {}; // the whole reply, terminator included
    int delayMs = 0; // before the first byte
    int pieceGapMs = -1; // >= 0: one byte at a time, this far apart
    bool vanish = false; // unplug instead of answering
    bool held = false; // kept back until the test calls ScriptedUnit::release()

    // No answer at all.
    static Reply none() { return {}; }
    // The unit is unplugged the moment the command arrives.
    static Reply unplug() { return {.vanish = true}; }
};

Q_DECLARE_METATYPE(Reply)

// A unit at the far end of a real pseudo-terminal, linked as a COM number in a
// private link folder, that answers each command as the test scripts it.
class ScriptedUnit : public QObject
{
    Q_OBJECT
public:
    // Points XDG_CONFIG_HOME at a private folder so COM links stay in the test.
    static QString useTemporaryConfigHome();

    explicit ScriptedUnit(int comNumber = Kvt3PortMap::DefaultPort, QObject *parent = nullptr);
    ~ScriptedUnit() override;

    bool isReady() const { return m_ready; }
    int comNumber() const { return m_comNumber; }
    PtyLink &link() { return m_link; }
    QString linkPath() const { return m_linkPath; }

    // The reply to a command, every time it comes. Unscripted commands get none,
    // except the value reads M, PP and PM, which get a fresh value each time.
    void answer(const QByteArray &command, const Reply &reply);
    // A reply for the next `count` times only, ahead of the standing one.
    void answerNext(const QByteArray &command, const Reply &reply, int count = 1);
    // No reply to this command any more (scripted one-off replies included).
    void silence(const QByteArray &command);
    // answer(), or silence() for a reply without bytes that does not vanish.
    void script(const QByteArray &command, const Reply &reply);
    // A healthy KVT3: handshake, rate '0', values and OK for every command.
    void behaveAsHealthyUnit();
    // Plays the held replies now, each with its own delay, in the order held.
    void release();
    bool isHolding() const { return !m_held.isEmpty(); }

    // How long after the last command came the script gave its reply's last
    // byte; -1 when it gave none a time (no reply, unplugged, held back).
    int replyDueMs() const { return m_replyDueMs; }

    QList<QByteArray> commands() const { return m_commands; }
    // When each command came, as PtyLink stamps it.
    QList<QDeadlineTimer> commandTimes() const { return m_commandTimes; }
    int count(const QByteArray &command) const { return int(m_commands.count(command)); }
    QByteArray received() const { return m_link.received(); }
    // Watches the line for `ms`: true if not one byte came in meanwhile. The
    // only way to show that nothing is sent is to watch for a while.
    bool receivesNothingFor(int ms) const;
    void clear();
    // Every value reply carries a running number so tests can tell them apart.
    QByteArray nextValue(char tag);

signals:
    void commandSeen(const QByteArray &command);

private:
    void onCommand(const QByteArray &command, const QDeadlineTimer &at);
    void play(const Reply &reply);

    PtyLink m_link;
    int m_comNumber;
    QString m_linkPath;
    bool m_ready = false;
    QHash<QByteArray, Reply> m_standing;
    QSet<QByteArray> m_muted;
    QHash<QByteArray, QList<Reply>> m_once;
    QList<Reply> m_held;
    QList<QByteArray> m_commands;
    QList<QDeadlineTimer> m_commandTimes;
    int m_counter = 0;
    int m_replyDueMs = -1;
};
