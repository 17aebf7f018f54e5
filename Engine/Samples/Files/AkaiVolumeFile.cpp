#include "Engine/Samples/Files/AkaiVolumeFile.h"

#include <cmath>

namespace {

AkaiVolumeOpener installedOpener = nullptr;

} // namespace

void setAkaiVolumeOpener(AkaiVolumeOpener opener)
{
    installedOpener = opener;
}

std::unique_ptr<AkaiVolumeFile> openAkaiVolumeFile(const LocationPath& location)
{
    return installedOpener ? installedOpener(location) : nullptr;
}

// The fine tune is a signed byte whatever the semitones: read unsigned it
// would turn a slight flattening into almost a semitone sharp.
double akaiTuneRatio(int8_t semitones, int8_t fineTune)
{
    // Just below 100/254, so that a full step of 127 stays below 50 cents.
    static const double kCentsPerStep = std::nextafter(100.0 / 254.0, 0.0);
    const int cents = static_cast<int>(std::trunc(fineTune * kCentsPerStep));
    return std::exp2(semitones / 12.0 + cents / 1200.0);
}
