/*
 * Gives a zone the methods that write its patch element and read the element's parts back into it.
 * Writer and reader each spell out the value names, so the two lists have to be kept in step. The
 * sample part is read in one pass that hands each location to the loader as it is met and sets
 * slice entries aside; these are applied afterwards, because they need both their total and the
 * loaded sample. Each reader works on a flat list of name and value pairs and changes the zone
 * directly.
 */
#include "Engine/Model/Zone.h"

#include "Engine/Patch/LoopXml.h"
#include "Engine/Patch/PatchText.h"
#include "Engine/Samples/Sample.h"
#include "gp/CLocale.h"
#include "gp/File.h"
#include "gp/LocationPath.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

// The "QwSS_Zone" element.

namespace {

// The location as the element stores it.
LocationPath storedLocation(const Sample* sample, int pathMode, const LocationPath& base)
{
    // An empty location stands for "no sample"; writeXml still stores it as a value, so the
    // "Sample" element keeps its shape.
    if (!sample)
        return LocationPath();
    const LocationPath& location = sample->path;
    // AKAI locations skip both rewriting cases, whatever the caller asked for. Only the local copy
    // of the mode changes.
    if (location.locationClass() == kClassAkai)
        pathMode = kZonePathAsStored;
    switch (pathMode) {
    // makeRelativeTo alters the object it is called on, hence the copy: the sample must keep its
    // own path.
    case kZonePathRelative: {
        LocationPath relative = location;
        relative.makeRelativeTo(base);
        return relative;
    }
    // The sample's own folders are dropped: "Loops/Beat.wav" with the base "Export" is stored as
    // "Export/Beat.wav".
    case kZonePathInFolder: {
        LocationPath inFolder = base;
        inFolder.append(location.fileName());
        return inFolder;
    }
    // Takes any mode value not named above, besides the as-stored one.
    default:
        return location;
    }
}

// Holds a slice value between parsing and use. Entries are kept back because the marker table is
// sized by how many there are.
struct SliceEntry {
    int32_t index;
    int32_t position;
    int32_t flags;
};

// "slice_%04d" with "%d %d": the position is the run of digits at the start
// (no sign), the flags the number after the one character that follows it.
bool parseSliceEntry(const PatchPair& p, SliceEntry& entry)
{
    // The 6 is the length of "slice_" and appears again as the offset of the number below; all
    // three change together. On a mismatch the entry is left as it was.
    if (std::strncmp(p.name(), "slice_", 6) != 0)
        return false;
    entry.index = parseInt(p.name() + 6);
    const char* text = p.text();
    int64_t position = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        // Checked before each digit: the last value that may still grow is below INT32_MAX, and
        // ten times that plus 9 fits easily in 64 bits. Digits beyond it are consumed without
        // effect.
        if (position < INT32_MAX)
            position = position * 10 + (*text - '0');
        ++text;
    }
    entry.position = static_cast<int32_t>(position < INT32_MAX ? position : INT32_MAX);
    // text now stands on the character after the digits. For "480 1" that is the space, so parsing
    // resumes at "1"; at the end of the text the flags are 0, and nothing is read past the
    // terminator.
    entry.flags = *text ? parseInt(text + 1) : 0;
    return true;
}

} // namespace

