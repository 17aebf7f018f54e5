#pragma once

#include "Engine/Samples/StreamingExtension.h"

#include <array>
#include <cstdint>

// Puts the process-wide streaming settings back as they were when it goes,
// for tests whose settings loads change them.
class HsxSettingsScope {
public:
    HsxSettingsScope()
    {
        for (int f = 0; f < kHsxFormatCount; ++f)
            mOnLoad[static_cast<size_t>(f)] = HsxSettings::activateOnLoad[f];
    }
    HsxSettingsScope(const HsxSettingsScope&) = delete;
    HsxSettingsScope& operator=(const HsxSettingsScope&) = delete;
    ~HsxSettingsScope()
    {
        HsxSettings::enableHSX = mEnabled;
        HsxSettings::bufferSizeHSX = mBuffer;
        HsxSettings::bufferSizeVoiceHSX = mVoiceBuffer;
        HsxSettings::numVoicesHSX = mVoices;
        for (int f = 0; f < kHsxFormatCount; ++f)
            HsxSettings::activateOnLoad[f] = mOnLoad[static_cast<size_t>(f)];
    }

    // Streaming on, and loads of format switching their groups to it; or
    // both off.
    static void streamOnLoad(int32_t format, bool on)
    {
        HsxSettings::enableHSX = on;
        HsxSettings::activateOnLoad[format] = on;
    }

private:
    bool mEnabled = HsxSettings::enableHSX;
    int32_t mBuffer = HsxSettings::bufferSizeHSX;
    int32_t mVoiceBuffer = HsxSettings::bufferSizeVoiceHSX;
    int32_t mVoices = HsxSettings::numVoicesHSX;
    std::array<bool, kHsxFormatCount> mOnLoad{};
};
