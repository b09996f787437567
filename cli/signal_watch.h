#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal: the handler only writes the signal's
// number to a pipe, and a notifier on the pipe's other end reports it from
// the event loop, nested loops of a pending exchange included.
class SignalWatch : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatch(QObject *parent = nullptr);
    ~SignalWatch() override;

    bool isValid() const { return m_notifier != nullptr; }

signals:
    void stopRequested(int signo);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};
