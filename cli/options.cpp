/*
 * Turns kvt3ctl's command line into Options, or into one usage error. QCommandLineParser reads the
 * raw options. parseOptions() then refuses repeated options, except --port and --device for
 * record, and runs four parts in a fixed order: ports and speed, the command and its argument, the
 * reading and recording options, and the MQTT options. It stops at the first part that gives an
 * error text. QCommandLineParser does not keep the order between --port and --device, so a
 * separate scan of the raw arguments recovers it. helpText() holds the usage text, and
 * Options::forUnit() narrows the options to one unit.
 */
#include "options.h"

#include "baud_option.h"
#include "duration.h"
#include "messages.h"
#include "rate_codes.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace {

// parseRecording() refuses each of these for any command but record. That includes the MQTT
// options, so "read --mqtt URL" gets the record-only error before parseMqtt() runs.
const QString RecordOnly[] = {
    QStringLiteral("period-ms"),
    QStringLiteral("count"),
    QStringLiteral("duration"),
    QStringLiteral("output"),
    QStringLiteral("append"),
    QStringLiteral("bom"),
    QStringLiteral("summary"),
    QStringLiteral("reconnect"),
    QStringLiteral("align"),
    QStringLiteral("stop-above"),
    QStringLiteral("stop-below"),
    QStringLiteral("mqtt"),
    QStringLiteral("mqtt-password-file"),
    QStringLiteral("mqtt-ca"),
    QStringLiteral("mqtt-queue"),
    QStringLiteral("mqtt-drain"),
    QStringLiteral("mqtt-keepalive"),
    QStringLiteral("split"),
    QStringLiteral("utc"),
};

// The shortest --split: a file a minute is already more than anyone reads.
constexpr qint64 MinSplitMs = 60'000;

// The options that take a value, so that a scan of the arguments skips it.
const QString WithValue[] = {
    QStringLiteral("port"),
    QStringLiteral("device"),
    QStringLiteral("baud"),
    QStringLiteral("format"),
    QStringLiteral("period-ms"),
    QStringLiteral("count"),
    QStringLiteral("duration"),
    QStringLiteral("o"),
    QStringLiteral("output"),
    QStringLiteral("stop-above"),
    QStringLiteral("stop-below"),
    QStringLiteral("mqtt"),
    QStringLiteral("mqtt-password-file"),
    QStringLiteral("mqtt-ca"),
    QStringLiteral("mqtt-queue"),
    QStringLiteral("mqtt-drain"),
    QStringLiteral("mqtt-keepalive"),
    QStringLiteral("split"),
};

