// Reads untrusted bytes as a HALion program file and converts every sample
// record's sound settings into a group, as the import does.
#include "Engine/Import/HalionFile.h"
#include "Engine/Import/HalionImport.h"
#include "Engine/Import/HalionSound.h"
#include "Engine/Model/Group.h"
#include "Engine/Samples/LoopRecord.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HalionProgram program;
    if (!readHalionProgram(data, size, program))
        return 0;
    for (const HalionSampleRecord& record : program.samples) {
        Group group;
        applyHalionSoundSettings(group, record.parameters);
        LoopRecord loop1, loop2;
        convertHalionLoops(record.parameters, loop1, loop2);
    }
    return 0;
}
