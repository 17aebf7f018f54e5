/*
 * Builds the script as one string: a header line, a line for each pad in the order given, and an
 * optional closing line.
 */
#include "support/Lm4Writer.h"

std::string lm4Script(const std::string& kitName, const std::string& sampleFolder, const std::vector<Lm4TestPad>& pads,
                      bool terminated)
{
    std::string text = "vst samples," + kitName + "," + sampleFolder + ",1,\r\n";
    int index = 0;
    for (const Lm4TestPad& p : pads) {
        const auto n = [](int v) { return std::to_string(v) + ","; };
        text += n(index++) + n(0) + n(0) + n(p.rootKey) + "pad," + p.sample + "," + n(p.lowVelocity)
              + n(p.highVelocity) + n(p.lowKey) + n(p.highKey) + n(0) + n(0) + n(p.voiceGroup) + n(p.voices) + "\r\n";
    }
    // With terminated false the text simply ends after the last pad's line.
    if (terminated)
        text += "-1,\r\n";
    return text;
}
