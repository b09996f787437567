#pragma once

#include "comm_port_driver.h"
#include "kvt3_line.h"
#include "kvt3_unit.h"
#include "options.h"
#include "summary.h"

#include <QObject>
#include <QString>
#include <QTimer>

// One unit of a recording: its port, its line and its conversation, whether
// it can be read now, its last reading, and with --reconnect its way back
// after a failure (closing the port and checking again once a second) while
// the other units go on.
class RecordedUnit : public QObject
{
    Q_OBJECT
public:
    // `options` name this unit alone (Options::forUnit); `several` puts the
    // unit's name before its messages.
    RecordedUnit(const Options &options, bool several, QObject *parent = nullptr);

    // The column name: "COM3", or the --device path's file name.
    QString name() const { return m_name; }
    void setName(const QString &name);

    // Opens the port and checks the unit, waited for, with the messages on
    // stderr; gives 0 or the exit code.
    int openAndCheck();

    // Ready: it takes part in the next tick. Only then may requestTick() be
    // called; tickDone() follows once the readings are in.
    bool isReady() const { return m_state == State::Ready; }
    bool isReading() const { return m_state == State::Reading; }
    void requestTick();
    // The readings of the tick just ended, taken once; or nothing and why
    // (the unit is reconnecting, or the recording stopped before it answered).
    bool hasAnswer() const { return m_state == State::Answered; }
    const Kvt3Unit::Tick &answer() const { return m_tick; }
    QString absentReason() const { return m_reason; }
    // After the tick's row is written: ready again, or, after a failure,
    // reconnecting.
    void takeAnswer();
    void reconnect();

    // Takes no new work. False while a reading runs on the line; it then
    // still comes as tickDone().
    bool close();

    Summary &summary() { return m_summary; }
    // `text` with the unit's name before it when there are several.
    QString message(const QString &text) const;

signals:
    void tickDone();

private:
    enum class State { Ready, Reading, Answered, Reconnecting };

    void onReplied(quint64 ticket, const QList<Kvt3Line::Reply> &replies);
    void tryReconnect();
    void takeCheck(const Kvt3Unit::Check &check);
    void waitForTheUnit(const QString &why);

    const Options m_options;
    const bool m_several;
    QString m_name;
    TCommPortDriver m_port;
    Kvt3Line m_line;
    Kvt3Unit m_unit;
    Summary m_summary;

    State m_state = State::Ready;
    Kvt3Unit::Tick m_tick;
    QString m_reason;
    quint64 m_tickTicket = 0;
    quint64 m_checkTicket = 0;
    QTimer m_retry;
    bool m_waitingSaid = false;
};
