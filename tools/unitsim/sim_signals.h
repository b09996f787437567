#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 as a Qt signal on the event
// loop; the handler only writes the number to a pipe. Only one may exist.
class SimSignals : public QObject
{
    Q_OBJECT
public:
    explicit SimSignals(QObject *parent = nullptr);

    // Installs the handlers. SIGINT and SIGHUP stay ignored if we were
    // started with them ignored (nohup, or ./run keeping Ctrl-C away from us).
    bool catchSignals(QString *error);

signals:
    void received(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};
