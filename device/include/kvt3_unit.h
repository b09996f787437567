#pragma once

#include "kvt3_line.h"
#include "unit_error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// A reply's payload, or why there is none.
template<typename T> struct UnitResult
{
    T value{};
    UnitError error = UnitError::None;

    bool ok() const { return error == UnitError::None; }
};

// The KVT3 unit's conversation over a line: which command to send for what,
// the reply each one expects and how long to wait for it, and what a reply
// means. Every front end talks to the unit through this class alone, so that
// the same click or command line puts the same bytes on the line.
//
// It keeps no state between calls. Each call exists twice where a front end
// needs both: waited for (the exchanges wait with the event loop running), and
// asynchronous (request...() queues the exchanges on the line and gives the
// ticket; the line's replied(ticket, replies) carries what ...From() reads).
class Kvt3Unit
{
public:
    // The three readings a measurement tick can make.
    enum class Reading { Value, PeakMax, PeakMin };
    // The commands that need nothing but an "OK".
    enum class Command { ShiftOn, ShiftOff, PeakHoldStart, PeakHoldStop, PeakHoldReset };

    // One reading as read: the bytes, the payload (all eight characters) and
    // the text shown for it (up to the first zero byte, Shift_JIS decoded).
    struct Value
    {
        UnitError error = UnitError::None;
        QByteArray raw;
        QByteArray payload;
        QString text;

        bool ok() const { return error == UnitError::None; }
    };

    // The readings of one measurement tick: the value, then with peaks the
    // held maximum and minimum, up to the first that failed.
    struct Tick
    {
        QList<Value> values; // the ones read, in order
        UnitError error = UnitError::None;
        Reading failed = Reading::Value; // which one, when error is set

        bool ok() const { return error == UnitError::None; }
        QStringList texts() const;
    };

    // The four-step check: presence probe, model identity, the identity
    // compared, version. failedStep is 1-4, or 0 with the version read.
    struct Check
    {
        int failedStep = 0;
        UnitError error = UnitError::None;
        QByteArray version;
        QString versionText; // as shown

        bool ok() const { return failedStep == 0; }
        // The failed step and what it expects, for messages:
        // "step 1, presence probe: "?" expects "OK"".
        QString failedStepText() const;
    };

    // The command a reading or a command sends, for messages ("M", "ZS", ...).
    static const char *commandFor(Reading reading);
    static const char *commandFor(Command command);
    static QByteArray readRateCommand();
    // Empty for an index outside 0-10.
    static QByteArray writeRateCommand(int index);
    // The reply with which the unit accepts a command.
    static QString acknowledgement();

    explicit Kvt3Unit(Kvt3Line &line)
        : m_line(&line)
    { }

    // Purges the freshly opened port, then runs the four steps.
    Check checkConnection();
    quint64 requestCheck();
    static Check checkFrom(const QList<Kvt3Line::Reply> &replies);

    // The unit's measurement rate as the item index of the rate list (0-10).
    UnitResult<int> readRate();
    // Sets the rate of item `index`; anything outside 0-10 is refused unsent.
    UnitError writeRate(int index);

    Value read(Reading reading);
    // The value, and with `peaks` the maximum and minimum after it.
    Tick readTick(bool peaks);
    quint64 requestTick(bool peaks);
    static Tick tickFrom(const QList<Kvt3Line::Reply> &replies);

    UnitError send(Command command);

private:
    Kvt3Line *m_line;
};
