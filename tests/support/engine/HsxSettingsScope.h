#pragma once

#include "Engine/Samples/StreamingExtension.h"

#include <cstdint>

// Puts the process-wide streaming settings back as they were when it goes,
// for tests whose settings loads change them.
class HsxSettingsScope {
public:
    HsxSettingsScope() = default;
    HsxSettingsScope(const HsxSettingsScope&) = delete;
    HsxSettingsScope& operator=(const HsxSettingsScope&) = delete;
    ~HsxSettingsScope()
    {
        HsxSettings::enableHSX = mEnabled;
        HsxSettings::bufferSizeHSX = mBuffer;
        HsxSettings::bufferSizeVoiceHSX = mVoiceBuffer;
        HsxSettings::numVoicesHSX = mVoices;
    }

private:
    bool mEnabled = HsxSettings::enableHSX;
    int32_t mBuffer = HsxSettings::bufferSizeHSX;
    int32_t mVoiceBuffer = HsxSettings::bufferSizeVoiceHSX;
    int32_t mVoices = HsxSettings::numVoicesHSX;
};
