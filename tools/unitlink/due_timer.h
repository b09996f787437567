#pragma once

#include <QDeadlineTimer>
#include <QTimer>

// A precise single-shot timer for bytes that must not go out early: started
// for a deadline, it fires at that deadline or after it, never before.
class DueTimer : public QTimer
{
public:
    explicit DueTimer(QObject *parent = nullptr);

    void startUntil(const QDeadlineTimer &due);
};
