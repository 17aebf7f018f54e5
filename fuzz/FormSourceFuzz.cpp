// Reads arbitrary bytes as a readable form source and compiles it: parse,
// build the controls, write the FRM resource and read it back.
#include "FormBuilder.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), data ? size : 0);
    std::vector<uint8_t> frm;
    int32_t frmId = 0;
    formsource::SourceError error;
    const bool compiled = formsource::compileFormSource(text, frm, frmId, error);
    // A refusal always says why; a success always gives a form resource.
    if (compiled ? (frm.empty() || frmId < 1) : error.message.empty())
        std::abort();
    return 0;
}
