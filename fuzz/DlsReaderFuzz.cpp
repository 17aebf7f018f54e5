// DLS and GigaStudio collections of any content: the walk ends with a result
// code, the collection holds only what its arrays can hold, and every wave
// it lists scans to a frame list inside the data or is refused.
#include "Engine/Import/Giga/DlsReader.h"
#include "Engine/Samples/MemoryStream.h"

#include <cstdlib>

namespace {

constexpr int kMaxScannedWaves = 16;

void checkDls(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryStream stream(data, size);
    DlsReader reader;
    const int result = reader.parse(stream);
    checkDls(result == kDlsLoaded || result == kDlsPartial || result == kDlsNotDls);
    const DlsCollection* c = reader.collection();
    if (c == nullptr)
        return 0;
    for (const DlsInstrument& ins : c->instruments)
        for (const DlsRegion& r : ins.regions) {
            if (r.dimensionLinks)
                checkDls(r.dimensionLinks->waveIndexes.size() == r.dimensionLinks->dimensionRegionCount);
            if (r.dimensionRegions)
                checkDls(r.dimensionRegions->current >= 0
                      && static_cast<size_t>(r.dimensionRegions->current) <= r.dimensionRegions->regions.size());
        }
    for (int w = 0; w < c->waveCount() && w < kMaxScannedWaves; ++w) {
        if (!reader.scanCompressedWave(stream, w))
            continue;
        const DlsWave& wave = *c->wave(w);
        for (int f = 0; f < reader.frameCount(); ++f) {
            const GigaFrame& frame = reader.frame(f);
            checkDls(frame.dataOffset >= wave.dataOffset);
            checkDls(uint64_t{frame.dataOffset} + frame.dataBytes <= uint64_t{wave.dataOffset} + wave.dataSize);
        }
    }
    return 0;
}
