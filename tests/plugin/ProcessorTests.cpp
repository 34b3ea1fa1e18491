#include "processor/KalmironAudioProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, Identity)
{
    auto p = std::make_unique<KalmironAudioProcessor>();
    EXPECT_EQ (p->getName(), "KALMIRON");
    EXPECT_EQ (p->getTotalNumInputChannels(), 8);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
}
