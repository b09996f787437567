#include "KVT3_Demo_Main.h"
#include "comm_port_driver.h"
#include "error_box.h"
#include "fonts.h"
#include "kvt3_application.h"
#include "quit_signals.h"
#include "single_instance.h"

#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Say so plainly instead of letting the platform plugin abort.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("KVT3_Demo needs a graphical display (neither DISPLAY nor WAYLAND_DISPLAY is "
                   "set); without one, try: xvfb-run -a KVT3_Demo\n",
                   stderr);
        return 1;
    }

    Kvt3Application app(argc, argv);
    Kvt3Application::setApplicationName(QStringLiteral("KVT3_Demo"));
    Kvt3Application::setApplicationVersion(QStringLiteral("1.0.0.0"));
    Kvt3Application::setOrganizationName(QStringLiteral("KVT3_Demo"));
    Kvt3Application::setDesktopFileName(QStringLiteral("kvt3-demo"));

    SingleInstance guard(QStringLiteral("KVT3_Demo"));
    if (!guard.acquire()) {
        if (guard.reachRunningCopy()) {
            showErrorBox(QStringLiteral("KVT3_Demoはすでに起動しています"));
            guard.askRunningCopyToRaise();
        }
        return 1;
    }

    int status = 0;
    try {
        Kvt3Application::setWindowIcon(QIcon(QStringLiteral(":/icons/kvt3-demo.png")));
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
        QuitSignals quitSignals;
        QObject::connect(&quitSignals, &QuitSignals::received, &app, [&FormMain](int number) {
            if (FormMain.CommPort)
                FormMain.CommPort->Disconnect();
            Kvt3Application::exit(128 + number);
        });
        FormMain.show();
        status = Kvt3Application::exec();
    } catch (...) {
        showErrorBox(currentExceptionText());
    }
    return status;
}
