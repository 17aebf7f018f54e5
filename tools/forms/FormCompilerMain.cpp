// gwFormCompiler SOURCE OUTPUT ID [SOURCE OUTPUT ID]...: compiles readable
// form sources into the bytes of their FRM resources. Each source's "form"
// line must give its ID, the id the build embeds the output under. The build
// compiles every form in one run: the sanitized compiler's start-up costs more
// than a form.
#include "FormBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Compiles one form; a failure is reported on stderr under the source's path.
bool compileForm(const char* sourcePath, const char* outputPath, const char* expectedId)
{
    std::ifstream in(sourcePath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", sourcePath);
        return false;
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
        return false;
    }
    if (std::to_string(frmId) != expectedId) {
        std::fprintf(stderr, "%s: the source is form %d, the build expects form %s\n", sourcePath, int(frmId),
                     expectedId);
        return false;
    }
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(frm.data()), static_cast<std::streamsize>(frm.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot be written\n", outputPath);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::fprintf(stderr, "usage: gwFormCompiler SOURCE OUTPUT ID [SOURCE OUTPUT ID]...\n");
        return 2;
    }
    // Every form is tried, so that one run reports every faulty source.
    bool compiled = true;
    for (int i = 1; i < argc; i += 3)
        compiled = compileForm(argv[i], argv[i + 1], argv[i + 2]) && compiled;
    return compiled ? 0 : 1;
}
