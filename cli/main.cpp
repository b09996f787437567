// kvt3ctl: the KVT3 unit from the command line, for scripts, test rigs and
// unattended recordings. It speaks to the unit only through Kvt3Unit, so it
// sends what the window sends, with the same timeouts and COM map.
#include "comm_port_driver.h"
#include "console.h"
#include "exit_codes.h"
#include "kvt3_line.h"
#include "kvt3_unit.h"
#include "kvt3_version.h"
#include "messages.h"
#include "mqtt_publisher.h"
#include "options.h"
#include "output_format.h"
#include "port_map.h"
#include "port_opening.h"
#include "rate_codes.h"
#include "record_output.h"
#include "recorded_unit.h"
#include "recorder.h"
#include "signal_pipe.h"
#include "translation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

int exchangeFailed(const TCommPortDriver &port, const Options &options, const QString &what,
                   UnitError error)
{
    Console::error(Kvt3ctl::tr("%1 on %2 failed: %3")
                       .arg(what, portLabel(port, options), unitErrorMessage(error)));
    return ExitCode::ExchangeFailed;
}

void printLine(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int runRead(TCommPortDriver &port, Kvt3Line &line, const Options &options)
{
    Kvt3Output::Row row;
    row.time = QDateTime::currentDateTime();
    const Kvt3Unit::Tick tick = Kvt3Unit(line).readTick(options.peak);
    if (!tick.ok())
        return exchangeFailed(
            port, options,
            Kvt3ctl::tr("reading %1").arg(QLatin1String(Kvt3Unit::commandFor(tick.failed))),
            tick.error);
    row.texts = tick.texts();
    const QByteArray text = options.format == Kvt3Output::Format::Influx
        ? Kvt3Output::influxLine(unitName(options), options.peak, row)
        : Kvt3Output::header(options.format, options.peak)
            + Kvt3Output::line(options.format, options.peak, row);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return ExitCode::Success;
}

int runCommand(TCommPortDriver &port, Kvt3Line &line, const Options &options,
               const QString &version)
{
    Kvt3Unit unit(line);
    switch (options.command) {
    case Options::Command::Check:
        printLine(version);
        return ExitCode::Success;
    case Options::Command::Read:
        return runRead(port, line, options);
    case Options::Command::Rate: {
        if (options.rateIndex < 0) {
            const UnitResult<int> rate = unit.readRate();
            if (!rate.ok())
                return exchangeFailed(port, options,
                                      Kvt3ctl::tr("reading the rate (%1)")
                                          .arg(QLatin1String(Kvt3Unit::readRateCommand())),
                                      rate.error);
            printLine(Kvt3Rates::rateTexts().at(rate.value));
            return ExitCode::Success;
        }
        if (const UnitError error = unit.writeRate(options.rateIndex); error != UnitError::None)
            return exchangeFailed(
                port, options,
                Kvt3ctl::tr("writing the rate %1 (%2)")
                    .arg(Kvt3Rates::rateTexts().at(options.rateIndex),
                         QLatin1String(Kvt3Unit::writeRateCommand(options.rateIndex))),
                error);
        printLine(Kvt3Unit::acknowledgement());
        return ExitCode::Success;
    }
    case Options::Command::Zero:
    case Options::Command::Peak:
        if (const UnitError error = unit.send(options.unitCommand); error != UnitError::None)
            return exchangeFailed(port, options,
                                  QLatin1String(Kvt3Unit::commandFor(options.unitCommand)), error);
        printLine(Kvt3Unit::acknowledgement());
        return ExitCode::Success;
    case Options::Command::Record:
        break;
    }
    return ExitCode::Usage;
}

// The units of a recording, not opened yet. Two --device paths with the same
// file name keep their whole paths as column names.
void makeUnits(const Options &options, std::vector<std::unique_ptr<RecordedUnit>> &units)
{
    const bool several = options.units.size() > 1;
    for (const Options::Unit &unit : options.units)
        units.push_back(std::make_unique<RecordedUnit>(options.forUnit(unit), several));
    for (qsizetype i = 0; i < options.units.size(); ++i) {
        for (qsizetype j = 0; j < options.units.size(); ++j) {
            if (i != j && units.at(i)->name() == units.at(j)->name()
                && !options.units.at(i).device.isEmpty())
                units.at(i)->setName(options.units.at(i).device);
        }
    }
}

// Each unit checked on its own line in the order given.
int checkUnits(const std::vector<std::unique_ptr<RecordedUnit>> &units)
{
    for (const auto &unit : units) {
        if (const int code = unit->openAndCheck(); code != ExitCode::Success)
            return code;
    }
    return ExitCode::Success;
}

// The broker's connections for --mqtt, made before any unit is read; null
// with the exit code when the password file is refused or the broker cannot
// be reached.
std::unique_ptr<MqttPublisher>
connectBroker(const Options &options, const std::vector<std::unique_ptr<RecordedUnit>> &units,
              int *code)
{
    // A broker that goes away mid-write must not end the recording: OpenSSL
    // writes to the socket without MSG_NOSIGNAL. With --mqtt stdout carries
    // no data, so nothing else relies on SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    MqttPublisher::Settings settings;
    settings.target = *options.mqtt;
    QString error;
    if (!readMqttPassword(options.mqttPasswordFile, &settings.password, &error)) {
        Console::error(error);
        *code = ExitCode::Usage;
        return nullptr;
    }
    settings.caFile = options.mqttCaFile;
    settings.queueLimit = options.mqttQueue;
    settings.keepaliveS = options.mqttKeepaliveS;
    QStringList names;
    for (const auto &unit : units)
        names << unit->name();
    auto publisher = std::make_unique<MqttPublisher>(settings, names, units.size() > 1);
    settings.password.fill('\0');
    if (const QString failure = publisher->connectAll(); !failure.isEmpty()) {
        Console::error(failure);
        publisher->close();
        *code = ExitCode::BrokerFailed;
        return nullptr;
    }
    *code = ExitCode::Success;
    return publisher;
}

int runRecord(QCoreApplication &app, const std::vector<std::unique_ptr<RecordedUnit>> &units,
              const Options &options, RecordOutput &out, SignalPipe &signalWatch, bool stopAtOnce,
              MqttPublisher *mqtt)
{
    QList<RecordedUnit *> recorded;
    QStringList names;
    for (const auto &unit : units) {
        recorded << unit.get();
        names << unit->name();
    }
    const QByteArray start = (options.bom ? QByteArrayLiteral("\xEF\xBB\xBF") : QByteArray())
        + Recorder::header(options, names);
    if (!out.begin(start)) {
        Console::error(out.failure());
        return ExitCode::OutputFailed;
    }
    Recorder recorder(recorded, options, out, mqtt);
    int code = ExitCode::Success;
    if (!stopAtOnce) {
        QObject::connect(&signalWatch, &SignalPipe::received, &recorder, &Recorder::stop);
        QObject::connect(&recorder, &Recorder::finished, &app, &QCoreApplication::exit);
        QStringList targets;
        if (out.isOpen())
            targets << (options.outputFile.isEmpty() ? QStringLiteral("stdout")
                                                     : options.outputFile);
        if (options.mqtt)
            targets << options.mqtt->display();
        Console::info(Kvt3ctl::tr("recording every %1 ms to %2; Ctrl-C ends")
                          .arg(options.periodMs)
                          .arg(targets.join(QStringLiteral(", "))));
        recorder.start();
        code = app.exec();
        QObject::disconnect(&signalWatch, nullptr, &recorder, nullptr);
    }
    // The last lines on the disk before the end is reported.
    if (!out.close() && code != ExitCode::OutputFailed) {
        Console::error(out.failure());
        code = ExitCode::OutputFailed;
    }
    QStringList mqttLines;
    if (mqtt) {
        // A stop signal now ends the wait for the broker.
        QObject::connect(&signalWatch, &SignalPipe::received, mqtt, &MqttPublisher::stop);
        const qint64 undelivered = mqtt->finish(options.mqttDrainS * 1000);
        if (undelivered > 0 && code == ExitCode::Success)
            code = ExitCode::BrokerFailed;
        mqttLines = mqtt->summaryLines();
    }
    if (options.summary && !stopAtOnce) {
        // Asked for by name, so --quiet does not hold it back.
        for (const QString &line : recorder.summaryLines() + mqttLines)
            Console::error(line);
    }
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvt3ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KVT3_VERSION));
    // Messages in the user's language; English under the C locale.
    const auto translation = Kvt3Translation::install();

    const ParsedOptions parsed = parseOptions(QCoreApplication::arguments());
    if (!parsed.error.isEmpty()) {
        Console::error(Kvt3ctl::tr("%1 (see kvt3ctl --help)").arg(parsed.error));
        return ExitCode::Usage;
    }
    if (parsed.help) {
        std::fputs(helpText().toUtf8().constData(), stdout);
        return ExitCode::Success;
    }
    if (parsed.version) {
        printLine(QStringLiteral("kvt3ctl " KVT3_VERSION));
        return ExitCode::Success;
    }
    const Options &options = parsed.options;
    Console::setQuiet(options.quiet);

    // A path that exists but is no serial device is a mistake on the command
    // line; one that does not exist is a port that is not there (exit 3).
    for (const Options::Unit &unit : options.units) {
        if (unit.device.isEmpty() || QFileInfo(unit.device).canonicalFilePath().isEmpty())
            continue;
        QString device;
        QString why;
        if (!Kvt3PortMap::resolveDevice(unit.device, device, &why)) {
            Console::error(QStringLiteral("--device %1: %2").arg(unit.device, why));
            return ExitCode::Usage;
        }
    }

    RecordOutput out(options);
    std::unique_ptr<SignalPipe> signalWatch;
    bool stopped = false;
    if (options.command == Options::Command::Record) {
        // With --split, the file of now: refused at once if it exists.
        const QDateTime now = QDateTime::currentDateTime();
        if (const int code = out.open(options.utc ? now.toUTC() : now); code != ExitCode::Success) {
            Console::error(out.failure());
            return code;
        }
        // From before the check on, so that Ctrl-C during it is a normal end too.
        signalWatch = std::make_unique<SignalPipe>();
        signalWatch->catchSignals({SIGINT, SIGTERM});
        QObject::connect(signalWatch.get(), &SignalPipe::received, [&stopped] { stopped = true; });
    }

    if (options.command == Options::Command::Record) {
        std::vector<std::unique_ptr<RecordedUnit>> units;
        makeUnits(options, units);
        int code = ExitCode::Success;
        std::unique_ptr<MqttPublisher> mqtt;
        if (options.mqtt)
            mqtt = connectBroker(options, units, &code);
        if (code == ExitCode::Success) {
            code = checkUnits(units);
            if (code != ExitCode::Success && mqtt)
                mqtt->close();
        }
        if (code == ExitCode::Success) {
            if (mqtt)
                mqtt->goOnline();
            code = runRecord(app, units, options, out, *signalWatch, stopped, mqtt.get());
        } else {
            // Nothing was recorded; leave no empty file behind.
            out.discard();
        }
        return code;
    }

    TCommPortDriver port;
    Kvt3Line line(&port);
    QString version;
    int code = openAndCheck(port, line, options, &version);
    if (code == ExitCode::Success)
        code = runCommand(port, line, options, version);
    port.Disconnect();
    return code;
}
