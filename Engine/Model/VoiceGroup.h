#pragma once

#include "gp/String.h"

#include <cstdint>

constexpr int kNumVoiceGroups = 64;

// The voice group a file names for a group, when it is one a group may use
// (1..63; voice group 0 is the instrument's own limit); -1 (none) otherwise.
constexpr int32_t fileVoiceGroup(int64_t number)
{
    return number >= 1 && number < kNumVoiceGroups ? static_cast<int32_t>(number) : -1;
}

enum VoiceStealMode : uint16_t {
    kKillAny = 0,
    kKillOldest = 1,
    kKillNewest = 2,
    kKillHighest = 3,
    kKillLowest = 4,
};

// A voice limit with its stealing rule. An instrument keeps 64 that groups
// refer to by number; the multi keeps one for the whole engine.
struct VoiceGroup {
    // No text until one is given: an instrument holds 64 groups, mostly
    // unnamed, and makes and resets them with every instrument.
    String name;
    int16_t maxNumVoices = 1;
    uint16_t mode = kKillOldest;
    uint8_t preferReleased = 1;
    int32_t msFadeTime = 10;
    int32_t exclusionGroup = -1;

    // The unnamed one-voice group of a fresh instrument.
    void reset(int16_t voices = 1)
    {
        name = String();
        maxNumVoices = voices;
        mode = kKillOldest;
        preferReleased = 1;
        msFadeTime = 10;
        exclusionGroup = -1;
    }
};
