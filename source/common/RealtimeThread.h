#pragma once

namespace kalmiron
{

/** Whether the calling thread is scheduled for real time, as hosts run their audio threads:
    on Linux a real-time policy (FIFO, round robin or deadline), on Windows a priority of
    "highest" or above, or a process of the real-time class. Other threads, and any thread
    whose scheduling cannot be read, are not. */
bool isRealtimeThread() noexcept;

} // namespace kalmiron
