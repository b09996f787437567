#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Signals that ask the program to end (SIGINT, SIGTERM, ...) as a Qt signal
// on the event loop, nested loops of a pending exchange included, so that a
// front end can close its port and finish its output before it ends. The
// handler only writes the number to a socket. Only one may exist at a time.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~StopSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void onReadable();

    QList<int> m_handled;
    QSocketNotifier *m_notifier = nullptr;
};
