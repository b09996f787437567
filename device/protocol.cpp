#include "protocol.h"

#include <QStringDecoder>

namespace Kvt3Protocol {

QByteArray frameCommand(const QByteArray &command)
{
    QByteArray framed = command;
    framed.append(CarriageReturn);
    return framed;
}

bool takePayload(const QByteArray &raw, int payloadLength, QByteArray &payload)
{
    if (payloadLength < 0 || raw.size() != payloadLength + 1)
        return false;
    payload = raw.left(payloadLength);
    return true;
}

bool replyMatches(const QByteArray &raw, const QByteArray &expected)
{
    if (raw.size() != expected.size() + 1)
        return false;
    return raw.left(expected.size()) == expected;
}

QByteArray payloadText(const QByteArray &payload)
{
    const qsizetype zero = payload.indexOf('\0');
    return zero < 0 ? payload : payload.left(zero);
}

QString replyToText(const QByteArray &payload)
{
    const QByteArray text = payloadText(payload);
    QStringDecoder decoder("Shift_JIS");
    if (!decoder.isValid())
        return QString::fromLatin1(text);
    return decoder.decode(text);
}

} // namespace Kvt3Protocol
