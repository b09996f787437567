#pragma once

#include "unit_error.h"

#include <QByteArray>

#include <chrono>

class Kvt3Line;
class TCommPortDriver;

// The two exchanges every operation with the unit is made of, waited for:
// purge, send the framed command, then read one whole reply within the
// timeout, while the event loop runs. They go through the line's queue
// (Kvt3Line), so that a line carries one exchange at a time. On failure, `why`
// (when given) says what went wrong.
namespace Kvt3Exchange {

// Reads a reply of `n` payload characters; on success `reply` holds all n.
bool QueryDevice(Kvt3Line &line, const QByteArray &command, QByteArray &reply, int n,
                 std::chrono::milliseconds timeout, UnitError *why = nullptr);

// Succeeds only if the reply equals `expected`.
bool CommandDevice(Kvt3Line &line, const QByteArray &command, const QByteArray &expected,
                   std::chrono::milliseconds timeout, UnitError *why = nullptr);

// The same on a port of its own, through a line made for the one exchange.
bool QueryDevice(TCommPortDriver &port, const QByteArray &command, QByteArray &reply, int n,
                 std::chrono::milliseconds timeout, UnitError *why = nullptr);
bool CommandDevice(TCommPortDriver &port, const QByteArray &command, const QByteArray &expected,
                   std::chrono::milliseconds timeout, UnitError *why = nullptr);

} // namespace Kvt3Exchange
