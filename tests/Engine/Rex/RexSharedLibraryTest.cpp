/*
 * Checks the binding to a shared library that is opened at run time, and the loading of loop files
 * through it. The install helper puts a fake build of the library into the test's folder under the
 * name the binding looks for, so version checks, refusals and open counting run against real
 * files. The loop tests register the binding through setRexLibrary, which lets
 * Sample::loadFromFile open it, decode the loop and close it again.
 */
#include "Engine/Rex/RexSharedLibrary.h"
#include "Engine/Samples/Sample.h"

#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(RexVersion, AcceptsOnlyVersionsAboveOneOneZeroAndBelowTwo)
{
    const struct {
        const char* name;
        int result;
    } cases[] = {
        {"REX Shared Library.so.1.1.0", kRexTooOld},
        {"REX Shared Library.so.1.1.1", kRexOk},
        {"REX Shared Library.so.1.2.0", kRexOk},
        {"REX Shared Library.so.1.9", kRexOk},
        {"REX Shared Library.so.1", kRexTooOld},
        {"REX Shared Library.so.2.0.0", kRexTooNew},
        {"REX Shared Library.so.0.9.0", kRexTooOld},
    };
    // Version 1.1.0 itself is still refused and 1.1.1 is the lowest one accepted here; a bare 1
    // counts as too old, while 1.9 needs no third number.
    for (const auto& c : cases) {
        const auto version = rexVersionFromFileName(c.name);
        ASSERT_TRUE(version) << c.name;
        EXPECT_EQ(rexCheckVersion(*version), c.result) << c.name;
    }
}

TEST(RexVersion, NamesWithoutAVersionGiveNone)
{
    for (const char* name : {"REX Shared Library.so", "REX Shared Library.so.", "x.so.abc", "libfoo.dylib"})
        EXPECT_FALSE(rexVersionFromFileName(name)) << name;
}

// Installs the fake library in a private folder under the binding's name,
// its real file carrying the given version.
class RexSharedLibraryTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a variable left set would make the library
    // refuse to start in later tests as well.
    ~RexSharedLibraryTest() override { unsetenv("GW_FAKE_REX_REFUSE_OPEN"); }

    std::string install(const char* version, const char* built = GW_FAKE_REX)
    {
        const std::string link = dir.file("REX Shared Library.so");
        // A test may install several times; the link has to go first because create_symlink fails
        // on a name that exists. Removing it leaves the file it points to alone.
        fs::remove(link);
        if (!*version) {
            fs::copy_file(built, link);
            return link;
        }
        const std::string real = link + "." + version;
        // Version 1.2.0 is installed from two different builds in one folder, so the copy must
        // replace the older file.
        fs::copy_file(built, real, fs::copy_options::overwrite_existing);
        fs::create_symlink(real, link);
        return link;
    }

    TempDir dir;
};

TEST_F(RexSharedLibraryTest, AbsentLibraryIsNotFoundEachTime)
{
    RexSharedLibrary rex(dir.file("REX Shared Library.so"));
    EXPECT_EQ(rex.open(), kRexNotFound);
    EXPECT_FALSE(rex.isLoaded());
    EXPECT_EQ(rex.open(), kRexNotFound);
    rex.close(); // a stray close changes nothing
    EXPECT_FALSE(rex.isLoaded());
}

TEST_F(RexSharedLibraryTest, OpensStartsAndUnloadsOnTheLastClose)
{
    RexSharedLibrary rex(install("1.2.0"));
    ASSERT_EQ(rex.open(), kRexOk);
    EXPECT_TRUE(rex.isLoaded());
    // An open that finds the library loaded still counts, so two closes are needed before it is
    // unloaded.
    EXPECT_EQ(rex.open(), kRexAlreadyLoaded);
    rex.close();
    EXPECT_TRUE(rex.isLoaded());
    rex.close();
    EXPECT_FALSE(rex.isLoaded());
    // The extra close must not take the count below zero, or the next open would not start from
    // scratch.
    rex.close();
    EXPECT_EQ(rex.open(), kRexOk) << "a closed binding opens again from scratch";
    rex.close();
}

TEST_F(RexSharedLibraryTest, RefusedLibrariesAreUnloaded)
{
    const struct {
        const char* version;
        const char* built;
        bool refuseStart;
        int result;
    } cases[] = {
        {"1.1.0", GW_FAKE_REX, false, kRexTooOld},
        {"2.0.0", GW_FAKE_REX, false, kRexTooNew},
        {"0.9.0", GW_FAKE_REX, false, kRexTooOld},
        {"", GW_FAKE_REX, false, kRexLoadFailed},
        {"1.2.0", GW_FAKE_REX_PARTIAL, false, kRexLoadFailed},
        {"1.2.0", GW_FAKE_REX, true, kRexLoadFailed},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.version) + (c.refuseStart ? " refusing to start" : "")
                               + (std::strcmp(c.built, GW_FAKE_REX) ? " without an entry point" : "");
        if (c.refuseStart)
            setenv("GW_FAKE_REX_REFUSE_OPEN", "1", 1);
        else
            unsetenv("GW_FAKE_REX_REFUSE_OPEN");
        RexSharedLibrary rex(install(c.version, c.built));
        EXPECT_EQ(rex.open(), c.result) << what;
        EXPECT_FALSE(rex.isLoaded()) << what;
        // The same answer again shows that the failed open left nothing behind that would make it
        // report kRexAlreadyLoaded.
        EXPECT_EQ(rex.open(), c.result) << what << ", second try";
    }
}

