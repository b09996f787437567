#pragma once

#include <QByteArray>
#include <QString>

// Framing and judging of the unit's ASCII protocol. Widget-free and port-free so
// that it can be read and tested on its own.
namespace Kvt3Protocol {

inline constexpr char CarriageReturn = '\r';

// A command goes out as its text followed by one carriage return.
QByteArray frameCommand(const QByteArray &command);

// A reply is `payloadLength` characters followed by one terminator byte whose
// value is never looked at. Gives the payload only if `raw` is the whole reply.
bool takePayload(const QByteArray &raw, int payloadLength, QByteArray &payload);

// A command exchange succeeds only if the reply's payload equals `expected`
// byte for byte (case-sensitive).
bool replyMatches(const QByteArray &raw, const QByteArray &expected);

// A payload as text: up to its first zero byte, and decoded as Shift_JIS so
// that anything above 0x7F shows as it would on the unit's home system.
QByteArray payloadText(const QByteArray &payload);
QString replyToText(const QByteArray &payload);

// Bytes as the logs show them: printable ASCII (space included) as it is,
// every other byte and the backslash as \xNN, so "M\r" reads "M\x0d".
QByteArray escapeBytes(const QByteArray &bytes);

} // namespace Kvt3Protocol
