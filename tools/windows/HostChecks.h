#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace kalmiron::winhost
{

/** Collects the outcome of a host's checks: one line per check on stdout, a FAIL line with the
    value found and the value wanted, and a closing "RESULT passed=N failed=M" line that the
    build-and-test script adds up. */
class Checks
{
public:
    explicit Checks (std::string suiteName);

    /** Records one check; returns whether it held, so that a host can skip what depends on it. */
    bool expect (bool held, const std::string& what, const std::string& detail = {});

    template<typename Actual, typename Expected>
    bool expectEqual (const Actual& actual, const Expected& expected, const std::string& what)
    {
        if (actual == expected)
            return expect (true, what);

        std::ostringstream detail;
        detail << "got " << printable (actual) << ", expected " << printable (expected);
        return expect (false, what, detail.str());
    }

    /** Prints the closing line; the process's exit code. */
    int finish() const;

    int failures() const noexcept { return failed; }

private:
    template<typename T>
    static auto printable (const T& value)
    {
        if constexpr (std::is_integral_v<T> && sizeof (T) > 1)
            return static_cast<long long> (value);
        else
            return value;
    }

    std::string suite;
    int passed = 0, failed = 0;
};

std::string hex (uint32_t value);

/** A host's command line: the module to load and, optionally, where to save the editor's picture. */
struct HostArguments
{
    std::wstring modulePath;
    std::string snapshotPath;

    /** False (after printing the usage) when the module is missing. */
    bool parse (int argc, wchar_t** argv, const char* usage);
};

//==============================================================================
// What both hosts feed the plug-in and expect back.

/** Sample `index` of input channel `channel`: eight distinct signals within -0.9..0.9. */
float testSignal (int channel, long long index);

/** The plug-in's saved state: a 632-byte little-endian record. */
constexpr size_t stateRecordSize = 632;

/** Checks the fields of a new instance's record (the VST3 state carries it first). */
void checkNewInstanceRecord (Checks&, const std::vector<unsigned char>& state);

/** A copy of a record with other settings and a pattern in the bytes the plug-in does not use:
    a restore must bring it back byte for byte. */
std::vector<unsigned char> changedRecord (std::vector<unsigned char> state);

} // namespace kalmiron::winhost
