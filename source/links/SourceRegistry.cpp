#include "SourceRegistry.h"

#include "LinkEndpoint.h"

namespace kalmiron
{

SourceRegistry& SourceRegistry::instance()
{
    // Never destroyed: an instance may go after the process's static objects.
    static auto* const registry = new SourceRegistry();
    return *registry;
}

int SourceRegistry::findName (const std::string& name) const noexcept
{
    if (name.empty())
        return -1;

    for (int s = 0; s < numSlots; ++s)
        if (slots[s].owner != nullptr && slots[s].name == name)
            return s;

    return -1;
}

std::string SourceRegistry::freeDefaultName() const
{
    for (int number = 1;; ++number)
    {
        auto name = "kalmiron " + std::to_string (number);

        if (findName (name) < 0)
            return name;
    }
}

void SourceRegistry::resolveLinks() noexcept
{
    for (auto& receiver : slots)
    {
        if (receiver.owner == nullptr)
            continue;

        for (int layer = 0; layer < LinkEndpoint::numLayers; ++layer)
        {
            const auto& wanted = receiver.owner->wanted[layer];
            uint64_t t = 0;

            if (! wanted.empty())
            {
                const int s = findName (wanted);
                t = s < 0 ? missingSource : target (s, slots[s].generation.load (std::memory_order_relaxed));
            }

            receiver.linkTarget[layer].store (t, std::memory_order_release);
        }
    }

    changes = changes.load() + 1;
}

} // namespace kalmiron
