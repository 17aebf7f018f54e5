// Runs untrusted patch text through the scanner and grammar, in pieces of a
// size the first byte chooses, and checks what reaches the actions: every
// value is a terminated text and every list is as long as it says.
#include "Engine/Patch/PatchParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The strlen calls walk each text up to its terminator, so one that lacks it runs on past its
// buffer, where a memory checker can see it.
class CheckingActions : public PatchTextActions {
public:
    void beginBank(const std::string& name, uint16_t) override { touch(name); }
    void endBank() override { --depth; }
    void beginProgram(int, const std::string& name, uint16_t) override { touch(name); }
    void endProgram() override { --depth; }
    void beginGroup(int, const std::string& name, uint16_t) override { touch(name); }
    void endGroup() override { --depth; }
    void beginZone(int, int, uint16_t) override { ++depth; }
    void endZone() override { --depth; }
    void beginPreset(uint16_t) override { ++depth; }
    void endPreset() override { --depth; }
    void assignValues(const PatchElement& e) override
    {
        // An empty list may come with a null array; a negative count, or entries without an array,
        // aborts.
        if (e.count < 0 || (e.count > 0 && !e.values))
            std::abort();
        for (int i = 0; i < e.count; ++i)
            sum += std::strlen(e.values[i].name) + std::strlen(e.values[i].value);
        for (int i = 0; i < e.modTableCount; ++i)
            sum += std::strlen(e.modTable[i].name) + std::strlen(e.modTable[i].value);
        // subType is read only when subElement is set, and must then be a valid text too.
        if (e.subElement)
            sum += std::strlen(e.subElement) + std::strlen(e.subType);
    }
    void kitSlot(int, const PatchValue* attributes, int count) override
    {
        for (int i = 0; i < count; ++i)
            sum += std::strlen(attributes[i].value);
    }
    void parseError(const char*, int line) override
    {
        if (line < 1)
            std::abort();
    }
    // For the begins that carry a name; beginZone and beginPreset have none and raise depth
    // themselves.
    void touch(const std::string& text)
    {
        ++depth;
        sum += text.size();
    }

    size_t sum = 0;
    int depth = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // From 1 to 33406 bytes. It is never zero, so a read that asks for bytes gets none only at the
    // end of the text.
    const size_t piece = 1 + data[0] * 131u;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    size_t at = 0;
    CheckingActions actions;
    PatchParser parser(
        [&](char* out, size_t count) {
            // The smallest of the three keeps the copy inside both the parser's buffer and the
            // text. With a first byte of 1 and 300 bytes of text, large requests get 132, 132, 36
            // and then 0.
            const size_t n = std::min({count, piece, length - at});
            std::memcpy(out, text + at, n);
            at += n;
            return n;
        },
        actions);
    parser.parse();
    // The parser may stop before the text ends; after drain the reader must have handed out every
    // byte, or the run aborts.
    parser.drain();
    if (at != length)
        std::abort();
    return 0;
}
