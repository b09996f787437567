/*
 * Starts the program: refuses plainly when no display answers, builds the application, and lets
 * only one copy run, so that a later copy asks the running one to raise its window and exits with
 * 1. The running copy shows the main window and runs the event loop until quitRequested or a stop
 * signal ends it, releasing the port first for a stop signal.
 */
#include "KVT3_Demo_Main.h"
#include "comm_port_driver.h"
#include "display_check.h"
#include "error_box.h"
#include "fonts.h"
#include "kvt3_application.h"
#include "kvt3_version.h"
#include "signal_pipe.h"
#include "single_instance.h"
#include "translation.h"
#include "window_icon.h"

#include <csignal>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    // Say so plainly instead of letting the platform plugin abort.
    auto display = std::make_unique<DisplayCheck>();
    if (const QByteArray problem = display->problem(); !problem.isEmpty()) {
        std::fprintf(stderr,
                     "KVT3_Demo needs a graphical display (%s); without one, the unit can be "
                     "used with kvt3ctl\n",
                     problem.constData());
        return 1;
    }

    Kvt3Application app(argc, argv);
    // Dropped only after the application holds its own display connection, so an X server that
    // resets when its last client leaves never sees zero clients in between.
    display.reset();
    const auto translation = Kvt3Translation::install();
    Kvt3Application::setApplicationName(QStringLiteral("KVT3_Demo"));
    Kvt3Application::setApplicationVersion(QStringLiteral(KVT3_VERSION));
    Kvt3Application::setOrganizationName(QStringLiteral("KVT3_Demo"));
    Kvt3Application::setDesktopFileName(QStringLiteral("kvt3-demo"));

    SingleInstance guard(QStringLiteral("KVT3_Demo"));
    if (!guard.acquire()) {
        if (guard.reachRunningCopy()) {
            showErrorBox(QStringLiteral("KVT3_Demoはすでに起動しています"));
            guard.askRunningCopyToRaise();
        }
        // Exits with 1 whether or not the running copy answered.
        return 1;
    }

    int status = 0;
    try {
        // Closing the last window does not end the program; it ends through quitRequested, queued
        // so that quit runs after the emitting handler returns.
        Kvt3Application::setQuitOnLastWindowClosed(false);
        installFontSubstitutions();

        TFormMain FormMain;
        QObject::connect(&FormMain, &TFormMain::quitRequested, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        QObject::connect(&guard, &SingleInstance::raiseRequested, &FormMain, [&FormMain] {
            FormMain.showNormal();
            FormMain.raise();
            FormMain.activateWindow();
        });
        // Ended from outside: let go of the port first (which also ends a
        // pending wait at once), then end every event loop, boxes included.
        SignalPipe stopSignals;
        stopSignals.catchSignals({SIGINT, SIGTERM, SIGHUP});
        QObject::connect(&stopSignals, &SignalPipe::received, &app, [&FormMain](int number) {
            if (FormMain.CommPort)
                FormMain.CommPort->Disconnect();
            // Exit status follows the shell convention, e.g. SIGTERM (15) gives 143.
            Kvt3Application::exit(128 + number);
        });
        FormMain.show();
        setWindowIconOnceShown(&FormMain, QStringLiteral(":/icons/kvt3-demo.png"));
        status = Kvt3Application::exec();
    } catch (...) {
        showErrorBox(currentExceptionText());
    }
    return status;
}
