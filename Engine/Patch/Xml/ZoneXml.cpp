/*
 * Writes a zone as its patch element and fills a zone again from the value lists of the element's
 * parts. The parameters go through two field tables that the writer and the reader share, so a
 * name and its member are paired in one place. The sample part is read in two passes over the same
 * list: first the locations go to the loader, then the slice entries become markers on the sample
 * that the load left in the zone. Loops are passed on to the loop code after an index check.
 */
#include "Engine/Patch/Xml/ZoneXml.h"

#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/LoopXml.h"
#include "Engine/Patch/PatchFields.h"
#include "Engine/Samples/Sample.h"
#include "gp/CLocale.h"
#include "gp/File.h"
#include "gp/LocationPath.h"

#include <cctype>
#include <climits>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The "QwSS_Zone" element.

namespace {

// The location as the element stores it.
LocationPath storedLocation(const Sample* sample, int pathMode, const LocationPath& base)
{
    // Without a sample the location is empty, and the writer still puts one location value into
    // the "Sample" element.
    if (!sample)
        return LocationPath();
    const LocationPath& location = sample->path;
    // This has to come before the switch. pathMode is a copy, so the caller's mode is unchanged
    // for the next zone.
    if (location.locationClass() == kClassAkai)
        pathMode = kZonePathAsStored;
    switch (pathMode) {
    // The work is done on a copy, because the path itself belongs to the sample.
    case kZonePathRelative: {
        LocationPath relative = location;
        relative.makeRelativeTo(base);
        return relative;
    }
    // Only the file name survives: base "Kit" and sample "Drums/Kick.wav" give "Kit/Kick.wav".
    case kZonePathInFolder: {
        LocationPath inFolder = base;
        inFolder.append(location.fileName());
        return inFolder;
    }
    default:
        return location;
    }
}

// The names of the "Sample" element's values.
constexpr const char* kPlainLocation = "file";
constexpr const char* kEncodedLocation = "file_ex";
constexpr const char* kSlicePrefix = "slice_";
// Has to match the length of kSlicePrefix, as it limits the comparison and is also the offset at
// which the number in the name starts.
constexpr size_t kSlicePrefixLength = 6;

// One parsed slice value. The index is taken from the name unchecked; it can only be judged once
// all entries have been counted.
struct SliceEntry {
    int32_t index;
    int32_t position;
    int32_t flags;
};

// "slice_%04d" with "%d %d": the position is the run of digits at the start
// (no sign), the flags the number after the one character that follows it.
bool parseSliceEntry(const PatchPair& p, SliceEntry& entry)
{
    if (std::strncmp(p.name(), kSlicePrefix, kSlicePrefixLength) != 0)
        return false;
    entry.index = parseInt(p.name() + kSlicePrefixLength);
    const char* text = p.text();
    int64_t position = 0;
    // The sum stops growing once it has reached INT32_MAX, so it stays far inside 64 bits, but the
    // remaining digits are still skipped so that the flags are looked for behind the whole number.
    // The cast is needed because isdigit is undefined for negative char values.
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        if (position < INT32_MAX)
            position = position * 10 + (*text - '0');
        ++text;
    }
    entry.position = static_cast<int32_t>(position < INT32_MAX ? position : INT32_MAX);
    // "1200 3" stops at the space and gives position 1200 and flags 3; "1200" alone ends at the
    // terminator and gives flags 0.
    entry.flags = *text ? parseInt(text + 1) : 0;
    return true;
}

using ZoneField = PatchField<Zone>;
using RetriggerField = PatchField<RetriggerInfo>;

