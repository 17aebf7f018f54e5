#include "Engine/Samples/AkaiVolumeFile.h"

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
    const int cents = fineTune * 50 / 127;
    return std::exp2(semitones / 12.0 + cents / 1200.0);
}
