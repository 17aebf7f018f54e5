// gwFuzzCorpus <Name> <files or folders>...: runs the fuzz harness <Name>
// over files and folders of inputs, so that the seed corpora (and any crash
// reproducers added to them) run as regression tests in builds without
// libFuzzer.
#include "FuzzHarnessTable.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
using TestOneInput = int (*)(const uint8_t* data, size_t size);

int runFile(TestOneInput testOneInput, const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testOneInput(bytes.data(), bytes.size());
    return 0;
}

TestOneInput findHarness(const char* name)
{
    for (const FuzzHarness& harness : fuzzHarnesses())
    {
        if (std::strcmp(harness.name, name) == 0)
            return harness.testOneInput;
    }
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <harness> <files or folders>...\n", argv[0]);
        return 2;
    }
    const TestOneInput testOneInput = findHarness(argv[1]);
    if (!testOneInput)
    {
        std::fprintf(stderr, "no fuzz harness named %s; the harnesses are:", argv[1]);
        for (const FuzzHarness& harness : fuzzHarnesses())
            std::fprintf(stderr, " %s", harness.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    int inputs = 0;
    int failures = 0;
    // The empty input is always worth a run.
    testOneInput(nullptr, 0);
    for (int i = 2; i < argc; ++i)
    {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg))
        {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
            {
                if (entry.is_regular_file())
                {
                    failures += runFile(testOneInput, entry.path());
                    ++inputs;
                }
            }
        }
        else
        {
            failures += runFile(testOneInput, arg);
            ++inputs;
        }
    }
    std::printf("%d inputs run\n", inputs);
    return failures == 0 ? 0 : 1;
}
