/*
 * Stores a zone's loops as XML and reads a single loop back from name and value pairs. Writing
 * skips inactive loops but keeps the index of the others, so a loop returns to its own place.
 * Reading first sets a default mode, then applies the pairs in order, and finally forces the
 * numbers into ranges that playback can use.
 */
#include "Engine/Patch/LoopXml.h"

#include "gp/CLocale.h"
#include "gp/File.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Returns whether there was an active loop to write. loops must point to kZoneLoops records, as
// all of them are examined.
bool writeLoopsXml(const LoopRecord* loops, File& file, int depth)
{
    bool any = false;
    for (int i = 0; i < kZoneLoops; ++i)
        any = any || loops[i].isActive();
    // With no active loop, a single empty element is written.
    if (!any) {
        writeFormattedLine(file, depth, "<Loops/>");
        return false;
    }
    writeFormattedLine(file, depth, "<Loops>");
    for (int i = 0; i < kZoneLoops; ++i) {
        const LoopRecord& loop = loops[i];
        // With loops 0 and 2 active, the file holds index 0 and 2.
        if (!loop.isActive())
            continue;
        // Both numbers are printed in hexadecimal, so 0x60 gives version "0.60".
        writeFormattedLine(file, depth + 1, "<Loop index=\"%d\" version=\"%x.%x\">", i, 0, 0x60);
        writeFormattedLine(file, depth + 2, "<V name=\"%s\" value=\"%d\"/>", "loopStart", loop.loopStart);
        writeFormattedLine(file, depth + 2, "<V name=\"%s\" value=\"%d\"/>", "loopLength", loop.loopLength);
        writeFormattedLine(file, depth + 2, "<V name=\"%s\" value=\"%d\"/>", "loopCount", loop.loopCount);
        // A mode that is active but has no name is stored as until_end.
        const char* mode = loopModeName(loop.mode);
        writeFormattedLine(file, depth + 2, "<V name=\"%s\" value=\"%s\"/>", "mode", mode ? mode : "until_end");
        writeFormattedLine(file, depth + 2, "<V name=\"%s\" value=\"%s\"/>", "alternatingLoop",
                           loop.alternatingLoop ? "yes" : "no");
        writeFormattedLine(file, depth + 2, "<V name=\"%s\" value=\"%.23g\"/>", "loopTuning",
                           static_cast<double>(loop.loopTuning));
        writeFormattedLine(file, depth + 2, "<V name=\"%s\" value=\"%d\"/>", "xfadeLength", loop.xfadeLength);
        writeFormattedLine(file, depth + 1, "</Loop>");
    }
    writeFormattedLine(file, depth, "</Loops>");
    return true;
}

// Fields the pairs do not name keep what the record held before, apart from the mode and crossfade
// set at the start. The limits at the end apply to those older values as well.
int readLoopXml(LoopRecord& loop, const PatchValue* values, int count)
{
    // Set even when there are no pairs, and it also remains when the mode word is unknown.
    loop.mode = kLoopUntilEnd;
    // An element with values but no "xfadeLength" means no crossfade, not the record's previous
    // one.
    if (count > 0)
        loop.xfadeLength = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = values[i].name ? values[i].name : "";
        const char* value = values[i].value ? values[i].value : "";
        if (std::strcmp(name, "loopStart") == 0)
            loop.loopStart = parseInt(value);
        else if (std::strcmp(name, "loopLength") == 0)
            loop.loopLength = parseInt(value);
        else if (std::strcmp(name, "loopCount") == 0)
            loop.loopCount = parseInt(value);
        else if (std::strcmp(name, "xfadeLength") == 0)
            loop.xfadeLength = parseInt(value);
        else if (std::strcmp(name, "alternatingLoop") == 0)
            loop.alternatingLoop = std::strcmp(value, "yes") == 0;
        else if (std::strcmp(name, "loopTuning") == 0)
            loop.loopTuning = static_cast<float>(parseDouble(value));
        else if (std::strcmp(name, "mode") == 0) {
            // The comparison is case-sensitive, and an unknown word changes nothing.
            if (std::strcmp(value, "until_end") == 0)
                loop.mode = kLoopUntilEnd;
            else if (std::strcmp(value, "until_release") == 0)
                loop.mode = kLoopUntilRelease;
            else if (std::strcmp(value, "oneshot") == 0)
                loop.mode = kLoopOneShot;
        }
    }
    // The render trusts these; a patch must not hand it a loop before the
    // sample's start or a loop that never advances.
    loop.loopStart = std::max(loop.loopStart, 0);
    loop.loopLength = std::max(loop.loopLength, 0);
    loop.loopCount = std::max(loop.loopCount, 0);
    // The negated comparison catches NaN along with zero and negative tunings, and the second test
    // catches infinity.
    if (!(loop.loopTuning > 0.0f) || !std::isfinite(loop.loopTuning))
        loop.loopTuning = 1.0f;
    // The crossfade may not exceed the stretch before the loop: a start of 100 cuts 250 to 100.
    // This must follow the correction of loopStart, because std::clamp needs an upper bound no
    // lower than 0.
    loop.xfadeLength = std::clamp(loop.xfadeLength, 0, loop.loopStart);
    return 0;
}
