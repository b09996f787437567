/*
 * Declares the fault options on a QCommandLineParser and turns their values into a UnitBehaviour.
 * fromParser fills a fresh default UnitBehaviour option by option and copies it to the caller only
 * after every check has passed. On failure, *behaviour is left untouched and *error holds one
 * message. Checks run in a fixed order: plain flags first, then the numbers in help order, then
 * options that depend on others (--baud on --wire, --late-commands on a delay), and the terminator
 * last. The two helpers above carry the number and hex-byte parsing shared by several options.
 */
#include "unit_behaviour.h"

#include "baud_option.h"

#include <QCommandLineParser>

#include <limits>

namespace {

// Leaves *value as it is when the option is absent; T is int or a duration
// in ms.
template<typename T>
bool readNumber(const QCommandLineParser &parser, const char *option, int min, T *value,
                QString *error)
{
    const QString name = QLatin1String(option);
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    // toInt fails on non-digits and on text past the int range. A number below min is refused too:
    // with min 1, as for --vanish-after, "0" is rejected, while with min 0 only negatives are.
    const int number = parser.value(name).toInt(&ok);
    if (!ok || number < min) {
        *error = QStringLiteral("--%1 needs a whole number of at least %2, not \"%3\"")
                     .arg(name)
                     .arg(min)
                     .arg(parser.value(name));
        return false;
    }
    *value = T(number);
    return true;
}

// A byte given as two hex digits, with or without 0x.
bool readHexByte(const QString &text, char *byte)
{
    QString digits = text;
    // The prefix is stripped without regard to case, so "0X0D", "0x0d" and "0d" give the same
    // byte.
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    // An empty string (for example, just "0x") is refused, and so is text longer than two digits:
    // "0x1ff" leaves "1ff", which is refused by its length.
    if (!ok || digits.isEmpty() || digits.size() > 2 || value > 0xff)
        return false;
    *byte = char(value);
    return true;
}

} // namespace

// Registers every option that fromParser reads. The defaults named in the help texts (seed 1, rate
// code 0, terminator 0d, grace 75, baud 115200) must stay in step with UnitBehaviour's field
// defaults.
void UnitBehaviour::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("seed"),
         QStringLiteral("Seed for the reading's noise and for all random bytes (default 1)."),
         QStringLiteral("S")},
        {QStringLiteral("rate-code"),
         QStringLiteral("Initial rate code reported by F?: one character, or 0xNN for any "
                        "byte (default 0). May be a bad code such as 'a' or 0xC3."),
         QStringLiteral("C")},
        {QStringLiteral("identity"), QStringLiteral("Answer U? with TEXT instead of KVT3."),
         QStringLiteral("TEXT")},
        {QStringLiteral("mute"), QStringLiteral("Never answer.")},
        {QStringLiteral("mute-after"),
         QStringLiteral("Answer the first N commands, then fall silent."), QStringLiteral("N")},
        {QStringLiteral("no-version"), QStringLiteral("Do not answer V?.")},
        {QStringLiteral("delay-ms"),
         QStringLiteral("Send every reply N ms after its command (see --late-commands)."),
         QStringLiteral("N")},
        {QStringLiteral("late-commands"),
         QStringLiteral("Comma-separated commands, e.g. M,PP: only their replies get "
                        "--delay-ms and --piece-gap-ms."),
         QStringLiteral("LIST")},
        {QStringLiteral("piece-gap-ms"),
         QStringLiteral("Send each reply one byte at a time, N ms apart."), QStringLiteral("N")},
        {QStringLiteral("terminator"),
         QStringLiteral("Terminator byte after each reply, as hex (default 0d)."),
         QStringLiteral("HEX")},
        {QStringLiteral("ng"),
         QStringLiteral("Answer every command exchange (those normally answered OK) with NG; "
                        "the unit then does not act on it.")},
        {QStringLiteral("lowercase-ok"), QStringLiteral("Answer \"ok\" instead of \"OK\".")},
        {QStringLiteral("noise-before"), QStringLiteral("N random bytes before each reply."),
         QStringLiteral("N")},
        {QStringLiteral("noise-inside"),
         QStringLiteral("N random bytes in the middle of each reply's payload."),
         QStringLiteral("N")},
        {QStringLiteral("noise-after"),
         QStringLiteral("N random bytes after each reply's terminator."), QStringLiteral("N")},
        {QStringLiteral("long"), QStringLiteral("Replies carry 3 extra characters (XYZ).")},
        {QStringLiteral("short"), QStringLiteral("Replies lack their last 2 characters.")},
        {QStringLiteral("nul-in-value"),
         QStringLiteral("8-character values (M, PP, PM) carry a NUL byte at index 4.")},
        {QStringLiteral("high-bytes"),
         QStringLiteral("8-character values end in the Shift_JIS bytes C3 BD C4 (half-width "
                        "katakana).")},
        {QStringLiteral("vanish-after"),
         QStringLiteral("After answering N readings (M), vanish like an unplugged adapter "
                        "and exit 0."),
         QStringLiteral("N")},
        {QStringLiteral("vanish-mid-reply"),
         QStringLiteral("Send half of the reply to the Nth reading (M), then vanish and "
                        "exit 0."),
         QStringLiteral("N")},
        {QStringLiteral("vanish-grace-ms"),
         QStringLiteral("With --vanish-after/--vanish-mid-reply: vanish N ms after the last "
                        "bytes went out (default 75), so the program can read them; what it "
                        "has not read is lost with the line."),
         QStringLiteral("N")},
        {QStringLiteral("wire"),
         QStringLiteral("Take the time a serial line takes: 10 bits a byte at the speed the "
                        "program set on its port, both ways. A command sent at a speed other "
                        "than --baud is not understood and gets no answer.")},
        {QStringLiteral("baud"),
         QStringLiteral("With --wire: the speed the unit is set to, 115200 or 38400 (default "
                        "115200)."),
         QStringLiteral("RATE")},
        {QStringLiteral("adapter-latency-ms"),
         QStringLiteral("Hold each reply N ms before it goes out, as a USB adapter's latency "
                        "timer does (FTDI's default is 16)."),
         QStringLiteral("N")},
    });
}

