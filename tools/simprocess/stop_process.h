#pragma once

#include <QProcess>

// Stops a helper program as a user stops it: SIGTERM, and SIGKILL only when it
// has not ended within the ceiling. Returns its exit code, or -1 when it was
// not started, had to be killed or did not end normally.
inline int stopProcess(QProcess *process, int ceilingMs)
{
    if (!process)
        return -1;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(ceilingMs)) {
            process->kill();
            process->waitForFinished(ceilingMs);
            return -1;
        }
    }
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}
