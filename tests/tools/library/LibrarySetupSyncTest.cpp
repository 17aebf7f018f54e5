// gwLibrarySetup where every sync of the disk is cut short by signals: its
// saves fail with the interruption as their cause and leave their files as
// they were.
#include "LibraryToolWorld.h"

#include "tools/library/LibraryImport.h"

namespace {

// The bytes of the file at path; empty when it cannot be read.
std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in folder that a save gives its files on their way.
std::set<std::string> savesOnTheirWay(const std::string& folder)
{
    std::set<std::string> names;
    for (const std::string& name : filesIn(folder))
        if (name.find(platform::kTemporaryMark) != std::string::npos || name.find(".tmp-") != std::string::npos)
            names.insert(name);
    return names;
}

} // namespace

// An instrument replaced with --force and the settings that name the
// library: each save fails, says that the sync was interrupted, and leaves
// the old file byte for byte; the tool ends with the status of an
// instrument that could not be written. Before, each sync was made again
// without end (883,883 times in 30 s); here the syncs answer EINTR a
// million times and then went through, and the tool said it wrote them.
TEST(LibrarySetupSync, ASyncInterruptedWithoutEndFailsEachSaveAndLeavesItsFile)
{
    LibraryWorld world;
    const std::string bank = world.file("Tones.sf2");
    writeBytes(bank, threePresetBank());
    const std::string mine = world.file("Mine");
    const std::vector<std::string> import = {"--import", bank, "--preset", "Sine Piano", "--library", mine};
    ToolRun run = world.run(import);
    ASSERT_EQ(run.status, kImportDone) << run.output;
    // Settings that name no library, so that the tool names this one.
    world.storeSetting("ContentDir", "");
    const std::string instrument = mine + "/Instruments/Tones/Sine Piano.qzi";
    const std::string instrumentBefore = bytesOf(instrument);
    const std::string settingsBefore = bytesOf(world.settingsFile());
    ASSERT_FALSE(instrumentBefore.empty());
    ASSERT_FALSE(settingsBefore.empty());

    auto environment = world.environment();
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The sanitizer's runtime is not the first library then.
    environment.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"});
    environment.push_back({"LD_PRELOAD", GW_INTERRUPTED_SYNC});
    std::vector<std::string> argv = {GW_LIBRARY_SETUP};
    argv.insert(argv.end(), import.begin(), import.end());
    argv.push_back("--force");
    ServerProcess tool;
    ASSERT_TRUE(tool.start(argv, environment, world.file("tool.out"), world.file("tool.err")));
    int status = 0;
    ASSERT_TRUE(tool.waitForExit(120000, status));
    const std::string err = bytesOf(world.file("tool.err"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kImportCannotWrite) << status << " " << err;
    EXPECT_NE(err.find(instrument + " could not be written: The file could not be written: Interrupted system call."
                                    " The previous version was kept."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("the library folder could not be named in the settings file " + world.settingsFile()
                       + " (Interrupted system call); the file was left as it was"),
              std::string::npos)
        << err;
    EXPECT_EQ(bytesOf(instrument), instrumentBefore);
    EXPECT_EQ(bytesOf(world.settingsFile()), settingsBefore);
    EXPECT_EQ(savesOnTheirWay(mine + "/Instruments/Tones"), std::set<std::string>{});
    EXPECT_EQ(savesOnTheirWay(fs::path(world.settingsFile()).parent_path()), std::set<std::string>{});
}
