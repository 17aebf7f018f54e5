#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Model/PatchValue.h"

#include <cstdint>

class File;

// Patch elements of the send effects ("FXDelay" ... "FXReverb"), the insert
// effects ("FXCompressor" ... "FXDistortion", "FXFilter") and the filter
// ("Filter"). Writers answer true for the full element, false for the empty
// form; readers answer the number of pairs they recognised.

// Send effects: an effect that is off is written in its empty form; reading
// a full element switches the effect on.
bool writeDelayXml(const DelaySettings& settings, File& file, int depth);
bool writeChorusXml(const ChorusSettings& settings, File& file, int depth);
bool writeFlangerXml(const FlangerSettings& settings, File& file, int depth);
bool writePhaserXml(const PhaserSettings& settings, File& file, int depth);
bool writeReverbXml(const ReverbSettings& settings, File& file, int depth);
int readDelayXml(DelaySettings& settings, const PatchValue* values, int count, uint16_t version);
int readChorusXml(ChorusSettings& settings, const PatchValue* values, int count, uint16_t version);
int readFlangerXml(FlangerSettings& settings, const PatchValue* values, int count, uint16_t version);
int readPhaserXml(PhaserSettings& settings, const PatchValue* values, int count, uint16_t version);
int readReverbXml(ReverbSettings& settings, const PatchValue* values, int count, uint16_t version);

// Insert effects: one outside the chain (executionOrder 0 or less) is written
// in its empty form. Below the current save-format level the inverter is not
// written at all (true all the same).
bool writeCompressorXml(const CompressorSettings& settings, File& file, int depth);
bool writeInverterXml(const InverterSettings& settings, File& file, int depth);
bool writeLoFiXml(const LofiSettings& settings, File& file, int depth);
bool writeShaperXml(const ShaperSettings& settings, File& file, int depth);
bool writeStereoXml(const StereoSettings& settings, File& file, int depth);
bool writeDistortionXml(const DistortionSettings& settings, File& file, int depth);
bool writeFilterEffectXml(const FilterEffectSettings& settings, File& file, int depth);

// Readers keep the element's version in the record. A place in the chain
// beyond the seven insert slots is read as the last place.
int readCompressorXml(CompressorSettings& settings, const PatchValue* values, int count, uint16_t version);
int readInverterXml(InverterSettings& settings, const PatchValue* values, int count, uint16_t version);
int readLoFiXml(LofiSettings& settings, const PatchValue* values, int count, uint16_t version);
int readShaperXml(ShaperSettings& settings, const PatchValue* values, int count, uint16_t version);
// Elements older than 0.70 held the spread as 0..1; it is read as -1..1.
int readStereoXml(StereoSettings& settings, const PatchValue* values, int count, uint16_t version);
int readDistortionXml(DistortionSettings& settings, const PatchValue* values, int count, uint16_t version);
// The pairs of "FXFilter" followed by those of its "Filter"; filterVersion is
// the inner element's version.
int readFilterEffectXml(FilterEffectSettings& settings, const PatchValue* values, int count, uint16_t version,
                        uint16_t filterVersion);

// "Filter": withHead adds the filter's place in the group's chain and its
// bypass. A type outside 0..18 is written like "no filter", so that the group
// element stays complete.
bool writeFilterXml(const FilterSettings& settings, File& file, int depth, bool withHead);
int readFilterXml(FilterSettings& settings, const PatchValue* values, int count, uint16_t version, bool withHead);

// "lp1pole" ... "eq3band" for 1..18; null otherwise.
const char* filterTypeName(int type);

// The inserts that groups and instruments both carry, in the order both
// write them.
template <class Owner>
void writeSharedInsertsXml(const Owner& owner, File& file, int depth)
{
    writeCompressorXml(owner.compressor, file, depth);
    writeInverterXml(owner.inverter, file, depth);
    writeLoFiXml(owner.lofi, file, depth);
    writeShaperXml(owner.shaper, file, depth);
    writeStereoXml(owner.stereo, file, depth);
}
