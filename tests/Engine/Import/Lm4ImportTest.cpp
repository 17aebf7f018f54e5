/*
 * Runs LM4 drum kit scripts through the reader, the parser and the importer. The Lm4Script tests
 * work on text in memory, while the Lm4Import tests use a fixture that imports a script into slot
 * 5 of a Multi. There the fake loader decides which samples exist and records what was asked for,
 * and the scripted messages collect what the user was shown. Samples, callbacks and any earlier
 * instrument must be put in place before the import runs.
 */
#include "Engine/Import/Lm4/Lm4Import.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"
#include "platform/UserMessages.h"
#include "support/FakeSampleMemory.h"
#include "support/Lm4Writer.h"
#include "support/TempDir.h"
#include "ImportTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The context is built from multi and loader, so both are declared above it; moving it up would
// use them before they are constructed.
struct Lm4Fixture {
    FakeSampleMemoryScope memory;
    TempDir dir;
    FakeLoader loader;
    Multi multi;
    Lm4ImportContext context{multi, 5, nullptr, loader};
    platform::ScriptedUserMessages messages{{"", "", ""}};

    // Binary mode writes the script's bytes unchanged, and the temporary stream closes before the
    // import opens the file. A second call overwrites the first script.
    ImportStatus run(const std::string& text)
    {
        const std::string path = dir.file("kit.txt");
        std::ofstream(path, std::ios::binary) << text;
        LocationPath location;
        location.parseNative(path.c_str(), kStyleNative);
        return importLm4Script(context, location);
    }
    Instrument* instrument() { return multi.instrument(5); }
    std::vector<std::string> shown() const
    {
        std::vector<std::string> texts;
        for (const platform::UserMessage& m : messages.shown())
            texts.push_back(m.text);
        return texts;
    }
};

// Ends when the reader reports the end of the text, so it also shows whether trailing separators
// produce an extra token.
std::vector<std::string> tokens(const std::string& text)
{
    Lm4Reader reader(text.data(), text.size());
    std::vector<std::string> out;
    while (!reader.atEnd())
        out.push_back(reader.token());
    return out;
}

} // namespace

TEST(Lm4Script, TokensAndFields)
{
    // A blank ends a token as a comma does, so in "5 , 6" the blank closes "5" and the comma
    // closes an empty token. Whitespace before a token is skipped, and a comma at the very end
    // adds nothing.
    EXPECT_EQ(tokens("5 , 6"), (std::vector<std::string>{"5", "", "6"}));
    EXPECT_EQ(tokens("  12,\n-3,"), (std::vector<std::string>{"12", "-3"}));
    // Fields, unlike tokens, end at a comma only: leading blanks are dropped, but inner and
    // trailing ones stay, giving "a b ". Reading past the end gives an empty field.
    const std::string text = "  a b ,c";
    Lm4Reader reader(text.data(), text.size());
    EXPECT_EQ(reader.field(), "a b ");
    EXPECT_EQ(reader.field(), "c");
    EXPECT_EQ(reader.field(), "");
    // The length is passed explicitly, because building the string from the literal alone would
    // stop at the NUL and leave nothing after it to test.
    const std::string nul("x,y\0z,", 6);
    Lm4Reader stopped(nul.data(), nul.size());
    EXPECT_EQ(stopped.field(), "x");
    EXPECT_EQ(stopped.field(), "y");
    EXPECT_TRUE(stopped.atEnd()) << "the text ends at its first NUL";
    const std::string longItem = std::string(5000, 'q') + ",next";
    Lm4Reader cut(longItem.data(), longItem.size());
    EXPECT_EQ(cut.field().size(), kMaxLm4ItemLength);
    EXPECT_EQ(cut.field(), "next") << "the rest of a long item is dropped";
}

// Reads an optional sign and the leading digits, and stops at the first other character, so
// "12abc" is 12. Text without digits gives 0, and values beyond 32 bits stick at the nearest
// limit.
TEST(Lm4Script, Numbers)
{
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"42", 42}, {"-7", -7}, {"+3", 3}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"99999999999", INT32_MAX},
                 {"-99999999999", INT32_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(lm4Number(c.text), c.value) << c.text;
}

