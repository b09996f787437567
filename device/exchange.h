#pragma once

#include "unit_error.h"

#include <QByteArray>

#include <chrono>

class TCommPortDriver;

// The two exchanges every operation with the unit is made of: purge, send the
// framed command, then read one whole reply within the timeout. On failure,
// `why` (when given) says what went wrong.
namespace Kvt3Exchange {

// Reads a reply of `n` payload characters; on success `reply` holds all n.
bool QueryDevice(TCommPortDriver &port, const QByteArray &command, QByteArray &reply, int n,
                 std::chrono::milliseconds timeout, UnitError *why = nullptr);

// Succeeds only if the reply equals `expected`.
bool CommandDevice(TCommPortDriver &port, const QByteArray &command, const QByteArray &expected,
                   std::chrono::milliseconds timeout, UnitError *why = nullptr);

} // namespace Kvt3Exchange
