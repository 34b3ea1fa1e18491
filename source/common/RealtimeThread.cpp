/*
 * Reports whether the calling thread runs under real-time scheduling. A compile-time branch reads
 * Windows priorities, the Linux scheduler policy, or the POSIX thread parameters elsewhere.
 */
#include "RealtimeThread.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace kalmiron
{

bool isRealtimeThread() noexcept
{
#if defined(_WIN32)
    const int priority = GetThreadPriority (GetCurrentThread());
    // The error value is large enough to pass the priority test, so it is excluded first. A
    // real-time process class counts regardless of the thread's own priority.
    return (priority != THREAD_PRIORITY_ERROR_RETURN && priority >= THREAD_PRIORITY_HIGHEST) || GetPriorityClass (GetCurrentProcess()) == REALTIME_PRIORITY_CLASS;
#elif defined(__linux__)
    // On Linux the scheduler of pid 0 is the calling thread's own.
    const int policy = sched_getscheduler (0);
#ifdef SCHED_DEADLINE
    if (policy == SCHED_DEADLINE)
        return true;
#endif
    return policy == SCHED_FIFO || policy == SCHED_RR;
#else
    int policy = 0;
    sched_param parameters {};
    // A failing query counts as not real-time.
    return pthread_getschedparam (pthread_self(), &policy, &parameters) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR);
#endif
}

} // namespace kalmiron
