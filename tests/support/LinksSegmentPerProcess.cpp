// Every test process links its instances through a registry segment of its own: tests that
// run side by side never see each other's instances, and default names start at "kalmiron 1"
// in each. A segment named by whoever started the process (a test that starts processes to
// link across) is kept as it is. The segment goes with the process that named it.
#include "../../source/links/SourceRegistry.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace
{
struct LinksSegmentPerProcess
{
    std::string named;

    LinksSegmentPerProcess()
    {
        if (std::getenv (kalmiron::SourceRegistry::segmentVariable) != nullptr)
            return;

        named = "/kalmiron-test-" + std::to_string ((long) getpid());
        setenv (kalmiron::SourceRegistry::segmentVariable, named.c_str(), 1);
    }

    ~LinksSegmentPerProcess()
    {
        if (! named.empty())
            shm_unlink (named.c_str());
    }
};

const LinksSegmentPerProcess segment;
}
