#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <initializer_list>

class QSocketNotifier;

// Signals (SIGINT, SIGTERM, ...) as a Qt signal on the event loop, nested
// loops of a pending exchange included, so that a program can close its port
// and finish its output before it ends. The handler only writes the number to
// a pipe. Only one may exist at a time.
class SignalPipe : public QObject
{
    Q_OBJECT
public:
    explicit SignalPipe(QObject *parent = nullptr);
    // Gives the caught signals back their default action.
    ~SignalPipe() override;

    // Catches each of `signalNumbers`, and each of `unlessIgnored` that was
    // not ignored at start (nohup, or a shell keeping Ctrl-C away). False,
    // with the reason in *error, when the pipe cannot be made; the signals
    // then keep their default action.
    bool catchSignals(std::initializer_list<int> signalNumbers,
                      std::initializer_list<int> unlessIgnored = {}, QString *error = nullptr);

signals:
    void received(int signalNumber);

private:
    void onReadable();

    QList<int> m_caught;
    QSocketNotifier *m_notifier = nullptr;
};
