// libFuzzer target: the judging of replies on its own, without a line, so
// that millions of replies go through it in the time one exchange takes.
//
// Input: byte 0 gives n (0-15), the next n bytes are the expected reply of a
// command exchange, the rest is the raw reply as read from the line.
#include "protocol.h"
#include "rate_codes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &raw)
{
    std::fprintf(stderr, "fuzz_judging: %s %s\n", what, raw.toHex(' ').constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int n = data[0] % 16;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray expected = rest.left(n);
    const QByteArray raw = rest.mid(n);

    // A fixed-length reply: exactly n characters and one terminator of any value.
    QByteArray payload = "untouched";
    const bool taken = Kvt3Protocol::takePayload(raw, n, payload);
    if (taken != (raw.size() == n + 1))
        fail("reply length judged wrongly:", raw);
    if (taken && payload != raw.left(n))
        fail("payload is not the reply's first n characters:", raw);
    if (Kvt3Protocol::takePayload(raw, -1 - n, payload))
        fail("negative length accepted:", raw);

    // A command exchange: the payload equals the expected reply, byte for byte.
    const bool matches = Kvt3Protocol::replyMatches(raw, expected);
    if (matches != (raw.size() == expected.size() + 1 && raw.startsWith(expected)))
        fail("expected reply judged wrongly:", raw);
    if (Kvt3Protocol::replyMatches(raw, "OK") && raw.left(2) != "OK")
        fail("\"OK\" matched something else:", raw);

    // Text shown in the window: up to the first zero byte, never longer.
    const QByteArray text = Kvt3Protocol::payloadText(raw);
    if (text.contains('\0') || !raw.startsWith(text)
        || (text.size() < raw.size() && raw.at(text.size()) != '\0'))
        fail("text not cut at the first zero byte:", raw);
    // Printable ASCII shows unchanged; how other bytes show is the decoder's.
    const QString shown = Kvt3Protocol::replyToText(raw);
    bool printable = true;
    for (char c : text)
        printable = printable && uchar(c) >= 0x20 && uchar(c) < 0x7f;
    if (printable && shown != QString::fromLatin1(text))
        fail("printable ASCII shown differently:", raw);
    if (shown.size() > text.size())
        fail("reply shown longer than its bytes:", raw);

    // Rate codes: only '0'-'9' and the upper-case 'A', each the inverse of the other.
    for (char code : raw) {
        const std::optional<int> index = Kvt3Rates::indexForCode(code);
        const bool valid = (code >= '0' && code <= '9') || code == 'A';
        if (index.has_value() != valid)
            fail("rate code judged wrongly:", QByteArray(1, code));
        if (index && Kvt3Rates::codeForIndex(*index) != code)
            fail("rate code does not map back:", QByteArray(1, code));
    }
    return 0;
}
