// LM4 kit scripts of any content: the reader answers a status, every pad it
// yields is in range, and the import builds a slot from them.
#include "Engine/Import/Lm4/Lm4Import.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "ImportFuzzing.h"
#include "SampleFuzzing.h"
#include "gp/LocationPath.h"
#include "platform/UserMessages.h"

#include <cstdlib>

namespace {


// Aborts by hand instead of through assert, so a pad out of range stops the run even where NDEBUG
// is defined.
void checkLm4(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    platform::ScriptedUserMessages quiet;
    const char* text = reinterpret_cast<const char*>(data);
    Lm4Script script;
    // Pads are looked at only after Ok. Any other status is a valid answer, and the text still
    // goes to the import below.
    if (parseLm4Script(text, size, script) == Lm4ParseStatus::Ok) {
        for (const Lm4Pad& p : script.pads) {
            // The root key need not lie between the low and high key: root 60 with both ends at 36
            // passes.
            checkLm4(p.rootKey >= 0 && p.rootKey <= 127 && p.lowKey <= p.highKey && p.highKey <= 127 && p.lowKey >= 0);
            checkLm4(p.lowVelocity >= 1 && p.lowVelocity <= p.highVelocity && p.highVelocity <= 127);
            checkLm4(p.voiceGroup >= 0 && p.voiceGroup <= kMaxLm4VoiceGroup);
            checkLm4(p.voicesAllowed >= 1 && p.voicesAllowed <= kMaxLm4Voices);
        }
    }
    Multi multi;
    FixedSampleLoader loader;
    Lm4ImportContext context{multi, 0, nullptr, loader};
    LocationPath location;
    location.parseNative("/kits/kit.txt", kStyleNative);
    // Parses the same text again, whatever the status was above.
    importLm4Script(context, text, size, location);
    return 0;
}
