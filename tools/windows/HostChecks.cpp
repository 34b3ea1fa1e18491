/*
 * Provides check reporting and test data shared by the hosts. Checks prints a PASS or FAIL line
 * for each outcome and counts it, and finish turns the totals into an exit code. testSignal
 * supplies input samples, while checkNewInstanceRecord and changedRecord read and write 32-bit
 * fields of a state record at fixed byte offsets.
 */
#include "HostChecks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>

namespace kalmiron::winhost
{

Checks::Checks (std::string suiteName)
    : suite (std::move (suiteName))
{}

bool Checks::expect (bool held, const std::string& what, const std::string& detail)
{
    // The conditional picks which counter to increment, so each call adds to exactly one of them.
    ++(held ? passed : failed);

    if (held)
        std::printf ("PASS %s: %s\n", suite.c_str(), what.c_str());
    else
        std::printf ("FAIL %s: %s%s%s\n", suite.c_str(), what.c_str(), detail.empty() ? "" : " -- ", detail.c_str());

    // Flushing each line keeps what was already printed if the process ends abruptly afterwards.
    std::fflush (stdout);
    return held;
}

int Checks::finish() const
{
    std::printf ("RESULT %s passed=%d failed=%d\n", suite.c_str(), passed, failed);
    std::fflush (stdout);
    // Any failure gives exit code 1; runHost returns 2 for a bad command line.
    return failed == 0 ? 0 : 1;
}

std::string hex (uint32_t value)
{
    std::ostringstream text;
    // Always eight upper-case digits after 0x: 255 becomes 0x000000FF.
    text << "0x" << std::uppercase << std::hex << std::setw (8) << std::setfill ('0') << value;
    return text.str();
}

bool HostArguments::parse (int argc, wchar_t** argv, const char* usage)
{
    if (argc < 2)
    {
        std::printf ("usage: %s\n", usage);
        return false;
    }

    modulePath = argv[1];

    if (argc > 2)
        for (const wchar_t* c = argv[2]; *c != 0; ++c)
            snapshotPath += static_cast<char> (*c);

    return true;
}

float testSignal (int channel, long long index)
{
    // Each channel gets frequency 0.001 * (channel + 1) radians per sample and a phase of channel
    // radians: channel 1 starts at 0.9 * sin(1), about 0.757.
    return 0.9f * static_cast<float> (std::sin (0.001 * (channel + 1) * static_cast<double> (index) + channel));
}

namespace
{
    int32_t intAt (const std::vector<unsigned char>& bytes, size_t offset)
    {
        int32_t value;
        // memcpy reads the field in the machine's byte order, which on Windows is little-endian
        // like the record, whatever the alignment.
        std::memcpy (&value, bytes.data() + offset, sizeof value);
        return value;
    }

    void setIntAt (std::vector<unsigned char>& bytes, size_t offset, int32_t value)
    {
        std::memcpy (bytes.data() + offset, &value, sizeof value);
    }
}

void checkNewInstanceRecord (Checks& checks, const std::vector<unsigned char>& state)
{
    // Checking the size first keeps every offset below, up to byte 171, inside the vector.
    if (! checks.expect (state.size() >= stateRecordSize, "the state holds a whole record"))
        return;

    const struct
    {
        size_t offset;
        int32_t value;
        const char* name;
    } fields[] = {
        { 64, 1, "state marker" },
        { 68, 960, "editor width" },
        { 72, 240, "editor height" },
        { 152, 0, "display mode" },
        { 156, 2, "cycle length choice" },
        { 160, 2, "channel mode" },
        { 164, 2, "paint mode" },
        { 168, 0, "latency offset" },
    };

    for (const auto& field : fields)
        checks.expectEqual (intAt (state, field.offset), field.value, std::string ("record: ") + field.name);
}

std::vector<unsigned char> changedRecord (std::vector<unsigned char> state)
{
    setIntAt (state, 152, 1); // layers
    setIntAt (state, 156, 4); // cycle: one bar
    setIntAt (state, 168, 1234); // latency offset

    // Fills bytes 0 to 63 with 0xA0 up to 0xDF.
    for (size_t i = 0; i < 64; ++i)
        state[i] = static_cast<unsigned char> (0xA0 + i);

    return state;
}

} // namespace kalmiron::winhost