TEST_F(RexSharedLibraryTest, CallsWithoutTheLibraryDoNotReachIt)
{
    RexSharedLibrary rex(dir.file("nothing.so"));
    // Values other than zero show below whether a refused call wrote to its arguments.
    RexHandle handle = 7;
    RexInfo info{};
    info.channels = 9;
    RexSliceInfo slice{3, 4};
    float left = 1.5f;
    float* buffers[2] = {&left, nullptr};
    EXPECT_EQ(rex.create(&handle, "x", 1), kRexNotLoaded);
    EXPECT_EQ(rex.getInfo(handle, sizeof info, &info), kRexNotLoaded);
    EXPECT_EQ(rex.getSliceInfo(handle, 0, sizeof slice, &slice), kRexNotLoaded);
    EXPECT_EQ(rex.setOutputSampleRate(handle, 44100), kRexNotLoaded);
    EXPECT_EQ(rex.renderSlice(handle, 0, 1, buffers), kRexNotLoaded);
    rex.destroy(&handle);
    EXPECT_EQ(handle, 7);
    EXPECT_EQ(info.channels, 9);
    EXPECT_EQ(slice.ppqPosition, 3);
    EXPECT_EQ(left, 1.5f);
}

TEST_F(RexSharedLibraryTest, ClosingWithALoopStillOpenIsAccepted)
{
    RexSharedLibrary rex(install("1.2.0"));
    ASSERT_EQ(rex.open(), kRexOk);
    std::string loop = "FREX";
    const int32_t fields[] = {1, 44100, 0, 120000, 15360};
    loop.append(reinterpret_cast<const char*>(fields), sizeof fields);
    RexHandle handle = 0;
    ASSERT_EQ(rex.create(&handle, loop.data(), static_cast<int32_t>(loop.size())), kRexOk);
    // The loop's handle is not destroyed first; close has to unload all the same.
    rex.close();
    EXPECT_FALSE(rex.isLoaded());
}

// The sample reader through the real binding, on loops the fake decodes.
class RexLoopTest : public RexSharedLibraryTest {
protected:
    // The base class has made dir by the time rex is initialised from it. The destructor takes the
    // pointer back before rex is destroyed, so no dangling pointer stays registered.
    RexLoopTest() : rex(install("1.2.0")) { setRexLibrary(&rex); }
    ~RexLoopTest() override { setRexLibrary(nullptr); }

    // The slices are a flat list of position and length pairs, so {0, 100, 15360, 100} is two
    // slices; the header takes half the list's size as their number.
    int load(Sample& sample, int32_t channels, const std::vector<int32_t>& slices)
    {
        std::string bytes = "FREX";
        const int32_t fields[] = {channels, 44100, static_cast<int32_t>(slices.size() / 2), 120000, 2 * 15360};
        bytes.append(reinterpret_cast<const char*>(fields), sizeof fields);
        bytes.append(reinterpret_cast<const char*>(slices.data()), slices.size() * sizeof(int32_t));
        writeFileBytes(dir.file("loop.rx2"), bytes);
        sample.targetRate = 44100;
        return sample.loadFromFile(nativePath(dir.file("loop.rx2")), true, 0);
    }

    FakeSampleMemoryScope memory;
    RexSharedLibrary rex;
};

TEST_F(RexLoopTest, StereoLoopLoadsItsSlicesAndLeavesTheLibraryClosed)
{
    Sample sample;
    ASSERT_EQ(load(sample, 2, {0, 100, 15360, 100}), kLoadOk);
    EXPECT_EQ(sample.channelCount, 2);
    EXPECT_EQ(sample.frameCount, 44100);
    ASSERT_EQ(sample.rexSlices.count(), 3);
    // Position 15360 is half of the loop's 30720, which would be frame 22050 of 44100; the
    // rounding leaves it one frame lower.
    EXPECT_EQ(sample.rexSlices.position(1), 22049) << "positions keep the single-precision beat length";
    // The cast cuts towards zero: 4095.875 becomes 4095, and -8191.75 becomes -8191. Frame 22060
    // lies in the second slice.
    EXPECT_EQ(sample.data16[0].samples()[10], static_cast<int16_t>(0.125f * 32767.0f));
    EXPECT_EQ(sample.data16[1].samples()[22060], static_cast<int16_t>(-0.25f * 32767.0f));
    EXPECT_FALSE(rex.isLoaded());
}

TEST_F(RexLoopTest, MonoLoopRendersWithoutARightBuffer)
{
    Sample sample;
    ASSERT_EQ(load(sample, 1, {0, 50}), kLoadOk);
    EXPECT_EQ(sample.channelCount, 1);
    EXPECT_EQ(sample.data16[0].samples()[49], static_cast<int16_t>(0.125f * 32767.0f));
}

TEST_F(RexLoopTest, LoopTheLibraryRefusesIsDamagedAndClosesTheLibrary)
{
    Sample sample;
    writeFileBytes(dir.file("bad.rx2"), "not a loop at all, just text");
    EXPECT_EQ(sample.loadFromFile(nativePath(dir.file("bad.rx2")), true, 0), kLoadDamaged);
    EXPECT_FALSE(rex.isLoaded());
}

TEST_F(RexLoopTest, MissingLibraryRefusesTheLoopWithoutEndingTheProgram)
{
    RexSharedLibrary absent(dir.file("elsewhere/REX Shared Library.so"));
    setRexLibrary(&absent);
    Sample sample;
    EXPECT_EQ(load(sample, 2, {0, 100}), kLoadDamaged);
}

} // namespace
