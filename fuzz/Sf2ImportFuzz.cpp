// SoundFont 2 banks of any content: the preset tables are read or refused
// with a status (a file that starts as a bank is never refused as none, a
// damaged one says what is wrong, and only a bank that reads tells damage
// it worked around), and every preset they list, found again by the name
// its location gives it, converts without reading outside the tables, into
// zones of samples the engine plays.
#include "Engine/Import/Sf2/Sf2PresetImport.h"
#include "Engine/Samples/MemoryStream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryStream stream(data, size);
    Sf2Bank bank;
    const Sf2Bank::Status status = bank.read(stream);
    const bool startsAsBank = size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "sfbk", 4) == 0;
    if ((status == Sf2Bank::Status::notABank) == startsAsBank)
        std::abort();
    if ((status == Sf2Bank::Status::damaged) == bank.problem().empty())
        std::abort();
    if (status != Sf2Bank::Status::ok && !bank.damage().empty())
        std::abort();
    for (const std::string& damage : bank.damage())
        if (damage.empty())
            std::abort();
    if (status != Sf2Bank::Status::ok)
        return 0;
    Sf2PresetImport importer(bank);
    for (size_t p = 0; p < bank.presets().size() && p < 64; ++p) {
        if (bank.findPreset(bank.presets()[p].locationName) != static_cast<int>(p))
            std::abort();
        const Sf2PresetImport::Result result = importer.importPreset(static_cast<int>(p));
        for (const Sf2ConvertedZone& zone : result.zones) {
            const auto& samples = bank.samples();
            const auto& left = samples.at(static_cast<size_t>(zone.leftSample));
            if (!left.usable || zone.keyLow > zone.keyHigh || !std::isfinite(zone.tune)
                || !std::isfinite(zone.volumeEnvelope.attack))
                std::abort();
            if (zone.loop && (zone.loopEnd > left.end - left.start || zone.loopStart >= zone.loopEnd))
                std::abort();
            if (!playableSf2Rate(left.sampleRate)
                || (zone.rightSample >= 0 && !playableSf2Rate(samples.at(size_t(zone.rightSample)).sampleRate)))
                std::abort();
        }
    }
    return 0;
}
