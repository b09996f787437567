/*
 * Runs one waited-for exchange per call by handing a single request to the line's exchange() and
 * taking its first reply. report() turns the reply's error into the result. The port overloads
 * wrap the port in a line that lives only for that call.
 */
#include "exchange.h"

#include "kvt3_line.h"

namespace Kvt3Exchange {

namespace {

// Writes the error through `why` only when a pointer was given; success means UnitError::None.
bool report(UnitError error, UnitError *why)
{
    if (why)
        *why = error;
    return error == UnitError::None;
}

} // namespace

bool QueryDevice(Kvt3Line &line, const QByteArray &command, QByteArray &reply, int n,
                 std::chrono::milliseconds timeout, UnitError *why)
{
    const Kvt3Line::Reply got = line.exchange({{command, n, {}, timeout}}).constFirst();
    // On failure `reply` keeps whatever it held before.
    if (got.ok())
        reply = got.payload;
    return report(got.error, why);
}

bool CommandDevice(Kvt3Line &line, const QByteArray &command, const QByteArray &expected,
                   std::chrono::milliseconds timeout, UnitError *why)
{
    // The expected reply's size sets the payload length, so "OK" reads two characters and must
    // match them.
    const Kvt3Line::Reply got
        = line.exchange({{command, int(expected.size()), expected, timeout}}).constFirst();
    return report(got.error, why);
}

bool QueryDevice(TCommPortDriver &port, const QByteArray &command, QByteArray &reply, int n,
                 std::chrono::milliseconds timeout, UnitError *why)
{
    Kvt3Line line(&port);
    return QueryDevice(line, command, reply, n, timeout, why);
}

bool CommandDevice(TCommPortDriver &port, const QByteArray &command, const QByteArray &expected,
                   std::chrono::milliseconds timeout, UnitError *why)
{
    Kvt3Line line(&port);
    return CommandDevice(line, command, expected, timeout, why);
}

} // namespace Kvt3Exchange
