#include "protocol.h"

#include <QStringDecoder>

#include <algorithm>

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
    // Printable ASCII is the same in Shift_JIS; most replies are nothing else,
    // and opening the converter costs more than the rest of a reading.
    // (Some control bytes are not the same: the converter maps 0x1A, 0x1C and
    // 0x7F to other control characters.)
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= 0x20 && c <= 0x7e; }))
        return QString::fromLatin1(text);
    QStringDecoder decoder("Shift_JIS");
    if (!decoder.isValid())
        return QString::fromLatin1(text);
    return decoder.decode(text);
}

QByteArray escapeBytes(const QByteArray &bytes)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = uchar(c);
        if (u >= 0x20 && u < 0x7f && u != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += hex[u >> 4];
            text += hex[u & 0xf];
        }
    }
    return text;
}

} // namespace Kvt3Protocol