// A row added here is both written and read. The row order is the order of the values in the
// element.
const ZoneField kZoneFields[] = {
    ZoneField::plain("sampleStart", &Zone::sampleStart),
    ZoneField::plain("sampleEnd", &Zone::sampleEnd),
    ZoneField::plain("lowVelocity", &Zone::lowVelocity),
    ZoneField::plain("highVelocity", &Zone::highVelocity),
    ZoneField::plain("lowKey", &Zone::lowKey),
    ZoneField::plain("highKey", &Zone::highKey),
    ZoneField::plain("fadeLowVelo", &Zone::fadeLowVelo),
    ZoneField::plain("fadeHighVelo", &Zone::fadeHighVelo),
    ZoneField::plain("fadeLowKey", &Zone::fadeLowKey),
    ZoneField::plain("fadeHighKey", &Zone::fadeHighKey),
    ZoneField::plain("rootKey", &Zone::rootKey),
    ZoneField::plain("zoneVolume", &Zone::zoneVolume),
    ZoneField::plain("zonePan", &Zone::zonePan),
    ZoneField::plain("zoneTune", &Zone::zoneTune),
    ZoneField::plain("slicerSens", &Zone::slicerSens),
    ZoneField::index("sourceZoneIdx", &Zone::sourceZoneIdx, kMaxZones),
    ZoneField::clamped("sourceZoneSliceIdx", &Zone::sourceZoneSliceIdx, -1, INT32_MAX),
    ZoneField::plain("expandedSliceKey", &Zone::expandedSliceKey),
    ZoneField::plain("origTempo", &Zone::origTempo),
};

// A table of its own, since these members belong to the nested RetriggerInfo; the prefix is simply
// part of each stored name.
const RetriggerField kRetriggerFields[] = {
    RetriggerField::flag("mRetriggerInfo.active", &RetriggerInfo::active),
    RetriggerField::plain("mRetriggerInfo.clockCount", &RetriggerInfo::clockCount),
    RetriggerField::plain("mRetriggerInfo.lengthMode", &RetriggerInfo::lengthMode),
    RetriggerField::plain("mRetriggerInfo.bars", &RetriggerInfo::bars),
    RetriggerField::plain("mRetriggerInfo.beats", &RetriggerInfo::beats),
    RetriggerField::plain("mRetriggerInfo.signNominator", &RetriggerInfo::signNominator),
    RetriggerField::plain("mRetriggerInfo.signDenominator", &RetriggerInfo::signDenominator),
};

} // namespace

bool writeXml(const Zone& zone, File& file, int index, int depth, int pathMode, const LocationPath& baseDirectory)
{
    const uint16_t v = kPatchVersion060;
    // The high and low byte are printed in hex on either side of the dot, so 0x0102 would become
    // "1.2".
    writeFormattedLine(file, depth, "<QwSS_Zone index=\"%d\" groupIdx=\"%d\" version=\"%x.%x\">", index, zone.groupIdx,
                       v >> 8, v & 0xFF);
    const int d = depth + 1;
    writeTag(file, d, "<Parameters>");
    writePatchFields<Zone>(file, d + 1, zone, kZoneFields);
    writePatchFields<RetriggerInfo>(file, d + 1, zone.mRetriggerInfo, kRetriggerFields);
    writeTag(file, d, "</Parameters>");

    writeLoopsXml(zone.loops, file, d);

    writeTag(file, d, "<Sample>");
    const LocationPath location = storedLocation(zone.sample, pathMode, baseDirectory);
    const String encoded = location.encode();
    if (!encoded.isNull()) {
        writeEscapedValue(file, d + 1, kEncodedLocation, encoded.c_str());
    } else {
        // Names too long for the encoded form still travel as a plain
        // location, which the reader takes as well.
        writeEscapedValue(file, d + 1, kPlainLocation, location.toNativeText().c_str());
    }
    // Marker 7 at position 1200 with flags 3 becomes the name "slice_0007" with the value "1200
    // 3", the form parseSliceEntry takes apart.
    if (zone.sliceMarkers.hasData()) {
        const int32_t n = zone.sliceMarkers.count();
        for (int32_t i = 0; i < n; ++i)
            writeFormattedLine(file, d + 1, "<V name=\"%s%04d\" value=\"%d %d\"/>", kSlicePrefix, i, zone.sliceMarkers.position(i),
                               zone.sliceMarkers.flags(i));
    }
    writeTag(file, d, "</Sample>");
    writeCloseTag(file, depth, "QwSS_Zone");
    return true;
}

