#pragma once

#include "unit_error.h"

#include <QByteArray>

#include <chrono>

class TCommPortDriver;

// A reply's payload, or why there is none.
template<typename T> struct UnitResult
{
    T value{};
    UnitError error = UnitError::None;

    bool ok() const { return error == UnitError::None; }
};

// The KVT3 unit's conversation over an open port: which command to send for
// what, the reply each one expects and how long to wait for it. Every front
// end talks to the unit through this class alone, so that the same click or
// command line puts the same bytes on the line.
//
// It does not own the port and keeps no state between calls; an exchange
// blocks its caller while the port's wait keeps the event loop running.
class Kvt3Unit
{
public:
    // The three readings a measurement tick can make.
    enum class Reading { Value, PeakMax, PeakMin };
    // The commands that need nothing but an "OK".
    enum class Command { ShiftOn, ShiftOff, PeakHoldStart, PeakHoldStop, PeakHoldReset };

    // The four-step check: presence probe, model identity, the identity
    // compared, version. failedStep is 1-4, or 0 with the version read.
    struct Check
    {
        int failedStep = 0;
        UnitError error = UnitError::None;
        QByteArray version;

        bool ok() const { return failedStep == 0; }
    };

    // The command a reading or a command sends, for messages ("M", "ZS", ...).
    static const char *commandFor(Reading reading);
    static const char *commandFor(Command command);

    explicit Kvt3Unit(TCommPortDriver *port)
        : m_port(port)
    { }

    // Purges the freshly opened port, then runs the four steps.
    Check checkConnection();

    // The unit's measurement rate as the item index of the rate list (0-10).
    UnitResult<int> readRate();
    // Sets the rate of item `index`; anything outside 0-10 is refused unsent.
    UnitError writeRate(int index);

    // The reading's payload, all eight characters of it.
    UnitResult<QByteArray> read(Reading reading);

    UnitError send(Command command);

private:
    UnitError query(const char *command, int n, std::chrono::milliseconds timeout,
                    QByteArray &payload);
    UnitError command(const QByteArray &command, std::chrono::milliseconds timeout);

    TCommPortDriver *m_port;
};
