#pragma once

// An instance of the plug-in's links in a process of its own (LinkSourceProcess.cpp), for the
// tests of links between processes.
#include "links/SourceRegistry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace kalmiron::test
{
/** Polls `done` until it holds or `limit` has passed; whether it held. */
inline bool within (std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + limit;

    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

/** An instance in a process of its own (LinkSourceProcess.cpp), publishing under `name` in the
    segment this process uses or in `segment`, driven a line at a time. */
class SourceProcess
{
public:
    /** At `samplesPerBeat` (empty: 24000); `wrapper` runs the process, as in
        `unshare -p --kill-child PROCESS NAME`. */
    explicit SourceProcess (const std::string& name, const std::string& segment = {}, const std::vector<std::string>& wrapper = {},
                            const std::string& samplesPerBeat = {})
    {
        signal (SIGPIPE, SIG_IGN); // a process that ended is read as an empty answer
        int toChild[2], fromChild[2];

        if (pipe2 (toChild, O_CLOEXEC) != 0 || pipe2 (fromChild, O_CLOEXEC) != 0)
            return;

        std::vector<std::string> environment;
        const std::string variable = std::string (kalmiron::SourceRegistry::segmentVariable) + "=";

        for (char** e = environ; *e != nullptr; ++e)
            if (segment.empty() || std::strncmp (*e, variable.c_str(), variable.size()) != 0)
                environment.emplace_back (*e);

        if (! segment.empty())
            environment.push_back (variable + segment);

        std::vector<std::string> arguments (wrapper);
        arguments.push_back (KALMIRON_LINK_SOURCE_PROCESS);
        arguments.push_back (name);

        if (! samplesPerBeat.empty())
            arguments.push_back (samplesPerBeat);
        std::vector<char*> envp, argv;
        for (auto& a : arguments)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);

        if (posix_spawnp (&process, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            process = -1;

        posix_spawn_file_actions_destroy (&actions);
        close (toChild[0]);
        close (fromChild[1]);
        commands = toChild[1];
        answers = fdopen (fromChild[0], "r");
    }

    ~SourceProcess()
    {
        if (process > 0)
            kill();

        if (commands >= 0)
            close (commands);

        if (answers != nullptr)
            fclose (answers);
    }

    /** The next line it wrote, empty once it ended. */
    std::string line()
    {
        char text[256] {};

        if (answers == nullptr || std::fgets (text, sizeof (text), answers) == nullptr)
            return {};

        std::string read (text);
        return read.empty() || read.back() != '\n' ? read : read.substr (0, read.size() - 1);
    }

    /** Writes a command line and returns the answer. */
    std::string ask (const std::string& command)
    {
        const auto text = command + "\n";
        return write (commands, text.data(), text.size()) == (ssize_t) text.size() ? line() : std::string();
    }

    void publish (int k)
    {
        const auto command = "publish " + std::to_string (k) + "\n";
        ASSERT_EQ (write (commands, command.data(), command.size()), (ssize_t) command.size());
        ASSERT_EQ (line(), "published");
    }

    pid_t id() const noexcept { return process; }

    /** Ends it as a crash would; its exit status. */
    int kill()
    {
        ::kill (process, SIGKILL);
        return wait();
    }

    /** Closes its input, on which it lets go of its source and ends; its exit status. */
    int finish()
    {
        close (commands);
        commands = -1;
        return wait();
    }

private:
    int wait()
    {
        int status = 0;
        waitpid (process, &status, 0);
        process = -1;
        return status;
    }

    pid_t process = -1;
    int commands = -1;
    FILE* answers = nullptr;
};

/** A process that took the registry's section, as an instance's thread does in any process,
    and was stopped there (a debugger, SIGSTOP, a frozen cgroup). It also holds the segment's
    whole-file lock, which earlier builds waited on. Let go when it is killed. */
class ProcessStoppedInTheSection
{
public:
    ProcessStoppedInTheSection()
    {
        int ready[2];

        if (pipe (ready) != 0)
            return;

        process = fork();

        if (process == 0)
        {
            const int file = shm_open (SourceRegistry::segmentName().c_str(), O_RDWR, 0);
            struct flock byte
            {};
            byte.l_type = F_WRLCK;
            byte.l_whence = SEEK_SET;
            byte.l_start = SourceRegistry::numSlots; // the section's byte
            byte.l_len = 1;

            if (file < 0 || flock (file, LOCK_EX) != 0 || fcntl (file, F_OFD_SETLKW, &byte) != 0)
                _exit (1);

            [[maybe_unused]] const auto written = write (ready[1], "x", 1);

            for (;;)
                pause();
        }

        char x = 0;
        close (ready[1]);
        holding = process > 0 && read (ready[0], &x, 1) == 1;
        close (ready[0]);

        if (holding)
            ::kill (process, SIGSTOP);
    }

    ~ProcessStoppedInTheSection() { end(); }

    void end()
    {
        if (process <= 0)
            return;

        ::kill (process, SIGKILL);
        waitpid (process, nullptr, 0);
        process = -1;
    }

    bool holding = false;

private:
    pid_t process = -1;
};

} // namespace kalmiron::test
