// kvt3-unit-sim: a KVT3 unit at the far end of a pseudo-terminal, linked as
// a COM number where KVT3_Demo looks for its ports.

#include "com_link.h"
#include "sim_console.h"
#include "sim_log.h"
#include "sim_options.h"
#include "sim_signals.h"
#include "unit_sim.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvt3-unit-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    SimOptions options;
    int exitCode = 0;
    if (!options.parse(QCoreApplication::arguments(), &exitCode))
        return exitCode;

    QString error;
    const ComLink comLink(options.linkDirectory, options.com);
    switch (comLink.clear(options.replace, &error)) {
    case ComLink::Clearing::Clear:
        break;
    case ComLink::Clearing::Refused:
        printSimMessage(error);
        return SimOptions::UsageError;
    case ComLink::Clearing::Failed:
        printSimMessage(error);
        return 1;
    }

    SimLog log;
    if (options.logPath && !log.open(*options.logPath, &error)) {
        printSimMessage(error);
        return SimOptions::UsageError;
    }

    SimSignals unitSignals;
    if (!unitSignals.catchSignals(&error)) {
        printSimMessage(error);
        return 1;
    }

    UnitSim sim(options.behaviour, &log);
    if (!sim.link().open(&error) || !sim.link().linkAs(comLink.path(), &error)) {
        printSimMessage(error);
        return 1;
    }

    QObject::connect(&unitSignals, &SimSignals::received, &sim, [&sim](int signalNumber) {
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
    QObject::connect(&sim, &UnitSim::vanished, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    std::printf("kvt3-unit-sim: COM%d -> %s (%s)\n", comLink.com(),
                qPrintable(sim.link().slavePath()), qPrintable(comLink.path()));
    std::fflush(stdout);

    app.exec();
    return 0; // the link goes with sim
}
