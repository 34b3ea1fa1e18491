// kalmiron_link_source_process NAME [SAMPLES-PER-BEAT]: an instance in a process of its own,
// for the tests of links between processes. It takes the registry segment its environment
// names, publishes under NAME and says so on a line of standard output:
//   ready shared|own SOURCE-NAME
// ("own": the segment was not used and the registry keeps a region of this process). Then,
// for each line "publish K" on standard input, it publishes a block of blockFrames frames,
// sample i of it (K + 1) * 1000 + i + 1 on both channels, from quarter note K * blockFrames /
// samplesPerBeat (24000 unless given), and answers "published"; for "reach" it answers how the
// registry reaches other processes (processes, noSharedMemory, sharedMemoryFull,
// segmentNotUsable). It lets go of its source and ends when standard input closes.
#include "links/LinkEndpoint.h"
#include "links/SourceRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    constexpr int blockFrames = 512;

    if (argc != 2 && argc != 3)
        return 2;

    const double samplesPerBeat = argc == 3 ? std::atof (argv[2]) : 24000.0;

    kalmiron::LinkEndpoint source;
    source.renameByUser (argv[1]);
    source.prepare();
    std::cout << "ready " << (kalmiron::SourceRegistry::instance().sharedBetweenProcesses() ? "shared " : "own ")
              << source.sourceName() << std::endl;

    std::vector<float> samples (blockFrames);

    for (std::string command; std::cin >> command;)
    {
        if (command == "reach")
        {
            using Reach = kalmiron::SourceRegistry::Reach;
            const auto reach = kalmiron::SourceRegistry::instance().reach();
            std::cout << (reach == Reach::processes ? "processes" : reach == Reach::noSharedMemory ? "noSharedMemory" : reach == Reach::sharedMemoryFull ? "sharedMemoryFull" : "segmentNotUsable") << std::endl;
            continue;
        }

        int k = 0;

        if (command != "publish" || ! (std::cin >> k) || k < 0 || k > 1000)
            return 2;

        for (int i = 0; i < blockFrames; ++i)
            samples[(size_t) i] = (float) ((k + 1) * 1000 + i + 1);

        source.publish (samples.data(), samples.data(), blockFrames, k * blockFrames / samplesPerBeat, samplesPerBeat);
        std::cout << "published" << std::endl;
    }

    return 0;
}