// Every option here that takes a value must also be listed in WithValue, or unitOptionOrder()
// would take its value for an option name.
void addOptions(QCommandLineParser &parser)
{
    // "-port" is read as "--port", not as -p -o -r -t; unitOptionOrder() likewise strips one dash
    // or two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // No option carries a description; the usage text comes from helpText().
    parser.addOptions({
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
        {QStringLiteral("version"), QString()},
        {QStringLiteral("port"), QString(), QStringLiteral("COMn")},
        {QStringLiteral("device"), QString(), QStringLiteral("PATH")},
        {QStringLiteral("baud"), QString(), QStringLiteral("RATE")},
        {QStringLiteral("quiet"), QString()},
        {QStringLiteral("peak"), QString()},
        {QStringLiteral("format"), QString(), QStringLiteral("FORMAT")},
        {QStringLiteral("period-ms"), QString(), QStringLiteral("N")},
        {QStringLiteral("count"), QString(), QStringLiteral("N")},
        {QStringLiteral("duration"), QString(), QStringLiteral("DURATION")},
        {{QStringLiteral("o"), QStringLiteral("output")}, QString(), QStringLiteral("FILE")},
        {QStringLiteral("append"), QString()},
        {QStringLiteral("bom"), QString()},
        {QStringLiteral("summary"), QString()},
        {QStringLiteral("reconnect"), QString()},
        {QStringLiteral("align"), QString()},
        {QStringLiteral("stop-above"), QString(), QStringLiteral("X")},
        {QStringLiteral("stop-below"), QString(), QStringLiteral("X")},
        {QStringLiteral("mqtt"), QString(), QStringLiteral("URL")},
        {QStringLiteral("mqtt-password-file"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("mqtt-ca"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("mqtt-queue"), QString(), QStringLiteral("N")},
        {QStringLiteral("mqtt-drain"), QString(), QStringLiteral("SECONDS")},
        {QStringLiteral("mqtt-keepalive"), QString(), QStringLiteral("SECONDS")},
        {QStringLiteral("split"), QString(), QStringLiteral("DURATION")},
        {QStringLiteral("utc"), QString()},
    });
}

// "960Hz" (any case) or a code, '0'-'9' or 'A'.
int rateIndexFor(const QString &text)
{
    // The rate texts are tried first, case-insensitively: "960hz" gives the index of "960Hz".
    // After that, a single character is tried as a code, and -1 means neither matched.
    const QStringList &texts = Kvt3Rates::rateTexts();
    for (int i = 0; i < texts.size(); ++i) {
        if (texts.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    // Only an ASCII character is tried as a code, so that the cast to char cannot turn another
    // character into a valid code.
    if (text.size() == 1 && text.at(0).unicode() < 0x80) {
        if (const std::optional<int> index = Kvt3Rates::indexForCode(char(text.at(0).unicode())))
            return *index;
    }
    return -1;
}

// The minimum is inclusive, e.g. "19" with min 20 fails and "20" passes. Text that toInt() cannot
// read, empty text included, fails too. On failure *value is left unchanged, so the option keeps
// its default.
bool wholeNumber(const QString &text, int min, int *value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < min)
        return false;
    *value = number;
    return true;
}

// Each part below reads its options into `o` and gives the usage error, or
// an empty text.

// Which of --port and --device came in which order: QCommandLineParser
// keeps the values of each option in order, but not across the two.
QStringList unitOptionOrder(const QStringList &arguments)
{
    QStringList order;
    // Starts at 1 to skip the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // "--" ends the options; everything after it is positional.
        if (argument == QLatin1String("--"))
            break;
        // Positional words and a bare "-" are not option names.
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2)
            continue;
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        // With "--port=COM3" the value is in the same argument, so the next argument must not be
        // skipped.
        const bool inline_ = name.contains(QLatin1Char('='));
        name = name.section(QLatin1Char('='), 0, 0);
        if (name == QLatin1String("port") || name == QLatin1String("device"))
            order << name;
        // For an option that takes a value, the next argument is that value and is skipped. For
        // example, "--device /dev/x -port 5 record" gives device, port.
        if (!inline_
            && std::find(std::begin(WithValue), std::end(WithValue), name) != std::end(WithValue))
            ++i;
    }
    return order;
}

QString parseCom(const QString &value, int *port)
{
    // An optional COM and one or two digits, in any case: "com5", "5" and "COM12" match. "COM123"
    // does not match, becomes port 0 and is refused by the range check. The expression is static,
    // so it is built only once.
    static const QRegularExpression com(QStringLiteral("^(?:COM)?(\\d{1,2})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(value);
    *port = match.hasMatch() ? match.captured(1).toInt() : 0;
    if (*port < Kvt3PortMap::FirstPort || *port > Kvt3PortMap::LastPort)
        return Kvt3ctl::tr("--port needs %1 to %2, not \"%3\"")
            .arg(Kvt3PortMap::comName(Kvt3PortMap::FirstPort),
                 Kvt3PortMap::comName(Kvt3PortMap::LastPort), value);
    return {};
}

// Which ports, at what speed, and --quiet.
QString parsePort(const QCommandLineParser &parser, const QStringList &arguments, Options &o)
{
    // Only when --port or --device is given; otherwise o.units and o.port keep their defaults.
    QStringList ports = parser.values(QStringLiteral("port"));
    QStringList devices = parser.values(QStringLiteral("device"));
    if (!ports.isEmpty() || !devices.isEmpty()) {
        QStringList order = unitOptionOrder(arguments);
        // If the scan's counts disagree with the parser's, the order falls back to all ports
        // first, then all devices. Either way the counts match, so takeFirst() below never runs on
        // an empty list.
        if (order.count(QStringLiteral("port")) != ports.size()
            || order.count(QStringLiteral("device")) != devices.size()) {
            order = QStringList(ports.size(), QStringLiteral("port"))
                + QStringList(devices.size(), QStringLiteral("device"));
        }
        o.units.clear();
        for (const QString &kind : std::as_const(order)) {
            Options::Unit unit;
            if (kind == QLatin1String("port")) {
                // takeFirst() takes each option's values in the order they were given.
                if (const QString error = parseCom(ports.takeFirst(), &unit.port); !error.isEmpty())
                    return error;
            } else {
                unit.device = devices.takeFirst();
                if (unit.device.isEmpty())
                    return Kvt3ctl::tr("--device needs a path");
            }
            // A unit equal to one already listed is refused, named by its COM name or device path.
            if (o.units.contains(unit))
                return Kvt3ctl::tr("%1 is given more than once")
                    .arg(unit.device.isEmpty() ? Kvt3PortMap::comName(unit.port) : unit.device);
            o.units << unit;
        }
        // The single-unit fields follow the first unit, which is what every command but record
        // uses.
        o.port = o.units.constFirst().port;
        o.device = o.units.constFirst().device;
    }
    if (parser.isSet(QStringLiteral("baud"))) {
        const QString value = parser.value(QStringLiteral("baud"));
        const std::optional<int> speed = BaudOption::parse(value);
        if (!speed)
            return BaudOption::refusal(value);
        // Only the value BaudOption::parse() accepts reaches here; any speed other than 38400
        // selects 115200.
        o.baud = *speed == 38400 ? TCommPortDriver::br38400 : TCommPortDriver::br115200;
    }
    o.quiet = parser.isSet(QStringLiteral("quiet"));
    return {};
}

std::optional<double> limitValue(const QString &text)
{
    bool ok = false;
    // The text must parse as a number and also be finite, so one that reads as infinity or NaN is
    // refused.
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The command and its arguments.
QString parseCommand(QStringList args, Options &o)
{
    if (args.isEmpty())
        return Kvt3ctl::tr("no command given");
    const QString command = args.takeFirst();
    const QString value = args.isEmpty() ? QString() : args.first();
    // Removes the word only if one is there, so a bare "zero" leaves `value` empty and gets "zero
    // needs on or off".
    auto takeValue = [&args] {
        if (!args.isEmpty())
            args.removeFirst();
    };

    if (command == QLatin1String("check")) {
        o.command = Options::Command::Check;
    } else if (command == QLatin1String("read")) {
        o.command = Options::Command::Read;
    } else if (command == QLatin1String("record")) {
        o.command = Options::Command::Record;
    } else if (command == QLatin1String("rate")) {
        o.command = Options::Command::Rate;
        // Without a value, rate only reads the current rate; with one, it writes it.
        if (!args.isEmpty()) {
            takeValue();
            o.rateIndex = rateIndexFor(value);
            if (o.rateIndex < 0)
                return Kvt3ctl::tr("unknown rate \"%1\": give one of %2 or a code 0-9, A")
                    .arg(value, Kvt3Rates::rateTexts().join(QStringLiteral(", ")));
        }
    } else if (command == QLatin1String("zero")) {
        o.command = Options::Command::Zero;
        takeValue();
        if (value == QLatin1String("on"))
            o.unitCommand = Kvt3Unit::Command::ShiftOn;
        else if (value == QLatin1String("off"))
            o.unitCommand = Kvt3Unit::Command::ShiftOff;
        else
            return Kvt3ctl::tr("zero needs on or off");
    } else if (command == QLatin1String("peak")) {
        o.command = Options::Command::Peak;
        takeValue();
        if (value == QLatin1String("start"))
            o.unitCommand = Kvt3Unit::Command::PeakHoldStart;
        else if (value == QLatin1String("stop"))
            o.unitCommand = Kvt3Unit::Command::PeakHoldStop;
        else if (value == QLatin1String("reset"))
            o.unitCommand = Kvt3Unit::Command::PeakHoldReset;
        else
            return Kvt3ctl::tr("peak needs start, stop or reset");
    } else {
        return Kvt3ctl::tr("unknown command \"%1\"").arg(command);
    }
    // Any word left over is refused, e.g. "check extra" or "rate 60Hz more".
    if (!args.isEmpty())
        return Kvt3ctl::tr("unexpected argument \"%1\" for %2").arg(args.first(), command);
    return {};
}

// The options of the readings and the recording, each refused with any other
// command.
QString parseRecording(const QCommandLineParser &parser, Options &o)
{
    // Needs o.command, which is why parseCommand() runs first.
    const bool reads = o.command == Options::Command::Read || o.command == Options::Command::Record;
    for (const QString &name : {QStringLiteral("peak"), QStringLiteral("format")}) {
        if (parser.isSet(name) && !reads)
            return Kvt3ctl::tr("--%1 is only for read and record").arg(name);
    }
    // -o and --output are one option, reported by its long name, so the message names both
    // spellings.
    if (o.command != Options::Command::Record) {
        for (const QString &name : RecordOnly) {
            if (parser.isSet(name))
                return Kvt3ctl::tr("--%1 is only for record")
                    .arg(name == QLatin1String("output") ? QStringLiteral("output (-o)") : name);
        }
    }

    o.peak = parser.isSet(QStringLiteral("peak"));
    if (parser.isSet(QStringLiteral("format"))) {
        const QString value = parser.value(QStringLiteral("format"));
        if (value == QLatin1String("csv"))
            o.format = Kvt3Output::Format::Csv;
        else if (value == QLatin1String("jsonl"))
            o.format = Kvt3Output::Format::Jsonl;
        else if (value == QLatin1String("influx"))
            o.format = Kvt3Output::Format::Influx;
        else
            return Kvt3ctl::tr("--format needs csv, jsonl or influx, not \"%1\"").arg(value);
    }
    // At least 20 ms; count below needs at least 1.
    if (parser.isSet(QStringLiteral("period-ms"))
        && !wholeNumber(parser.value(QStringLiteral("period-ms")), 20, &o.periodMs))
        return Kvt3ctl::tr("--period-ms needs a whole number of at least 20, not \"%1\"")
            .arg(parser.value(QStringLiteral("period-ms")));
    // Refused before either value is read, so "--count x --duration y" gets this error rather than
    // a value error.
    if (parser.isSet(QStringLiteral("count")) && parser.isSet(QStringLiteral("duration")))
        return Kvt3ctl::tr("--count and --duration exclude each other");
    if (parser.isSet(QStringLiteral("count"))
        && !wholeNumber(parser.value(QStringLiteral("count")), 1, &o.count))
        return Kvt3ctl::tr("--count needs a whole number of at least 1, not \"%1\"")
            .arg(parser.value(QStringLiteral("count")));
    if (parser.isSet(QStringLiteral("duration"))) {
        const QString value = parser.value(QStringLiteral("duration"));
        // parseDurationMs() gives milliseconds, as do --split and the MinSplitMs floor below.
        const std::optional<qint64> ms = parseDurationMs(value);
        if (!ms)
            return Kvt3ctl::tr("--duration needs a number of seconds above 0, or one with s, m, "
                               "h or d, not \"%1\"")
                .arg(value);
        o.durationMs = *ms;
    }
    // value() is empty when the option is unset, so only isSet() tells an empty "-o ''" apart from
    // no -o at all.
    o.outputFile = parser.value(QStringLiteral("output"));
    if (parser.isSet(QStringLiteral("output")) && o.outputFile.isEmpty())
        return Kvt3ctl::tr("-o needs a file name");
    if (parser.isSet(QStringLiteral("split"))) {
        const QString value = parser.value(QStringLiteral("split"));
        const std::optional<qint64> ms = parseDurationMs(value);
        // "30s" gives 30000 ms, which is below 60000 and refused; "1m" is accepted.
        if (!ms || *ms < MinSplitMs)
            return Kvt3ctl::tr("--split needs a duration of at least 1m, such as 10m, 1h or 1d, "
                               "not \"%1\"")
                .arg(value);
        // With --split, -o is the file-name pattern, so it cannot be left out.
        if (o.outputFile.isEmpty())
            return Kvt3ctl::tr("--split needs -o PATTERN");
        o.splitMs = *ms;
    }
    o.utc = parser.isSet(QStringLiteral("utc"));
    o.append = parser.isSet(QStringLiteral("append"));
    if (o.append && o.outputFile.isEmpty())
        return Kvt3ctl::tr("--append needs -o FILE");
    o.bom = parser.isSet(QStringLiteral("bom"));
    // A reader of the line protocol takes a byte-order mark for a measurement.
    if (o.bom && o.format == Kvt3Output::Format::Influx)
        return Kvt3ctl::tr("--bom is not for --format influx");
    o.summary = parser.isSet(QStringLiteral("summary"));
    o.reconnect = parser.isSet(QStringLiteral("reconnect"));
    o.align = parser.isSet(QStringLiteral("align"));
    // Each limit is a finite number and goes into its own optional field; both may be set at once.
    for (const QString &name : {QStringLiteral("stop-above"), QStringLiteral("stop-below")}) {
        if (!parser.isSet(name))
            continue;
        const std::optional<double> limit = limitValue(parser.value(name));
        if (!limit)
            return Kvt3ctl::tr("--%1 needs a number, not \"%2\"").arg(name, parser.value(name));
        (name == QLatin1String("stop-above") ? o.stopAbove : o.stopBelow) = limit;
    }
    return {};
}

// --mqtt and the options that go with it.
QString parseMqtt(const QCommandLineParser &parser, Options &o)
{
    // Without --mqtt, any of its companion options is a usage error.
    if (!parser.isSet(QStringLiteral("mqtt"))) {
        for (const QString &name : {QStringLiteral("mqtt-password-file"), QStringLiteral("mqtt-ca"),
                                    QStringLiteral("mqtt-queue"), QStringLiteral("mqtt-drain"),
                                    QStringLiteral("mqtt-keepalive")}) {
            if (parser.isSet(name))
                return Kvt3ctl::tr("--%1 needs --mqtt").arg(name);
        }
        return {};
    }
    QString error;
    // The host name is used only for the default prefix kvt3/<host name>.
    o.mqtt
        = parseMqttUrl(parser.value(QStringLiteral("mqtt")), QSysInfo::machineHostName(), &error);
    if (!o.mqtt)
        return error;
    // Only the file's name is kept here; the password itself is read elsewhere with
    // readMqttPassword().
    o.mqttPasswordFile = parser.value(QStringLiteral("mqtt-password-file"));
    if (parser.isSet(QStringLiteral("mqtt-password-file")) && o.mqttPasswordFile.isEmpty())
        return Kvt3ctl::tr("--mqtt-password-file needs a file name");
    o.mqttCaFile = parser.value(QStringLiteral("mqtt-ca"));
    if (parser.isSet(QStringLiteral("mqtt-ca"))) {
        if (o.mqttCaFile.isEmpty())
            return Kvt3ctl::tr("--mqtt-ca needs a file name");
        if (!o.mqtt->tls)
            return Kvt3ctl::tr("--mqtt-ca is only for mqtts://");
    }
    if (parser.isSet(QStringLiteral("mqtt-queue"))) {
        // At least 1; the readings kept per unit while the broker is unreachable.
        int queue = 0;
        if (!wholeNumber(parser.value(QStringLiteral("mqtt-queue")), 1, &queue))
            return Kvt3ctl::tr("--mqtt-queue needs a whole number of at least 1, not \"%1\"")
                .arg(parser.value(QStringLiteral("mqtt-queue")));
        o.mqttQueue = queue;
    }
    // 0 is allowed: finish() then does not wait for the queue at all.
    if (parser.isSet(QStringLiteral("mqtt-drain"))
        && !wholeNumber(parser.value(QStringLiteral("mqtt-drain")), 0, &o.mqttDrainS))
        return Kvt3ctl::tr("--mqtt-drain needs a whole number of seconds, not \"%1\"")
            .arg(parser.value(QStringLiteral("mqtt-drain")));
    // The broker's side of keep-alive runs in whole seconds; libmosquitto
    // takes no less than 5.
    if (parser.isSet(QStringLiteral("mqtt-keepalive"))
        && (!wholeNumber(parser.value(QStringLiteral("mqtt-keepalive")), 5, &o.mqttKeepaliveS)
            || o.mqttKeepaliveS > 65535))
        return Kvt3ctl::tr("--mqtt-keepalive needs 5 to 65535 seconds, not \"%1\"")
            .arg(parser.value(QStringLiteral("mqtt-keepalive")));
    return {};
}

} // namespace

// The first error wins and later parts are not run, so a single line of usage error always comes
// back.
ParsedOptions parseOptions(const QStringList &arguments)
{
    ParsedOptions parsed;
    QCommandLineParser parser;
    addOptions(parser);
    // Unknown options and options without their value fail here.
    if (!parser.parse(arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    // --help and --version win over every later check, even an invalid command.
    if (parser.isSet(QStringLiteral("help"))) {
        parsed.help = true;
        return parsed;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parsed.version = true;
        return parsed;
    }
    // Only a recording reads several units; any other command talks to one.
    const bool record = parser.positionalArguments().value(0) == QLatin1String("record");
    // Only record reads several units, so only record may mix --port and --device.
    if (!record && parser.isSet(QStringLiteral("port")) && parser.isSet(QStringLiteral("device"))) {
        parsed.error = Kvt3ctl::tr("--port and --device exclude each other");
        return parsed;
    }
    // optionNames() lists each occurrence, so a count above 1 means the option was given again,
    // e.g. "--baud 38400 --baud 115200" is refused.
    for (const QString &name : parser.optionNames()) {
        const bool unit = name == QLatin1String("port") || name == QLatin1String("device");
        if (parser.optionNames().count(name) > 1 && !(record && unit)) {
            parsed.error = Kvt3ctl::tr("--%1 is given more than once").arg(name);
            return parsed;
        }
    }
    Options &o = parsed.options;
    // Each part runs only if the ones before it found no error. parseCommand() must come before
    // parseRecording(), which checks the options against the command.
    parsed.error = parsePort(parser, arguments, o);
    if (parsed.error.isEmpty())
        parsed.error = parseCommand(parser.positionalArguments(), o);
    if (parsed.error.isEmpty())
        parsed.error = parseRecording(parser, o);
    if (parsed.error.isEmpty())
        parsed.error = parseMqtt(parser, o);
    return parsed;
}

// The whole usage text is one translatable raw string, printed as it stands.
QString helpText()
{
    return Kvt3ctl::tr(
        R"(Usage: kvt3ctl [--port COMn | --device PATH] [--baud 115200|38400] [--quiet]
               COMMAND [ARGS]

Talks to a KVT3 measuring unit on a serial port, with the same commands,
timeouts and COM map as the KVT3_Demo window. Every command first opens the
port and runs the four-step connection check.

Port:
  --port COMn       COM1 to COM20 through the window's COM map: the link
                    ${XDG_CONFIG_HOME:-~/.config}/KVT3_Demo/ports/COMn first,
                    then the fixed table (default COM3)
  --device PATH     any path, e.g. /dev/serial/by-id/usb-...; followed only to
                    a character device
  --baud RATE       115200 (default) or 38400
  --quiet           no messages on stderr but errors (--summary still prints)

Commands:
  check             print the unit's version, e.g. 1.02
  read [--peak] [--format csv|jsonl|influx]
                    print one reading (header and one line); with --peak also
                    the held maximum and minimum (PP, PM)
  record [--peak] [--period-ms N] [--count N | --duration DURATION]
         [-o FILE [--append]] [--split DURATION] [--utc]
         [--format csv|jsonl|influx] [--bom] [--summary]
         [--reconnect] [--align] [--stop-above X] [--stop-below X]
         [--mqtt URL [MQTT options]]
                    read every N ms (default 200, at least 20) on a fixed
                    schedule that does not drift, one flushed line per reading,
                    until N lines are written, DURATION has passed, or SIGINT /
                    SIGTERM (all normal ends, exit 0); --port and --device may
                    be given several times to read several units at once
  rate              print the current rate as the window shows it, e.g. 60Hz
  rate VALUE        write a rate, as its text (960Hz) or code (0-9, A); prints OK
  zero on|off       set / release the temporary zero shift (ZS / ZR); prints OK
  peak start|stop|reset
                    peak hold (PS / PH / PR); prints OK

Record options:
  -o FILE           write to FILE instead of stdout; an existing FILE is
                    refused (exit 2) unless --append is given
  --append          add to FILE; no second header; FILE may be a FIFO or a
                    character device
  --split DURATION  a new file at every whole multiple of DURATION (at least
                    1m) in local time, or in UTC with --utc: with 1d each file
                    starts at midnight; -o is a strftime pattern then, expanded
                    with the start of each file's span, e.g.
                    -o 'creep-%Y%m%d-%H%M.csv'; each file has its own header
                    (and --bom); a row goes into the file of its time
  --utc             csv and jsonl times in UTC, e.g. 2026-12-17T05:03:07.215Z
  --format FORMAT   csv (default), jsonl or influx
  --bom             start the output with a UTF-8 byte-order mark (not with
                    influx)
  --summary         at the end, on stderr: readings, failed readings, and the
                    minimum, maximum, mean and sample standard deviation of
                    the numeric values
  --reconnect       on a failed reading or a lost line write a gap line, close
                    the port and run the check again once a second until the
                    unit answers, then go on (the other units meanwhile too);
                    without it, record stops at the first failure with exit 5
  --align           ticks on whole multiples of the period in wall-clock time
                    (...:07.200, ...:07.400), so that recordings made apart can
                    be joined on time
  --stop-above X, --stop-below X
                    end once a unit's value reaches or passes X: the row is
                    written, one line on stderr names the unit, the value and
                    the time, exit 6

MQTT (record):
  --mqtt URL        publish every reading to an MQTT broker, with or without
                    -o (without -o nothing goes to stdout); URL is
                    mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://... for TLS,
                    port 1883 or 8883 by default, PREFIX kvt3/<host name> by
                    default. Each reading goes to PREFIX/<port>/reading as the
                    JSON object --format jsonl writes, at QoS 1;
                    PREFIX/<port>/status is retained: "online" once the unit
                    has passed its check, "offline" at the end, and "offline"
                    is also the connection's will (a killed kvt3ctl or a cut
                    network). <port> is the unit's name as in the CSV columns,
                    with /, +, #, % and control characters written as %XX
  --mqtt-password-file FILE
                    the broker password, the file's first line; FILE must be
                    yours with no permission for group or others (chmod 600).
                    Otherwise the environment variable KVT3_MQTT_PASSWORD; a
                    password in the URL is refused
  --mqtt-ca FILE    mqtts: the CA certificate(s) to verify the broker with,
                    instead of the system's; the certificate and the host name
                    are always verified
  --mqtt-queue N    readings kept while the broker is unreachable, per unit
                    (default 100000); delivered in order once it is back; when
                    full the oldest are dropped, counted and reported
  --mqtt-drain SECONDS
                    at the end, wait at most this long for the queue to be
                    delivered (default 10); readings still not delivered are
                    counted, exit 7
  --mqtt-keepalive SECONDS
                    the MQTT keep-alive, 5 to 65535 (default 60): how soon a
                    silent connection is given up by either side
  kvt3ctl connects to the broker before it opens a port; when it cannot
  (refused, unknown host, bad password, bad certificate) it says why in one
  line and exits 7 without reading. Each unit has its own connection.

Several units: each is checked on its own line and all are read on one
schedule, at the same time; one row per tick, with the time it began. CSV
columns are named after each port (time,COM3,COM5; with --peak
time,COM3,COM3 max,COM3 min,COM5,...), a --device column after the device's
file name; JSON Lines has one object per unit per tick, with "port", and the
line protocol one point per unit, tagged with it. A unit that fails its check
at the start is named, and nothing is recorded.

The schedule runs on the monotonic clock and the times follow the wall
clock; a step of the wall clock by more than a second is reported on stderr
and in the summary. When stderr is a terminal and --quiet is not given, a
status line (elapsed time, readings, failed readings, each unit's last value,
the time left) is rewritten once a second.

A DURATION is a number with s, m, h or d (90s, 10m, 1.5h, 1d); a plain number
is seconds. Each line reaches the output in one write, so a recording that is
killed leaves only whole lines, and a file's data is on the disk (fdatasync)
within a second of its line.

Output:
  csv     header time,value (time,value,max,min with --peak); lines end in LF;
          a field with a comma, quote, CR or LF is quoted as RFC 4180 says;
          a gap line has empty values
  jsonl   one object per line: "time", "value" and "number" (and "max",
          "max_number", "min", "min_number" with --peak); a number is the text
          parsed as a plain decimal, or null; a gap line has null texts and
          numbers and "error": "<reason>"
  influx  InfluxDB line protocol, no header, one point per reading:
          kvt3,port=COM3 value=12.67,max=12.7,min=12.6 1765947787215000000
          port is the COM name or the --device file name; value, max and min
          are float fields when the text is a number, otherwise string
          fields text, max_text and min_text (an empty text is text="");
          a gap line is kvt3,port=COM3 error="<reason>" <time>; the time is
          in ns since the epoch, the same instant as the CSV's; CR and LF in
          a text are written as spaces
  csv and jsonl times are local ISO 8601 with milliseconds and UTC offset,
  e.g. 2026-12-16T14:03:07.215+09:00, or with --utc UTC with a Z; texts are
  decoded as the window decodes them (up to a NUL byte, Shift_JIS), written
  as UTF-8.

Exit status:
  0  success (also record ended by SIGINT or SIGTERM)
  1  the output could not be written (also a --split file that exists
     already when its span begins)
  2  usage error: bad command, option or value, an existing output file, a
     device path that is not a character device; nothing is sent to the unit
  3  the port cannot be opened: missing, permission denied, or held by
     another program (named with its pid where it can be found)
  4  the unit did not verify: the failed step 1-4 and what it expected
  5  an exchange failed after the check
  6  record: a value reached --stop-above or --stop-below
  7  record --mqtt: the broker could not be reached or refused the
     connection at the start, or readings were still not delivered at the end
)");
}

// A full copy of the options, narrowed to one unit, so code for a single unit sees port, device
// and a one-element unit list that agree.
Options Options::forUnit(const Unit &unit) const
{
    Options options = *this;
    options.port = unit.port;
    options.device = unit.device;
    options.units = {unit};
    return options;
}
