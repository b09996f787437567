#include "exchange.h"

#include "comm_port_driver.h"
#include "protocol.h"

namespace Kvt3Exchange {

namespace {

// Why a send or read on `port` came to nothing.
UnitError portFailure(const TCommPortDriver &port, UnitError otherwise)
{
    if (port.isLineLost())
        return UnitError::LineLost;
    if (!port.Connected())
        return UnitError::NotOpen;
    return otherwise;
}

UnitError exchange(TCommPortDriver &port, const QByteArray &command, int replyBytes,
                   std::chrono::milliseconds timeout, QByteArray &raw)
{
    port.FlushBuffers(true, true);
    if (!port.SendZString(Kvt3Protocol::frameCommand(command)))
        return portFailure(port, UnitError::SendFailed);
    raw.resize(replyBytes);
    const int got = port.ReadData_inTime(raw.data(), replyBytes, timeout);
    raw.resize(qMax(got, 0));
    if (got == replyBytes)
        return UnitError::None;
    return portFailure(port,
                       port.lastReadQueued() > 0 ? UnitError::ShortReply : UnitError::NoReply);
}

bool report(UnitError error, UnitError *why)
{
    if (why)
        *why = error;
    return error == UnitError::None;
}

} // namespace

bool QueryDevice(TCommPortDriver &port, const QByteArray &command, QByteArray &reply, int n,
                 std::chrono::milliseconds timeout, UnitError *why)
{
    QByteArray raw;
    UnitError error = exchange(port, command, n + 1, timeout, raw);
    if (error == UnitError::None && !Kvt3Protocol::takePayload(raw, n, reply))
        error = UnitError::UnexpectedReply;
    return report(error, why);
}

bool CommandDevice(TCommPortDriver &port, const QByteArray &command, const QByteArray &expected,
                   std::chrono::milliseconds timeout, UnitError *why)
{
    QByteArray raw;
    UnitError error = exchange(port, command, int(expected.size()) + 1, timeout, raw);
    if (error == UnitError::None && !Kvt3Protocol::replyMatches(raw, expected))
        error = UnitError::UnexpectedReply;
    return report(error, why);
}

} // namespace Kvt3Exchange
