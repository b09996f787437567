#pragma once

#include <QtGlobal>

// For showing that nothing spins: a wait of real time with the event loop
// running, and the CPU time that cost.

// Waits the way the event loop would, for `ms` of real time.
void waitMs(int ms);

// CPU time this process has used so far, user and system, in microseconds.
qint64 processCpuTimeUs();
