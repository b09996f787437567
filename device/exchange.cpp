#include "exchange.h"

#include "comm_port_driver.h"
#include "protocol.h"

namespace Kvt3Exchange {

static bool exchange(TCommPortDriver &port, const QByteArray &command, int replyBytes,
                     int timeoutMs, QByteArray &raw)
{
    port.FlushBuffers(true, true);
    if (!port.SendZString(Kvt3Protocol::frameCommand(command)))
        return false;
    raw.resize(replyBytes);
    const int got = port.ReadData_inTime(raw.data(), replyBytes, timeoutMs);
    raw.resize(qMax(got, 0));
    return got == replyBytes;
}

bool QueryDevice(TCommPortDriver &port, const QByteArray &command, QByteArray &reply, int n,
                 int timeoutMs)
{
    QByteArray raw;
    if (!exchange(port, command, n + 1, timeoutMs, raw))
        return false;
    return Kvt3Protocol::takePayload(raw, n, reply);
}

bool CommandDevice(TCommPortDriver &port, const QByteArray &command, const QByteArray &expected,
                   int timeoutMs)
{
    QByteArray raw;
    if (!exchange(port, command, int(expected.size()) + 1, timeoutMs, raw))
        return false;
    return Kvt3Protocol::replyMatches(raw, expected);
}

} // namespace Kvt3Exchange