// The input order is sample, root, low and high velocity, low and high key, voice group, voices.
// In "b" a low key of 0 puts both keys on the root, 60, and zero velocities open to 1..127. In "c"
// a high key of 0 does the same after the root is limited to 127, while group 64 becomes 63 and
// 100 voices become 64. In "d" the reversed ranges 90..20 and 70..30 are swapped, and the negative
// root and group become 0.
TEST(Lm4Script, PadConversions)
{
    const struct {
        Lm4TestPad in;
        int root, lowKey, highKey, lowVel, highVel, group, voices;
    } cases[] = {
        {{"a", 60, 10, 100, 40, 50, 2, 4}, 60, 40, 50, 10, 100, 2, 4},
        {{"b", 60, 0, 0, 0, 50, 0, 0}, 60, 60, 60, 1, 127, 0, 1},
        {{"c", 200, 1, 300, 10, 0, 64, 100}, 127, 127, 127, 1, 127, 63, 64},
        {{"d", -5, 90, 20, 70, 30, -3, 1}, 0, 30, 70, 20, 90, 0, 1},
    };
    for (const auto& c : cases) {
        const std::string text = lm4Script("Kit", "", {c.in});
        Lm4Script script;
        ASSERT_EQ(parseLm4Script(text.data(), text.size(), script), Lm4ParseStatus::Ok) << c.in.sample;
        ASSERT_EQ(script.pads.size(), 1u);
        const Lm4Pad& p = script.pads[0];
        EXPECT_EQ(p.rootKey, c.root) << c.in.sample;
        EXPECT_EQ(p.lowKey, c.lowKey) << c.in.sample;
        EXPECT_EQ(p.highKey, c.highKey) << c.in.sample;
        EXPECT_EQ(p.lowVelocity, c.lowVel) << c.in.sample;
        EXPECT_EQ(p.highVelocity, c.highVel) << c.in.sample;
        EXPECT_EQ(p.voiceGroup, c.group) << c.in.sample;
        EXPECT_EQ(p.voicesAllowed, c.voices) << c.in.sample;
        EXPECT_EQ(p.sampleFile, c.in.sample);
    }
}

TEST(Lm4Import, BuildsPadsIntoSharedGroups)
{
    Lm4Fixture f;
    f.loader.add("kick.wav", 1000);
    f.loader.add("snare.wav", 1000);
    f.loader.add("hat.wav", 1000);
    f.loader.add("open.wav", 1000);
    // The first two pads use voice group 0 and the last two voice group 1, which gives two groups
    // for four pads. Pads 3 and 4 disagree on voices, 1 against 2, to show which one wins.
    const std::vector<Lm4TestPad> pads = {
        {"kick.wav", 36, 1, 127, 36, 36, 0, 1},
        {"snare.wav", 38, 1, 100, 38, 38, 0, 1},
        {"hat.wav", 42, 1, 127, 42, 42, 1, 1},
        {"open.wav", 46, 1, 127, 46, 46, 1, 2},
    };
    std::vector<double> fractions;
    // Called once per pad with the pad's index over the pad count, so four pads report 0, 0.25,
    // 0.5 and 0.75. After the push, size() - 1 is the index of the current pad. Returning true
    // lets the import go on.
    f.context.progress = [&](double fraction, const std::string& text) {
        fractions.push_back(fraction);
        EXPECT_EQ(text, pads[fractions.size() - 1].sample);
        return true;
    };
    ASSERT_EQ(f.run(lm4Script("Studio Kit", "Samples", pads)), ImportStatus::Imported);
    Instrument& ins = *f.instrument();
    EXPECT_STREQ(ins.name.c_str(), "Studio Kit");
    ASSERT_EQ(ins.numGroups, 2) << "pads differing only in samples, keys and velocities share a group";
    EXPECT_STREQ(ins.group(0)->name.c_str(), "LM4 imported #1");
    EXPECT_STREQ(ins.group(1)->name.c_str(), "LM4 imported #2");
    EXPECT_EQ(ins.group(1)->voiceGroup, 1);
    EXPECT_EQ(ins.voiceGroups[1].maxNumVoices, 2) << "the last pad of a voice group sets its voices";
    EXPECT_EQ(ins.group(0)->keyTracking, 0);
    const ExternalModulator& velocity = ins.group(0)->externalModulators[0];
    EXPECT_TRUE(velocity.enabled);
    EXPECT_EQ(velocity.source, kSourceVelocity);
    EXPECT_EQ(velocity.routes[0].target, kTargetVolume);
    EXPECT_FLOAT_EQ(velocity.routes[0].intensity, 0.8f);

    ASSERT_EQ(ins.numZones, 4);
    const Zone& snare = *ins.zone(1);
    EXPECT_EQ(snare.rootKey, 38);
    EXPECT_EQ(snare.lowKey, 38);
    EXPECT_EQ(snare.highVelocity, 100);
    EXPECT_EQ(snare.loops[0].mode, kLoopOneShot);
    ASSERT_EQ(f.loader.locations.size(), 4u);
    EXPECT_NE(f.loader.locations[0].find("/Samples/kick.wav"), std::string::npos) << f.loader.locations[0];
    // The full list of samples is announced before the first load, in the order in which the loads
    // then follow.
    EXPECT_EQ(f.loader.expectedBeforeLoads, f.loader.locations);
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));
}

TEST(Lm4Import, SignatureRejections)
{
    // The signature has to match exactly: an empty text, capital letters, a blank before the comma
    // and an extra letter are each turned down, although the rest of the script is well formed.
    const std::string pad = "0,0,0,36,p,a.wav,1,127,36,36,0,0,0,1,-1,";
    for (const std::string& text : {std::string(), "VST samples,Kit,,1," + pad, "vst samples ,Kit,,1," + pad,
                                    "vst samplesX,Kit,,1," + pad}) {
        Lm4Fixture f;
        EXPECT_EQ(f.run(text), ImportStatus::Refused) << text;
        EXPECT_EQ(f.shown(), std::vector<std::string>{kLm4NotAScriptMessage});
        EXPECT_EQ(f.instrument(), nullptr) << "the slot is untouched";
    }
}

