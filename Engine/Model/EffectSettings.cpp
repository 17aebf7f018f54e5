#include "Engine/Model/EffectSettings.h"

// Each reset keeps the element version of the head, which records what the
// last read patch held.

void CompressorSettings::reset()
{
    const uint16_t v = version;
    *this = CompressorSettings();
    version = v;
}

void InverterSettings::reset()
{
    const uint16_t v = version;
    *this = InverterSettings();
    version = v;
}

void LofiSettings::reset()
{
    const uint16_t v = version;
    *this = LofiSettings();
    version = v;
}

void ShaperSettings::reset()
{
    const uint16_t v = version;
    *this = ShaperSettings();
    version = v;
}

void StereoSettings::reset()
{
    const uint16_t v = version;
    *this = StereoSettings();
    version = v;
}

void DistortionSettings::reset()
{
    const uint16_t v = version;
    *this = DistortionSettings();
    version = v;
}

void FilterSettings::reset(int32_t filterType)
{
    const uint16_t v = version;
    const float s = spare;
    *this = FilterSettings();
    type = filterType;
    version = v;
    spare = s;
}

void FilterEffectSettings::reset()
{
    resetHead();
    filter.reset(kFilterEq3Band);
}
