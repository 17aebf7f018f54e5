/*
 * Saves the settings of one module, of an instrument or of one of its groups, as a preset file.
 * The module is first rendered as XML into memory, and no text, or a writer that returns false,
 * ends the save before the destination is opened. Otherwise the file gets a binary header carrying
 * the module kind, then the XML wrapped in a root element. Failures come back as a message in the
 * result, and ok is set only after a successful close.
 */
#include "Engine/Patch/ModulePreset.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Patch/Xml/EffectXml.h"
#include "Engine/Patch/Xml/GroupSettingsXml.h"
#include "Engine/Patch/Xml/ModulatorXml.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Patch/PatchText.h"
#include "gp/CompressedFile.h"

#include <cctype>
#include <string>

namespace {

constexpr TypeCode kPresetTypeCode = makeTypeCode("QwKP");

// Keeps the text, so that an empty module can be refused before any file
// is touched.
class TextFile : public File {
public:
    // A count of zero or less adds nothing, as a negative one would turn into a huge size_t.
    int write(const void* buffer, int count) override
    {
        if (count > 0)
            text.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count;
    }
    std::string text;
};

// Returns false both when no module fits and when the module's own writer reports false; the
// caller tells the two apart by whether file received any text. A null group selects the
// instrument's own module.
bool writeModule(Instrument& in, Group* group, int module, int kind, File& file, int depth)
{
    const bool hasGroup = group != nullptr;
    switch (kind) {
    case kPresetCompressor:
        return writeCompressorXml(hasGroup ? group->compressor : in.compressor, file, depth);
    case kPresetInverter:
        return writeInverterXml(hasGroup ? group->inverter : in.inverter, file, depth);
    case kPresetLoFi:
        return writeLoFiXml(hasGroup ? group->lofi : in.lofi, file, depth);
    case kPresetShaper:
        return writeShaperXml(hasGroup ? group->shaper : in.shaper, file, depth);
    case kPresetStereo:
        return writeStereoXml(hasGroup ? group->stereo : in.stereo, file, depth);
    case kPresetDistortion:
        return writeDistortionXml(hasGroup ? group->distortion : in.distortion, file, depth);
    case kPresetDelay:
        // The delay to the reverb are taken from the instrument even when a group is given.
        return writeDelayXml(in.delay, file, depth);
    case kPresetChorus:
        return writeChorusXml(in.chorus, file, depth);
    case kPresetFlanger:
        return writeFlangerXml(in.flanger, file, depth);
    case kPresetPhaser:
        return writePhaserXml(in.phaser, file, depth);
    case kPresetReverb:
        return writeReverbXml(in.reverb, file, depth);
    case kPresetGrain:
        return hasGroup && writeGrainXml(group->grain, file, depth);
    case kPresetFilter:
        return hasGroup ? writeFilterXml(group->filter, file, depth, true) : writeFilterEffectXml(in.filterFx, file, depth);
    case kPresetModTable:
        return hasGroup && module >= 0 && module < kNumExternalModulators
            && writeModTableXml(group->externalModulators[module], file, depth);
    default:
        // The modulator kinds share this path and module alone picks the array entry: kind 17 with
        // module 2 writes internalModulators[2].
        if (kind >= kPresetFirstModulator && kind <= kPresetLastModulator && hasGroup && module >= 0
            && module < kNumInternalModulators)
            return writeXml(group->internalModulators[module], file, module, depth);
        return false;
    }
}

} // namespace

LocationPath modulePresetLocation(const LocationPath& location)
{
    std::string extension = location.extension().c_str();
    // toupper is undefined for negative char values, hence the step through unsigned char.
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension == "QZP")
        return location;
    // "Lead.v2" arrives here with the extension "V2" and becomes "Lead.v2.qzp".
    const std::string text = std::string(location.toNativeText().c_str()) + ".qzp";
    LocationPath withExtension;
    withExtension.parseNative(text.c_str(), kStyleNative);
    return withExtension;
}

PatchSaveResult saveModulePreset(Instrument& instrument, int group, int module, int kind,
                                 const LocationPath& location)
{
    PatchSaveResult result;
    Group* target = group >= 0 ? instrument.group(group) : nullptr;
    // Must stop here, because a null target would make writeModule save the instrument's own
    // module instead.
    if (group >= 0 && !target) {
        result.error = "The group does not exist.";
        return result;
    }
    TextFile text;
    text.setIndentWidth(File::kDefaultIndentWidth);
    // Depth 1 nests the module in the root element, which is written at depth 0 below.
    const bool written = writeModule(instrument, target, module, kind, text, 1);
    // Tested before written, which is false in this case too.
    if (text.text.empty()) {
        result.error = "There is no module of this kind to save here.";
        return result;
    }
    // An effect that is off is written in its empty form, which a load
    // passes over: such a preset would keep none of the settings shown.
    if (!written) {
        result.error = "The module is switched off, so there are no settings to save.";
        return result;
    }
    const LocationPath presetFile = modulePresetLocation(location);
    // Asked before the open, which can create the file and so would hide whether one was there.
    const bool hadPrevious = fileExistsAt(presetFile);
    CompressedFile file;
    if (file.open(presetFile, true, true, false, kPresetTypeCode) != kFileOk) {
        result.error = withSystemReason("The file could not be created", static_cast<int>(file.lastError()));
        return result;
    }
    const PatchHeader header = makePatchHeader(PatchFileKind::Preset, static_cast<uint16_t>(kind), 0);
    unsigned char bytes[PatchHeader::kSize];
    header.encode(bytes);
    bool ok = file.rawWrite(bytes, static_cast<int>(sizeof bytes)) == static_cast<int>(sizeof bytes);
    if (ok) {
        writeFormattedLine(file, 0, "<?xml version=\"1.0\"?>");
        writeFormattedLine(file, 0, "<QwSS_Preset version=\"0.0\">");
        file.write(text.text.data(), static_cast<int>(text.text.size()));
        writeFormattedLine(file, 0, "</QwSS_Preset>");
    }
    // close stands first in the condition so that it also runs after a failed header write.
    if (file.close() == 0 || !ok) {
        result.error = writeFailure(file.writeError(), hadPrevious);
        return result;
    }
    result.ok = true;
    return result;
}