TEST(Lm4Import, HeaderWithoutPads)
{
    Lm4Fixture f;
    // The -1 stands where the first pad would begin and closes the list at once. That is a valid
    // kit, which gets a single placeholder group and no message.
    ASSERT_EQ(f.run("vst samples,Empty,,1,-1,"), ImportStatus::Imported);
    ASSERT_EQ(f.instrument()->numGroups, 1);
    EXPECT_STREQ(f.instrument()->group(0)->name.c_str(), kLm4EmptyGroupName);
    EXPECT_TRUE(f.shown().empty());
}

TEST(Lm4Import, PadListWithoutItsEndLeavesTheSlotAsItWas)
{
    Lm4Fixture f;
    f.loader.add("a.wav", 100);
    Instrument* before = f.multi.createInstrument(5, 44100.0f, 120.0f, nullptr);
    ASSERT_NE(before, nullptr);
    before->name = String("Kept");
    // The last argument leaves the end of the pad list out. The script is refused before a sample
    // is loaded or the slot is changed, which is why the loader has no locations and the old
    // instrument is still there.
    EXPECT_EQ(f.run(lm4Script("Broken", "", {{"a.wav"}}, false)), ImportStatus::Refused);
    EXPECT_EQ(f.shown(), std::vector<std::string>{kLm4BadScriptMessage});
    ASSERT_EQ(f.instrument(), before);
    EXPECT_STREQ(f.instrument()->name.c_str(), "Kept");
    EXPECT_EQ(f.instrument()->numGroups, 1);
    EXPECT_TRUE(f.loader.locations.empty());
}

// Three ways a load can go wrong: a missing sample costs its zone and the import continues,
// whereas a progress callback returning false or a loader that aborts cancels the import and
// leaves the slot empty.
TEST(Lm4Import, MissingSamplesCancelAndAbort)
{
    const std::vector<Lm4TestPad> pads = {{"a.wav", 36}, {"b.wav", 38}, {"c.wav", 40}, {"d.wav", 42}};
    {
        Lm4Fixture f;
        f.loader.add("a.wav", 100);
        f.loader.add("c.wav", 100);
        f.loader.add("d.wav", 100);
        ASSERT_EQ(f.run(lm4Script("Kit", "", pads)), ImportStatus::Imported);
        EXPECT_EQ(f.instrument()->numZones, 3) << "the skipped sample loses its zone only";
    }
    {
        Lm4Fixture f;
        for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
            f.loader.add(name, 100);
        int loaded = 0;
        // Returns true for the first two pads and false for the third, so the import is stopped
        // halfway with all samples available.
        f.context.progress = [&](double, const std::string&) { return ++loaded < 3; };
        EXPECT_EQ(f.run(lm4Script("Kit", "", pads)), ImportStatus::Cancelled);
        EXPECT_EQ(f.instrument(), nullptr);
    }
    {
        Lm4Fixture f;
        f.loader.add("a.wav", 100);
        // Here "a.wav" loads and "b.wav" answers with the abort status, so two locations are
        // recorded and the last two pads are not tried.
        f.loader.missing = PatchSampleLoader::kLoadAborted;
        EXPECT_EQ(f.run(lm4Script("Kit", "", pads)), ImportStatus::Cancelled);
        EXPECT_EQ(f.instrument(), nullptr);
        EXPECT_EQ(f.loader.locations.size(), 2u);
    }
}

// The slot is filled first, because the lock matters only when there is an instrument to replace.
// One suspend and one resume must cover the whole import.
TEST(Lm4Import, ReplacesTheSlotsInstrumentUnderTheEditLock)
{
    Lm4Fixture f;
    f.loader.add("a.wav", 100);
    ASSERT_NE(f.multi.createInstrument(5, 44100.0f, 120.0f, nullptr), nullptr);
    int suspends = 0, resumes = 0;
    f.context.suspend = [&] {
        ++suspends;
        return true;
    };
    f.context.resume = [&] { ++resumes; };
    ASSERT_EQ(f.run(lm4Script("Kit", "", {{"a.wav"}})), ImportStatus::Imported);
    EXPECT_EQ(suspends, 1);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(f.instrument()->numZones, 1);
}

// The file is never created. This is Failed rather than Refused, the status for text that is not a
// valid script, and the importer shows no message for it.
TEST(Lm4Import, UnreadableScript)
{
    Lm4Fixture f;
    LocationPath missing;
    missing.parseNative(f.dir.file("none.txt").c_str(), kStyleNative);
    EXPECT_EQ(importLm4Script(f.context, missing), ImportStatus::Failed);
    EXPECT_TRUE(f.shown().empty());
}
