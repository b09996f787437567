#pragma once

#include <sched.h>
#include <sys/types.h>

// A real unit answers within a millisecond however busy the PC is. A unit
// simulated on a loaded test machine, woken from its wait at normal priority,
// can stand in line behind every busy process for longer than the 50 ms the
// program gives a reply, even at a negative nice; at real-time priority it
// does not wait. Allowed to root, with CAP_SYS_NICE or within RLIMIT_RTPRIO;
// false where it is not. Processes started from it later get normal
// priority back.
inline bool answerAtRealTimePriority(pid_t pid)
{
    const sched_param lowestRealTime{.sched_priority = 1};
    return ::sched_setscheduler(pid, SCHED_FIFO | SCHED_RESET_ON_FORK, &lowestRealTime) == 0;
}