bool Zone::writeXml(File& file, int index, int depth, int pathMode, const LocationPath& baseDirectory) const
{
    const uint16_t v = kPatchVersion060;
    // The version is split into its two bytes, each printed in hex: 0x0203 would read "2.3".
    writeFormattedLine(file, depth, "<QwSS_Zone index=\"%d\" groupIdx=\"%d\" version=\"%x.%x\">", index, groupIdx,
                       v >> 8, v & 0xFF);
    const int d = depth + 1;
    writeTag(file, d, "<Parameters>");
    // Each name from here to the end of the parameters has its counterpart in readParameterXml. A
    // name changed on one side only would no longer be recognised when the patch is read.
    writeIntValue(file, d + 1, "sampleStart", sampleStart);
    writeIntValue(file, d + 1, "sampleEnd", sampleEnd);
    writeIntValue(file, d + 1, "lowVelocity", lowVelocity);
    writeIntValue(file, d + 1, "highVelocity", highVelocity);
    writeIntValue(file, d + 1, "lowKey", lowKey);
    writeIntValue(file, d + 1, "highKey", highKey);
    writeIntValue(file, d + 1, "fadeLowVelo", fadeLowVelo);
    writeIntValue(file, d + 1, "fadeHighVelo", fadeHighVelo);
    writeIntValue(file, d + 1, "fadeLowKey", fadeLowKey);
    writeIntValue(file, d + 1, "fadeHighKey", fadeHighKey);
    writeIntValue(file, d + 1, "rootKey", rootKey);
    writeFloatValue(file, d + 1, "zoneVolume", zoneVolume);
    writeFloatValue(file, d + 1, "zonePan", zonePan);
    writeFloatValue(file, d + 1, "zoneTune", zoneTune);
    writeFloatValue(file, d + 1, "slicerSens", slicerSens);
    writeIntValue(file, d + 1, "sourceZoneIdx", sourceZoneIdx);
    writeIntValue(file, d + 1, "sourceZoneSliceIdx", sourceZoneSliceIdx);
    writeIntValue(file, d + 1, "expandedSliceKey", expandedSliceKey);
    writeFloatValue(file, d + 1, "origTempo", origTempo);
    // Any nonzero value is stored as a set flag, so the exact number is not preserved.
    writeFlagValue(file, d + 1, "mRetriggerInfo.active", mRetriggerInfo.active != 0);
    writeIntValue(file, d + 1, "mRetriggerInfo.clockCount", mRetriggerInfo.clockCount);
    writeIntValue(file, d + 1, "mRetriggerInfo.lengthMode", mRetriggerInfo.lengthMode);
    writeIntValue(file, d + 1, "mRetriggerInfo.bars", mRetriggerInfo.bars);
    writeIntValue(file, d + 1, "mRetriggerInfo.beats", mRetriggerInfo.beats);
    writeIntValue(file, d + 1, "mRetriggerInfo.signNominator", mRetriggerInfo.signNominator);
    writeIntValue(file, d + 1, "mRetriggerInfo.signDenominator", mRetriggerInfo.signDenominator);
    writeTag(file, d, "</Parameters>");

    writeLoopsXml(loops, file, d);

    writeTag(file, d, "<Sample>");
    // The location is built once and serves both forms below, so the path mode applies to the
    // plain form too.
    const LocationPath location = storedLocation(sample, pathMode, baseDirectory);
    const String encoded = location.encode();
    if (!encoded.isNull()) {
        writeEscapedValue(file, d + 1, "file_ex", encoded.c_str());
    } else {
        // Names too long for the encoded form still travel as a plain
        // location, which the reader takes as well.
        writeEscapedValue(file, d + 1, "file", location.toNativeText().c_str());
    }
    // Markers are numbered from 0 without gaps, which lets the reader take the number of entries
    // as the table size.
    if (sliceMarkers.hasData()) {
        const int32_t n = sliceMarkers.count();
        for (int32_t i = 0; i < n; ++i)
            writeFormattedLine(file, d + 1, "<V name=\"slice_%04d\" value=\"%d %d\"/>", i, sliceMarkers.position(i),
                               sliceMarkers.flags(i));
    }
    writeTag(file, d, "</Sample>");
    writeCloseTag(file, depth, "QwSS_Zone");
    return true;
}