int readParameterXml(Zone& zone, const PatchValue* values, int count, uint16_t)
{
    // Only these two are reset; the tables assign other members just for the names that occur in
    // the list.
    zone.sampleStart = 0;
    zone.sampleEnd = 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // The second table is tried only if the first has no match, so a pair adds at most 1 to
        // the count.
        recognised += readPatchField<Zone>(p, zone, kZoneFields)
            || readPatchField<RetriggerInfo>(p, zone.mRetriggerInfo, kRetriggerFields);
    }
    // The render trusts the region's signs; the distance to the sample's end
    // is kept once the sample is known.
    if (zone.sampleStart < 0)
        zone.sampleStart = 0;
    // The end is stored relative to the sample's end: -100 stops 100 frames before it.
    if (zone.sampleEnd > 0)
        zone.sampleEnd = 0;
    // Called after the clamping so that it works on the corrected region.
    zone.extendGroupTimeRanges(true, false);
    return recognised;
}

std::vector<LocationPath> sampleXmlLocations(const PatchValue* values, int count, const LocationPath& patchFolder,
                                             int byteOrder)
{
    std::vector<LocationPath> locations;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        const bool plain = p.is(kPlainLocation);
        // Slice entries and unknown names are passed over here; the locations keep the order of
        // the list, duplicates included.
        if (!plain && !p.is(kEncodedLocation))
            continue;
        LocationPath location;
        if (plain)
            location.setFromText(p.text(), byteOrder == 1 ? kStyleColon : kStyleNative);
        else
            location.decode(p.text());
        // With the patch folder "Patches/Kit", "Samples/Kick.wav" becomes
        // "Patches/Kit/Samples/Kick.wav". normalize follows the join so that it sees the whole
        // location.
        if (!location.isAbsolute()) {
            LocationPath full = patchFolder;
            full.append(location);
            location = full;
        }
        location.normalize();
        locations.push_back(std::move(location));
    }
    return locations;
}

int readSampleXml(Zone& zone, const PatchValue* values, int count, uint16_t, const LocationPath& patchFolder, int byteOrder,
                  ZoneSampleLoader& loader)
{
    int result = 1;
    // A result of 0 does not end the loop: a further location is handed over as well, and the
    // answer is that of the last call made.
    for (const LocationPath& location : sampleXmlLocations(values, count, patchFolder, byteOrder)) {
        result = loader.loadZoneSample(zone, location);
        if (result != 0)
            break;
    }
    // This pass runs whatever the loader answered, so entries are gathered even after a load that
    // ended the loop.
    std::vector<SliceEntry> slices;
    for (int i = 0; i < count; ++i) {
        SliceEntry entry{};
        if (parseSliceEntry(PatchPair(values[i]), entry))
            slices.push_back(entry);
    }
    // The frame count comes from the sample, so without one the zone's markers stay untouched.
    if (!slices.empty() && zone.sample) {
        const int32_t n = static_cast<int32_t>(slices.size());
        // The writer stores the positions in the frames the zone plays (as
        // it stores the loops), so they come back unscaled: scaling them by
        // the sample's rate conversion moved them at every save. A position
        // beyond the sample ends at its last frame.
        const int32_t frames = std::max(zone.sample->frameCount, 0);
        if (zone.sliceMarkers.resize(n, frames)) {
            // Entries numbered 0, 1 and 5 give n = 3: the first two are set and 5 is dropped. If a
            // number occurs twice, the later entry wins.
            for (const SliceEntry& s : slices) {
                if (s.index < 0 || s.index >= n)
                    continue;
                // In a sample of 1000 frames a stored 1200 becomes 1000.
                zone.sliceMarkers.setPosition(s.index, static_cast<int32_t>(std::clamp<int64_t>(s.position, 0, frames)));
                zone.sliceMarkers.setFlags(s.index, s.flags);
            }
        }
    }
    return result;
}

int readLoopXml(Zone& zone, int index, const PatchValue* values, int count, uint16_t)
{
    if (index < 0 || index >= kZoneLoops)
        return 0;
    // The argument list selects the overload for a single loop, not this function.
    return ::readLoopXml(zone.loops[index], values, count);
}