bool UnitBehaviour::fromParser(const QCommandLineParser &parser, UnitBehaviour *behaviour,
                               QString *error)
{
    // Starting from a default value means absent options keep the healthy unit's settings, and a
    // failed parse never touches the caller's behaviour.
    UnitBehaviour b;
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        // Text that is not an unsigned whole number sets ok false, and the seed is refused.
        b.seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok) {
            *error = QStringLiteral("--seed needs a whole number from 0 to %1")
                         .arg(std::numeric_limits<quint32>::max());
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("rate-code"))) {
        const QString code = parser.value(QStringLiteral("rate-code"));
        // A single ASCII character is taken as is, even a bad code such as 'a'. Anything else must
        // be 0x plus at most two hex digits: "0xC3" gives the byte C3. Bare "C3" or a single
        // non-ASCII character is refused.
        if (code.size() == 1 && code[0].unicode() < 0x80)
            b.rateCode = char(code[0].unicode());
        else if (!code.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                 || !readHexByte(code, &b.rateCode)) {
            *error = QStringLiteral("--rate-code needs one ASCII character or 0xNN, not \"%1\"")
                         .arg(code);
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("identity"))) {
        b.hasIdentity = true;
        // hasIdentity separates an explicit empty TEXT from no --identity, so an empty U? answer
        // can be asked for.
        b.identity = parser.value(QStringLiteral("identity")).toLatin1();
    }
    b.mute = parser.isSet(QStringLiteral("mute"));
    b.noVersion = parser.isSet(QStringLiteral("no-version"));
    b.ng = parser.isSet(QStringLiteral("ng"));
    b.lowercaseOk = parser.isSet(QStringLiteral("lowercase-ok"));
    b.longReplies = parser.isSet(QStringLiteral("long"));
    b.shortReplies = parser.isSet(QStringLiteral("short"));
    b.nulInValue = parser.isSet(QStringLiteral("nul-in-value"));
    b.highBytes = parser.isSet(QStringLiteral("high-bytes"));
    // This is the only pair of flags refused together here; the other flags may all be combined.
    if (b.longReplies && b.shortReplies) {
        *error = QStringLiteral("--long and --short exclude each other");
        return false;
    }
    // In the order of the help, so the first bad one is the one reported.
    if (!readNumber(parser, "mute-after", 0, &b.muteAfter, error)
        || !readNumber(parser, "delay-ms", 0, &b.delay, error)
        || !readNumber(parser, "piece-gap-ms", 0, &b.pieceGap, error)
        || !readNumber(parser, "noise-before", 0, &b.noiseBefore, error)
        || !readNumber(parser, "noise-inside", 0, &b.noiseInside, error)
        || !readNumber(parser, "noise-after", 0, &b.noiseAfter, error)
        || !readNumber(parser, "vanish-after", 1, &b.vanishAfter, error)
        || !readNumber(parser, "vanish-mid-reply", 1, &b.vanishMidReply, error)
        || !readNumber(parser, "vanish-grace-ms", 0, &b.vanishGrace, error)
        || !readNumber(parser, "adapter-latency-ms", 0, &b.adapterLatency, error))
        return false;
    // --wire is read before --baud so that --baud alone is refused, rather than silently ignored
    // on an unpaced link.
    b.wire = parser.isSet(QStringLiteral("wire"));
    if (parser.isSet(QStringLiteral("baud"))) {
        const QString baud = parser.value(QStringLiteral("baud"));
        if (!b.wire) {
            *error = QStringLiteral("--baud needs --wire: only a paced line has a speed");
            return false;
        }
        // Which speeds are accepted, and the wording when one is not, come from BaudOption rather
        // than this file.
        const std::optional<int> speed = BaudOption::parse(baud);
        if (!speed) {
            *error = BaudOption::refusal(baud);
            return false;
        }
        b.baud = *speed;
    }
    if (parser.isSet(QStringLiteral("late-commands"))) {
        // The test uses isSet, not the value, so "--delay-ms 0" with --late-commands passes even
        // though it delays nothing.
        if (!parser.isSet(QStringLiteral("delay-ms"))
            && !parser.isSet(QStringLiteral("piece-gap-ms"))) {
            *error = QStringLiteral(
                "--late-commands needs --delay-ms or --piece-gap-ms to say how late");
            return false;
        }
        // Empty items are skipped and each item is trimmed, so "M, PP," gives the commands M and
        // PP. A command listed twice is stored once.
        const QStringList commands = parser.value(QStringLiteral("late-commands"))
                                         .split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &command : commands)
            b.lateCommands.insert(command.trimmed().toLatin1());
        // A value of only commas, such as ",,", leaves the set empty and is refused.
        if (b.lateCommands.isEmpty()) {
            *error = QStringLiteral("--late-commands needs at least one command");
            return false;
        }
    }
    // Unlike --rate-code, the 0x prefix is optional here: "0a" and "0x0a" give the same byte.
    if (parser.isSet(QStringLiteral("terminator"))
        && !readHexByte(parser.value(QStringLiteral("terminator")), &b.terminator)) {
        *error = QStringLiteral("--terminator needs a byte as hex, e.g. 0d, not \"%1\"")
                     .arg(parser.value(QStringLiteral("terminator")));
        return false;
    }
    *behaviour = b;
    return true;
}
