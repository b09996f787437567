/*
 * Delivers each event inside a try block, so that an exception escaping a handler is shown in an
 * error box and the event counts as unhandled.
 */
#include "kvt3_application.h"

#include "error_box.h"

#include <exception>

Kvt3Application::Kvt3Application(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

bool Kvt3Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showErrorBox(currentExceptionText());
    }
    return false;
}

QString currentExceptionText()
{
    try {
        // Rethrows the exception in flight, so call this only from inside a catch block.
        throw;
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QCoreApplication::translate("Kvt3Application", "Unknown exception");
    }
}
