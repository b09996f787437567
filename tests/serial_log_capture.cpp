/*
 * Installs a Qt message handler that stores kvt3.serial messages in a mutex-guarded list and
 * passes every other message to the handler installed before it. clear() and messages() reset and
 * copy that list under the same mutex.
 */
#include "serial_log_capture.h"

#include <QLoggingCategory>
#include <QMutex>

namespace SerialLogCapture {

namespace {

QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "kvt3.serial") != 0) {
        if (previous)
            previous(type, context, message);
        return;
    }
    QMutexLocker lock(&mutex);
    captured << message;
}

} // namespace

void start()
{
    QLoggingCategory::setFilterRules(QStringLiteral("kvt3.serial.debug=true"));
    previous = qInstallMessageHandler(capture);
}

void clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}

QStringList messages()
{
    QMutexLocker lock(&mutex);
    return captured;
}

} // namespace SerialLogCapture
