/*
 * Helpers for showing that nothing spins: a real-time wait with the event loop running, and this
 * process's CPU time in microseconds.
 */
#include "spin_check.h"

#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 processCpuTimeUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000LL + usage.ru_utime.tv_usec
        + usage.ru_stime.tv_usec;
}