int Zone::readParameterXml(const PatchValue* values, int count, uint16_t)
{
    // Cleared first so that a list lacking either value yields the whole sample, not the region
    // the zone had before.
    sampleStart = 0;
    sampleEnd = 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // The chain ends at the first reader that accepts the name, so a pair counts once at most
        // and later readers are not tried. Each value goes through the reader for its member's
        // type.
        recognised += p.readInt("sampleStart", sampleStart) || p.readInt("sampleEnd", sampleEnd)
            || p.readByte("lowVelocity", lowVelocity) || p.readByte("highVelocity", highVelocity)
            || p.readByte("lowKey", lowKey) || p.readByte("highKey", highKey)
            || p.readByte("fadeLowVelo", fadeLowVelo) || p.readByte("fadeHighVelo", fadeHighVelo)
            || p.readByte("fadeLowKey", fadeLowKey) || p.readByte("fadeHighKey", fadeHighKey)
            || p.readByte("rootKey", rootKey) || p.readFloat("zoneVolume", zoneVolume)
            || p.readFloat("zonePan", zonePan) || p.readFloat("zoneTune", zoneTune)
            || p.readFloat("slicerSens", slicerSens) || p.readIndexOrNone("sourceZoneIdx", sourceZoneIdx, kMaxZones)
            || p.readClampedInt("sourceZoneSliceIdx", sourceZoneSliceIdx, -1, INT32_MAX)
            || p.readInt("expandedSliceKey", expandedSliceKey) || p.readFloat("origTempo", origTempo)
            || p.readFlag("mRetriggerInfo.active", mRetriggerInfo.active)
            || p.readInt("mRetriggerInfo.clockCount", mRetriggerInfo.clockCount)
            || p.readInt("mRetriggerInfo.lengthMode", mRetriggerInfo.lengthMode)
            || p.readInt("mRetriggerInfo.bars", mRetriggerInfo.bars)
            || p.readInt("mRetriggerInfo.beats", mRetriggerInfo.beats)
            || p.readInt("mRetriggerInfo.signNominator", mRetriggerInfo.signNominator)
            || p.readInt("mRetriggerInfo.signDenominator", mRetriggerInfo.signDenominator);
    }
    // The render trusts the region's signs; the distance to the sample's end
    // is kept once the sample is known.
    if (sampleStart < 0)
        sampleStart = 0;
    // The end counts back from the sample's last frames, so valid values are 0 or negative, such
    // as -250.
    if (sampleEnd > 0)
        sampleEnd = 0;
    // Placed last so that it sees the region after its signs have been corrected.
    extendGroupTimeRanges(true, false, false);
    return recognised;
}

int Zone::readSampleXml(const PatchValue* values, int count, uint16_t, const LocationPath& patchFolder, int byteOrder,
                        ZoneSampleLoader& loader)
{
    // Stays 1 if the list names no location, which tells that apart from a finished load (0).
    int result = 1;
    std::vector<SliceEntry> slices;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        SliceEntry entry{};
        // Slice values are recognised first and skip the location handling.
        if (parseSliceEntry(p, entry)) {
            slices.push_back(entry);
            continue;
        }
        const bool plain = p.is("file");
        if (!plain && !p.is("file_ex"))
            continue;
        LocationPath location;
        if (plain)
            location.setFromText(p.text(), byteOrder == 1 ? kStyleColon : kStyleNative);
        else
            location.decode(p.text());
        // The patch folder is put in front, and normalize runs on the joined result: "Beat.wav" in
        // the folder "Songs" becomes "Songs/Beat.wav".
        if (!location.isAbsolute()) {
            LocationPath full = patchFolder;
            full.append(location);
            location = full;
        }
        location.normalize();
        result = loader.loadZoneSample(*this, location);
        // Ends the whole pass, so values further down the list, slice entries included, are not
        // looked at. After a 0 the pass goes on.
        if (result != 0)
            break;
    }
    // The markers are left as they are if there were no entries or the zone has no sample.
    if (!slices.empty() && sample) {
        const int32_t n = static_cast<int32_t>(slices.size());
        if (sliceMarkers.resize(n, sample->frameCount)) {
            // A ratio that is zero, negative, infinite or not a number is replaced by 1.0, which
            // keeps the division below defined.
            const double scale = sample->loadRatio > 0.0 && std::isfinite(sample->loadRatio) ? sample->loadRatio : 1.0;
            for (const SliceEntry& s : slices) {
                // With n = 4 only the numbers 0 to 3 are accepted, which keeps every access inside
                // the resized table.
                if (s.index < 0 || s.index >= n)
                    continue;
                const double position = std::trunc(s.position / scale + 0.5);
                // The comparison comes before the cast, as converting a double beyond the int32
                // range is undefined.
                sliceMarkers.setPosition(s.index, position < INT32_MAX ? static_cast<int32_t>(position) : INT32_MAX);
                sliceMarkers.setFlags(s.index, s.flags);
            }
        }
    }
    return result;
}

int Zone::readLoopXml(int index, const PatchValue* values, int count, uint16_t)
{
    if (index < 0 || index >= kZoneLoops)
        return 0;
    // The leading :: is required: inside the class the plain name finds this member and hides the
    // free function.
    return ::readLoopXml(loops[index], values, count);
}
