// Forwards JUCE's VST 2 wrapper to Debian's FST declarations of the VST 2 ABI (package fst-dev).
#pragma once
#include <fst/aeffect.h>
