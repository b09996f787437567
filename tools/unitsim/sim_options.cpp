/*
 * Parses the simulator's command line into a ParsedSimOptions value. QCommandLineParser gets the
 * link options registered here and the fault options through UnitBehaviour::addOptions. Each value
 * is then checked in turn, and the first problem becomes a one-line error that ends parsing.
 * --help and --version return before any value is checked. Nothing is printed and the process is
 * not ended: the caller picks what to write and which status to exit with.
 */
#include "sim_options.h"

#include <QCommandLineParser>

namespace {

// Appended after the parser's generated help. It describes replies, line timing, signals, the log
// format and exit statuses that other files implement, so a change to any of those needs matching
// text here.
const char *const HelpTail = R"(
The unit answers each command (text followed by one CR) with its payload
followed by one terminator byte:
  ?      OK                U?     KVT3              V?     1.02
  F?     F + rate code     F0..F9, FA  OK (stores the code; other codes: NG)
  M      8-character reading, e.g. +0012.34 (slow sine plus a little noise)
  PP/PM  held peak maximum / minimum (8 characters)
  ZS/ZR  OK: set / release the zero shift
  PS/PH/PR  OK: start / stop / reset peak hold
  anything else: NG

The line (--wire): each byte takes 10 bit times at the speed the program set
on its port (86.8 us at 115200, 260 us at 38400). A command is acted on, and
logged, once its CR is through; a reply's bytes go out one byte time apart,
behind any reply still going out. When the port's speed is not the unit's
(--baud), the unit sees only framing errors: the command is logged, and
said on stderr, but gets no answer. --adapter-latency-ms holds each reply back before the line paces
it, with or without --wire.

Signals:
  SIGTERM, SIGINT, SIGHUP  remove the link and exit 0 (SIGINT and SIGHUP stay
                           ignored if they were ignored at start, as under nohup)
  SIGUSR1                  toggle line noise: 4 random bytes before each reply
  SIGUSR2                  vanish at once like an unplugged adapter: pending
                           replies are dropped, the pseudo-terminal closed (the
                           program sees a hang-up), the link removed, exit 0

Log (--log), one flushed line per event, times in CLOCK_MONOTONIC ns:
  <ns> RX <command>    a command as received, without its CR
  <ns> TX <bytes>      a reply, noise and terminator included, when its last
                       byte went out (or what went out of it before a vanish)
  <ns> VANISH          the unit vanished
Bytes other than printable ASCII, and the backslash, appear as \xNN.

On start one line is printed to stdout:
  kvt3-unit-sim: COM3 -> /dev/pts/7 (<link path>)

Exit status: 0 when stopped by a signal or after vanishing, 1 if the
pseudo-terminal or the link cannot be made, 2 for a bad option or an
existing link (without --replace).
)";

} // namespace

ParsedSimOptions SimOptions::parse(const QStringList &arguments)
{
    ParsedSimOptions parsed;
    SimOptions &o = parsed.options;
    // Stores the message and returns the result as filled so far, so every failure is one return
    // statement. On error, options may be partly set, so callers must check error first.
    auto fail = [&parsed](const QString &error) {
        parsed.error = error;
        return parsed;
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated KVT3 measuring unit on a pseudo-terminal.\n"
        "The pseudo-terminal's device is linked as <link-dir>/COMn, where KVT3_Demo\n"
        "finds its COM ports. The fault options make the unit misbehave the ways a\n"
        "real line or unit can; they combine where that makes sense."));
    // Keeping the returned option objects lets isSet test them directly instead of by name.
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // --com's default is given as text, so parser.value("com") yields a number even when the
    // option is absent, and the range check below runs either way.
    parser.addOptions({
        {QStringLiteral("com"),
         QStringLiteral("COM number %1 to %2 to appear as (default %3).")
             .arg(Kvt3PortMap::FirstPort)
             .arg(Kvt3PortMap::LastPort)
             .arg(Kvt3PortMap::DefaultPort),
         QStringLiteral("N"), QString::number(Kvt3PortMap::DefaultPort)},
        {QStringLiteral("link-dir"),
         QStringLiteral("Folder for the COMn link (default "
                        "${XDG_CONFIG_HOME:-$HOME/.config}/KVT3_Demo/ports)."),
         QStringLiteral("DIR")},
        {QStringLiteral("replace"), QStringLiteral("Replace an existing COMn link.")},
        {QStringLiteral("log"),
         QStringLiteral("Append every command received and reply sent to FILE."),
         QStringLiteral("FILE")},
    });
    UnitBehaviour::addOptions(parser);

    // parse() rather than process(), so an unknown option or a missing value becomes an error
    // returned here instead of the parser printing and exiting.
    if (!parser.parse(arguments))
        return fail(parser.errorText() + QStringLiteral(" (see --help)"));
    if (parser.isSet(helpOption)) {
        // Returned before any value is checked, so --help works even alongside a value that would
        // be refused.
        parsed.help = parser.helpText() + QLatin1String(HelpTail);
        return parsed;
    }
    if (parser.isSet(versionOption)) {
        parsed.version = true;
        return parsed;
    }
    // Positional arguments are never accepted; only the first is quoted in the message.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\" (see --help)")
                        .arg(parser.positionalArguments().constFirst()));

    bool ok = false;
    // toInt sets ok false for non-numeric text such as "abc"; a number outside FirstPort..LastPort
    // is refused by the range test. Both messages quote the text as given.
    o.com = parser.value(QStringLiteral("com")).toInt(&ok);
    if (!ok || o.com < Kvt3PortMap::FirstPort || o.com > Kvt3PortMap::LastPort)
        return fail(QStringLiteral("--com needs a number from %1 to %2, not \"%3\"")
                        .arg(Kvt3PortMap::FirstPort)
                        .arg(Kvt3PortMap::LastPort)
                        .arg(parser.value(QStringLiteral("com"))));
    QString error;
    // The fault options are checked after --com, so a bad --com is the error reported when both
    // are wrong.
    if (!UnitBehaviour::fromParser(parser, &o.behaviour, &error))
        return fail(error);

    // Only an explicitly set --link-dir replaces Kvt3PortMap's folder. Its value is taken as
    // given, with no check here.
    o.linkDirectory = parser.isSet(QStringLiteral("link-dir"))
        ? parser.value(QStringLiteral("link-dir"))
        : Kvt3PortMap::linkDirectory();
    o.replace = parser.isSet(QStringLiteral("replace"));
    // logPath stays nullopt without --log, which the caller can tell apart from an empty path
    // given explicitly.
    if (parser.isSet(QStringLiteral("log")))
        o.logPath = parser.value(QStringLiteral("log"));
    return parsed;
}
