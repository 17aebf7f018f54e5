#pragma once

#include "Engine/Model/PatchValue.h"
#include "gp/LocationPath.h"

#include <cstdint>
#include <vector>

class File;
class Zone;

// How a zone element stores its sample's location.
enum ZonePathMode : int {
    kZonePathAsStored = 0,
    kZonePathRelative = 1, // relative to the base folder where the roots allow it
    kZonePathInFolder = 2, // the base folder and the sample's file name
};

// The patch loader's part in reading a zone's "Sample" element: it finds and
// loads the sample a location names.
class ZoneSampleLoader {
public:
    virtual ~ZoneSampleLoader() = default;
    // 0 when the zone has its sample; any other result ends the element
    // (4: the user stopped the load).
    virtual int loadZoneSample(Zone& zone, const LocationPath& location) = 0;
    // A new patch begins; relative locations and searches start from its
    // folder (empty for patches from memory).
    virtual void beginPatch(const LocationPath& patchFolder) { (void)patchFolder; }
    // The samples the patch's zones name (relative ones from its folder),
    // told after beginPatch and before the first is loaded: a file found
    // for a missing one is given to the sample it is most like, whatever
    // the order of the zones.
    virtual void expectSamples(const std::vector<LocationPath>& locations) { (void)locations; }
    // Whether the expected samples make a difference to this loader; a
    // patch reader reads its text ahead for them only then.
    virtual bool wantsExpectedSamples() const { return false; }
};

// The "QwSS_Zone" element: parameters, loops, and the sample's location (in
// the encoded form; AKAI locations always as stored) with the slice markers.
// Always true.
bool writeXml(const Zone& zone, File& file, int index, int depth, int pathMode, const LocationPath& baseDirectory);
// The zone's "Parameters": the played region starts from the whole sample,
// and a start below 0 or an end above 0 is read as 0. Zone indices outside
// the table read as -1.
int readParameterXml(Zone& zone, const PatchValue* values, int count, uint16_t version);
// The zone's "Sample" element: each "file" or "file_ex" location (a relative
// one taken from patchFolder; "file" in the colon style when byteOrder is 1)
// goes to the loader, then the slice entries become the markers (entries
// numbered beyond their count are dropped). Answers 1 when no location was
// named, else the loader's result. The caller then marks the region bounds
// and validates the loops.
int readSampleXml(Zone& zone, const PatchValue* values, int count, uint16_t version, const LocationPath& patchFolder,
                  int byteOrder, ZoneSampleLoader& loader);
// The locations a "Sample" element's values name, as readSampleXml hands
// them to the loader.
std::vector<LocationPath> sampleXmlLocations(const PatchValue* values, int count, const LocationPath& patchFolder,
                                             int byteOrder);
// One "Loop" element into loop index; nothing for an index outside 0..7.
int readLoopXml(Zone& zone, int index, const PatchValue* values, int count, uint16_t version);
