#include "due_timer.h"

#include <chrono>

DueTimer::DueTimer(QObject *parent)
    : QTimer(parent)
{
    setSingleShot(true);
    setTimerType(Qt::PreciseTimer);
}

void DueTimer::startUntil(const QDeadlineTimer &due)
{
    // QTimer counts whole ms; rounding the rest down would fire early.
    start(std::chrono::ceil<std::chrono::milliseconds>(due.remainingTimeAsDuration()));
}
