#pragma once

#include <cstdint>
#include <vector>

class LocationPath;
class Sample;

// One slice record of the REX information an AIFF file can carry: two values
// passed through for the zone code, and the frame where the slice starts.
struct RexSliceItem {
    int32_t first;
    int32_t second;
    int32_t position;
};

// Appends the slices of the "APPL" chunk with signature "REX " of the AIFF
// file at path, in frames of the sample, ending with one at its frame count.
// 0 when the chunk was read; -1 when the file cannot be opened, is no AIFF
// form, has no such chunk or its body cannot be read whole.
int readRexInfoFromAiff(const Sample& sample, std::vector<RexSliceItem>& items, const LocationPath& path);
