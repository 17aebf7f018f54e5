#include "Engine/Patch/Xml/LoopXml.h"

#include "Engine/Patch/PatchFields.h"
#include "gp/CLocale.h"
#include "gp/File.h"

#include <algorithm>
#include <cmath>

namespace {

// Loop modes by their value; the gaps have no name.
const char* const kLoopModeWords[] = {nullptr, "oneshot", nullptr, "until_end", "until_release"};

using LoopField = PatchField<LoopRecord>;

// A mode that is active but has no name is stored as until_end.
const LoopField kLoopFields[] = {
    LoopField::plain("loopStart", &LoopRecord::loopStart),
    LoopField::plain("loopLength", &LoopRecord::loopLength),
    LoopField::plain("loopCount", &LoopRecord::loopCount),
    LoopField::word("mode", &LoopRecord::mode, kLoopModeWords, kLoopUntilEnd),
    LoopField::flag("alternatingLoop", &LoopRecord::alternatingLoop),
    LoopField::plain("loopTuning", &LoopRecord::loopTuning),
    LoopField::plain("xfadeLength", &LoopRecord::xfadeLength),
};

} // namespace

bool writeLoopsXml(const LoopRecord* loops, File& file, int depth)
{
    bool any = false;
    for (int i = 0; i < kZoneLoops; ++i)
        any = any || loops[i].isActive();
    if (!any) {
        writeTag(file, depth, "<Loops/>");
        return false;
    }
    writeTag(file, depth, "<Loops>");
    for (int i = 0; i < kZoneLoops; ++i) {
        const LoopRecord& loop = loops[i];
        if (!loop.isActive())
            continue;
        writeFormattedLine(file, depth + 1, "<Loop index=\"%d\" version=\"%x.%x\">", i, 0, 0x60);
        writePatchFields<LoopRecord>(file, depth + 2, loop, kLoopFields);
        writeCloseTag(file, depth + 1, "Loop");
    }
    writeTag(file, depth, "</Loops>");
    return true;
}

int readLoopXml(LoopRecord& loop, const PatchValue* values, int count)
{
    loop.mode = kLoopUntilEnd;
    if (count > 0)
        loop.xfadeLength = 0;
    readPatchFields<LoopRecord>(values, count, loop, kLoopFields);
    // The render trusts these; a patch must not hand it a loop before the
    // sample's start or a loop that never advances.
    loop.loopStart = std::max(loop.loopStart, 0);
    loop.loopLength = std::max(loop.loopLength, 0);
    loop.loopCount = std::max(loop.loopCount, 0);
    if (!(loop.loopTuning > 0.0f) || !std::isfinite(loop.loopTuning))
        loop.loopTuning = 1.0f;
    loop.xfadeLength = std::clamp(loop.xfadeLength, 0, loop.loopStart);
    return 0;
}
