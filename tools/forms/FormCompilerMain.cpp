// gwFormCompiler SOURCE OUTPUT ID: compiles a readable form source into the
// bytes of its FRM resource. The source's "form" line must give ID, the id
// the build embeds the output under.
#include "FormBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: gwFormCompiler SOURCE OUTPUT ID\n");
        return 2;
    }
    const char* sourcePath = argv[1];
    std::ifstream in(sourcePath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", sourcePath);
        return 1;
    }
    std::string text;
    // One byte past the limit, so that a larger source is refused.
    text.resize(formsource::kMaxSourceBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));

    std::vector<uint8_t> frm;
    int32_t frmId = 0;
    formsource::SourceError error;
    if (!formsource::compileFormSource(text, frm, frmId, error)) {
        if (error.line > 0)
            std::fprintf(stderr, "%s:%d: %s\n", sourcePath, error.line, error.message.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", sourcePath, error.message.c_str());
        return 1;
    }
    if (std::to_string(frmId) != argv[3]) {
        std::fprintf(stderr, "%s: the source is form %d, the build expects form %s\n", sourcePath, int(frmId), argv[3]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(frm.data()), static_cast<std::streamsize>(frm.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
