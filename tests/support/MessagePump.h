#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// The plug-in runs without modal loops, so the framework has no public call that runs its
// message loop for a while; tests do it with the call the framework's own loop makes.
namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kalmiron::test
{

/** Runs the message loop for a while: timers, async updates, window events. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::currentTimeMillis() + milliseconds;

    while (juce::Time::currentTimeMillis() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Runs the message loop until `done` holds or the time is up; whether it holds. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMilliseconds = 3000)
{
    const auto end = juce::Time::currentTimeMillis() + timeoutMilliseconds;

    while (! done())
    {
        if (juce::Time::currentTimeMillis() >= end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

} // namespace kalmiron::test
