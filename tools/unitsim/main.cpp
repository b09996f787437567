// kvt3-unit-sim: a KVT3 unit at the far end of a pseudo-terminal, linked as
// a COM number where KVT3_Demo looks for its ports.

#include "com_link.h"
#include "console.h"
#include "kvt3_version.h"
#include "signal_pipe.h"
#include "sim_log.h"
#include "sim_options.h"
#include "unit_sim.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvt3-unit-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KVT3_VERSION));

    // A usage problem exits with SimOptions::UsageError, while help and version print and exit
    // with 0.
    const ParsedSimOptions parsed = SimOptions::parse(QCoreApplication::arguments());
    if (!parsed.error.isEmpty()) {
        Console::error(parsed.error);
        return SimOptions::UsageError;
    }
    if (!parsed.help.isEmpty()) {
        std::fputs(qPrintable(parsed.help), stdout);
        return 0;
    }
    if (parsed.version) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    const SimOptions &options = parsed.options;

    QString error;
    const ComLink comLink(options.linkDirectory, options.com);
    // A refusal means the user has to decide, so it counts as a usage error; a removal that failed
    // exits with 1.
    switch (comLink.clear(options.replace, &error)) {
    case ComLink::Clearing::Clear:
        break;
    case ComLink::Clearing::Refused:
        Console::error(error);
        return SimOptions::UsageError;
    case ComLink::Clearing::Failed:
        Console::error(error);
        return 1;
    }

    SimLog log;
    // The log is opened only when a log path was given.
    if (options.logPath && !log.open(*options.logPath, &error)) {
        Console::error(error);
        return SimOptions::UsageError;
    }

    // SIGINT and SIGHUP stay ignored if we were started with them ignored
    // (nohup, or ./run keeping Ctrl-C away from us).
    SignalPipe unitSignals;
    if (!unitSignals.catchSignals({SIGTERM, SIGUSR1, SIGUSR2}, {SIGINT, SIGHUP}, &error)) {
        Console::error(error);
        return 1;
    }
    // Writing to a pipe whose reader has gone then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    UnitSim sim(options.behaviour, &log);
    // linkAs() needs an open link, and the || order skips it when open() fails.
    if (!sim.link().open(&error) || !sim.link().linkAs(comLink.path(), &error)) {
        Console::error(error);
        return 1;
    }

    // SIGUSR1 toggles line noise and SIGUSR2 makes the unit vanish; every other caught signal ends
    // the event loop.
    QObject::connect(&unitSignals, &SignalPipe::received, &sim, [&sim](int signalNumber) {
        switch (signalNumber) {
        case SIGUSR1:
            sim.toggleLineNoise();
            break;
        case SIGUSR2:
            sim.vanish();
            break;
        default:
            QCoreApplication::quit();
            break;
        }
    });
    // Queued, so the quit happens only after vanish() has returned to the event loop.
    QObject::connect(&sim, &UnitSim::vanished, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    std::printf("kvt3-unit-sim: COM%d -> %s (%s)\n", comLink.com(),
                qPrintable(sim.link().slavePath()), qPrintable(comLink.path()));
    // When stdout is a pipe it is fully buffered, so without the flush a reader would not see this
    // line at start.
    std::fflush(stdout);

    app.exec();
    return 0; // the link goes with sim
}
