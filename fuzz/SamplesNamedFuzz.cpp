// Reads untrusted bytes as a file beside a patch whose stand-ins a save may
// remove: what it names as samples, read without loading any. The first
// byte chooses a drum kit's text or a patch file, and for a patch whether
// the rest is plain text that the harness wraps in a good header and
// deflates (instrument or multi) or the file's bytes as they are. A reading
// is the same every time; a file read whole names only full locations; a
// file too short for a header and no kit names none.
#include "Engine/Patch/PatchHeader.h"
#include "Engine/Patch/PatchLoader.h"
#include "gp/LocationPath.h"

#include "FuzzScratch.h"
#include "PatchFuzzing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t steer = data[0];
    const bool kit = (steer & 1) != 0;
    const PatchFileKind kind = (steer & 4) ? PatchFileKind::Multi : PatchFileKind::Instrument;
    const std::string bytes = !kit && (steer & 2) ? wrappedPatchText(kind, data + 1, size - 1)
                                                  : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = fuzzing::scratchFolder() + (kit ? "/Beside.kit" : "/Beside.qzi");
    fuzzing::writeScratchFile(path, bytes.data(), bytes.size());
    LocationPath file;
    file.parseNative(path.c_str(), kStyleNative);

    const SamplesNamed first = samplesNamedByFile(file);
    const SamplesNamed again = samplesNamedByFile(file);
    if (first.kind != again.kind || first.locations.size() != again.locations.size())
        std::abort();
    for (size_t i = 0; i < first.locations.size(); ++i)
        if (!first.locations[i].equals(again.locations[i], true))
            std::abort();
    if (first.kind == SamplesNamed::Kind::Read)
        for (const LocationPath& location : first.locations)
            if (!location.isAbsolute())
                std::abort();
    if (!kit && bytes.size() < PatchHeader::kSize
        && (first.kind != SamplesNamed::Kind::NotAPatch || !first.locations.empty()))
        std::abort();
    return 0;
}
