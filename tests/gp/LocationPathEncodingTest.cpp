/*
 * Checks how LocationPath turns into text and back: the compact "@" form written by encode and
 * read by decode, and the ":::" form that setFromText accepts for entries inside containers. It
 * also covers the functions that build, split and resolve SF2, monolith, Giga and AKAI locations,
 * including what a refused call leaves in the path. Small helpers convert between paths and plain
 * strings for comparison. The save format level and the AKAI device access are global, so scope
 * objects set them for a test and reset them at its end.
 */
#include "gp/AkaiAccess.h"
#include "gp/LocationPath.h"
#include "gp/SaveFormatLevel.h"

#include "support/NativePath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Decodes into a fresh path, so text that yields nothing shows up as an empty path.
LocationPath decoded(const char* text)
{
    LocationPath path;
    path.decode(text);
    return path;
}

LocationPath fromText(const char* text, int style = kStyleNative)
{
    LocationPath path;
    path.setFromText(text, style);
    return path;
}

// encode returns a null String for a path it cannot write. The "<null>" marker keeps that apart
// from "@", the text of an empty path.
std::string encoded(const LocationPath& path)
{
    const String text = path.encode();
    return text.isNull() ? std::string("<null>") : std::string(text.c_str());
}

// Sets the global save format level for one block. exchange hands back the old level, and the
// destructor restores it even when an ASSERT leaves the test early.
class LevelScope {
public:
    explicit LevelScope(int level) : mSaved(saveFormatLevel.exchange(level)) {}
    ~LevelScope() { saveFormatLevel = mSaved; }

private:
    int mSaved;
};

// Two AKAI devices: a CD drive E and a SCSI disk. Volumes 0..9 exist in
// every partition; samples and programs exist when their names begin with
// an upper-case letter.
class FakeAkai : public AkaiAccess {
public:
    // A device key is a type letter followed by a name: "dE" is CD drive E, and 's' introduces the
    // SCSI disk's name. Other indices get an error code and leave key alone.
    int deviceId(String& key, int deviceIndex) override
    {
        if (deviceIndex == 0)
            key = String("dE");
        else if (deviceIndex == 1)
            key = String("sVENDOR DISK 1.00");
        else
            return 5;
        return 0;
    }
    // The reverse of deviceId: the whole key must match, and -1 means no such device.
    int findDevice(const char* key) override
    {
        if (std::strcmp(key, "dE") == 0)
            return 0;
        if (std::strcmp(key, "sVENDOR DISK 1.00") == 0)
            return 1;
        return -1;
    }
    int selectDevice(int deviceIndex) override
    {
        // Recorded before the index is judged, so a refused index is kept as well.
        selected = deviceIndex;
        return deviceIndex == 0 || deviceIndex == 1 ? 0 : 5;
    }
    int getVolume(int partition, int volume, AkaiLocation& location) override
    {
        // Counted before the range check, so refused lookups count too. This holds for all three
        // lookup functions.
        ++lookups;
        if (volume < 0 || volume > 9)
            return 5;
        location.partition = partition;
        location.volume = volume;
        return 0;
    }
    int findSample(const AkaiLocation& location, const char* name, AkaiSampleInfo& info) override
    {
        ++lookups;
        // The name test lets a lower-case "kick" stand for a missing sample. Partition and volume
        // are copied into info only on success, which shows the tests whether a lookup took place.
        if (name[0] < 'A' || name[0] > 'Z')
            return 6;
        info.partition = location.partition;
        info.volume = location.volume;
        return 0;
    }
    int readProgram(const AkaiLocation& location, const char* name, AkaiProgramInfo& info) override
    {
        ++lookups;
        if (name[0] < 'A' || name[0] > 'Z')
            return 14;
        info.partition = location.partition;
        info.volume = location.volume;
        return 0;
    }

    // -1 until selectDevice is called; the resolve test reads it to see which device was chosen.
    int selected = -1;
    int lookups = 0;
};

// Registers the fake devices for one test. The destructor resets the access to null instead of a
// saved value, so tests without this object run with no devices, and scopes should not be nested.
// The reset happens before the akai member is destroyed.
class AkaiScope {
public:
    AkaiScope() { setAkaiAccess(&akai); }
    ~AkaiScope() { setAkaiAccess(nullptr); }
    FakeAkai akai;
};

// Windows texts parse in the native style and render with '\\'.
LocationPath fileAt(const char* text)
{
    return parsedPath(text, kStyleNative);
}

// Container roots come out in angle brackets, as in "C:\Lib\<drums.qzs>\Kick\k1.wav".
std::string windowsText(const LocationPath& path)
{
    return path.toText('\\').c_str();
}

TEST(LocationPathEncodingTest, EncodesEachElementKind)
{
    // The letter and layout of a file token depend on the global level, so it is fixed before the
    // exact texts are compared.
    LevelScope level(kSaveFormatLevel);
    LocationPath path;
    EXPECT_EQ(encoded(path), "@");

    // Each token is a letter, a three-digit length and the name. The file token reads F, index
    // -0001, name length 008, alternative name length 000, then "kick.wav".
    EXPECT_EQ(encoded(fileAt("C:\\Lib\\kick.wav")), "@v001Cd003LibF-0001008000kick.wav");

    LocationPath all;
    all.appendElement(LocationPathElement(kElementVolumeRoot, String()));
    all.appendElement(LocationPathElement(kElementDirectory, ""));
    all.appendElement(LocationPathElement(kElementParent, String()));
    all.appendElement(LocationPathElement(kElementSf2Root, "a.sf2"));
    all.appendElement(LocationPathElement(kElementMonolithRoot, "b.qzs"));
    all.appendElement(LocationPathElement(kElementGigaRoot, "c.gig"));
    LocationPathElement akai(kElementAkaiRoot, "E");
    // The same element is written twice to show the subkind letter: "ad001E" as a CD drive and
    // "aX001E" with subkind 0.
    akai.subkind = kAkaiCdDrive;
    all.appendElement(akai);
    akai.subkind = 0;
    all.appendElement(akai);
    // An element of this kind writes nothing at all; its name is absent from the expected text.
    all.appendElement(LocationPathElement(kElementNone, "ignored"));
    LocationPathElement file(kElementFile, "A");
    file.altName = "B";
    file.index = 42;
    all.appendElement(file);
    // The parent element is a bare "b" without a length. In the last token, 00042 is the index and
    // the two 001 lengths come before both names, "A" and "B".
    EXPECT_EQ(encoded(all), "@v000d000bs005a.sf2m005b.qzsg005c.gigad001EaX001EF00042001001AB");
}

TEST(LocationPathEncodingTest, FileTokenFollowsTheSaveFormatLevel)
{
    LocationPath path = fileAt("kick.wav");
    // An index other than -1 makes visible whether the token carries it: the older form drops the
    // 7, the newer one writes 00007.
    path.element(0).index = 7;
    {
        LevelScope level(kSaveFormatLevelV070);
        EXPECT_EQ(encoded(path), "@f008000kick.wav");
    }
    {
        LevelScope level(kSaveFormatLevel);
        EXPECT_EQ(encoded(path), "@F00007008000kick.wav");
    }
}

TEST(LocationPathEncodingTest, RefusesWhatTheFormCannotHold)
{
    LevelScope level(kSaveFormatLevel);
    const std::string longName(kMaxEncodedName + 1, 'n');
    const std::string maxName(kMaxEncodedName, 'n');

    // One character over the limit makes encode refuse the whole path; the name is not cut.
    EXPECT_EQ(encoded(LocationPath::fromName(longName.c_str(), true)), "<null>");
    EXPECT_EQ(encoded(LocationPath::fromName(longName.c_str(), false)), "<null>");
    // The alternative name has a length field of its own and is held to the same limit.
    LocationPath alt = LocationPath::fromName("a", false);
    alt.element(0).altName = longName.c_str();
    EXPECT_EQ(encoded(alt), "<null>");

    // The limit itself is still allowed, and the text must decode to an equal path.
    const LocationPath longest = LocationPath::fromName(maxName.c_str(), true);
    EXPECT_TRUE(decoded(longest.encode().c_str()).equals(longest, true));

    // The index field is five characters wide and a minus sign takes one of them: -9999 and 99999
    // just fit, while -10000 and 100000 need six.
    const struct {
        int32_t index;
        bool writable;
    } indices[] = {{-9999, true}, {-10000, false}, {99999, true}, {100000, false}};
    for (const auto& c : indices) {
        LocationPath path = LocationPath::fromName("x", false);
        path.element(0).index = c.index;
        EXPECT_EQ(!path.encode().isNull(), c.writable) << c.index;
        if (c.writable) {
            EXPECT_TRUE(decoded(path.encode().c_str()).equals(path, true)) << c.index;
        }
    }
}

TEST(LocationPathEncodingTest, DecodesTokens)
{
    EXPECT_TRUE(decoded("@").isEmpty());
    EXPECT_TRUE(decoded("").isEmpty());
    EXPECT_TRUE(decoded("v001C").isEmpty()) << "no leading @";

    LocationPath volume = decoded("@v000");
    ASSERT_EQ(volume.elementCount(), 1);
    EXPECT_EQ(volume.element(0).kind, kElementVolumeRoot);
    // Length 000 gives a null name, matching the null String that was encoded as v000.
    EXPECT_TRUE(volume.element(0).name.isNull());

    // Read in order: index -0001, name length 001, alternative length 001, then one character for
    // each.
    LocationPath file = decoded("@F-0001001001AB");
    ASSERT_EQ(file.elementCount(), 1);
    EXPECT_EQ(file.element(0).kind, kElementFile);
    EXPECT_EQ(file.element(0).index, -1);
    EXPECT_EQ(file.element(0).name, "A");
    EXPECT_EQ(file.element(0).altName, "B");

    // The lower-case token has no index field, so the index comes out as -1; an alternative length
    // of 000 leaves that name null.
    LocationPath oldFile = decoded("@f008000kick.wav");
    ASSERT_EQ(oldFile.elementCount(), 1);
    EXPECT_EQ(oldFile.element(0).name, "kick.wav");
    EXPECT_TRUE(oldFile.element(0).altName.isNull());
    EXPECT_EQ(oldFile.element(0).index, -1);

    // The x token adds no element here. Its five digits become the index of the element that
    // follows, hence a count of one.
    LocationPath indexed = decoded("@x00007v001C");
    ASSERT_EQ(indexed.elementCount(), 1);
    EXPECT_EQ(indexed.element(0).kind, kElementVolumeRoot);
    EXPECT_EQ(indexed.element(0).name, "C");
    EXPECT_EQ(indexed.element(0).index, 7);

    // The letter after 'a' picks the subkind: s for SCSI, i for a disk image. An unknown letter
    // such as q gives subkind 0, and the name is still read.
    LocationPath akai = decoded("@as003abcai001Zaq001Q");
    ASSERT_EQ(akai.elementCount(), 3);
    EXPECT_EQ(akai.element(0).subkind, kAkaiScsiDevice);
    EXPECT_EQ(akai.element(0).name, "abc");
    EXPECT_EQ(akai.element(1).subkind, kAkaiDiskImage);
    EXPECT_EQ(akai.element(2).subkind, 0);

    // An unknown letter becomes an element of kind kElementNone and decoding goes on with the next
    // character. Encoding then leaves it out, so the text does not come back unchanged.
    LocationPath unknown = decoded("@zd001a");
    ASSERT_EQ(unknown.elementCount(), 2);
    EXPECT_EQ(unknown.element(0).kind, kElementNone);
    EXPECT_EQ(unknown.element(1).name, "a");
    EXPECT_EQ(encoded(unknown), "@d001a");
}

TEST(LocationPathEncodingTest, ShortTextsTakeWhatIsLeft)
{
    // A length larger than what is left takes the rest: "d010abc" asks for ten characters and gets
    // "abc". A null lastName means that only the element count is checked.
    const struct {
        const char* text;
        int elements;
        const char* lastName;
    } cases[] = {
        {"@d010abc", 1, "abc"},
        {"@d001ad999xy", 2, "xy"},
        {"@F0000100", 1, ""},
        {"@f002009ab", 1, "ab"},
        {"@f002009abX", 1, "ab"},
        {"@x12", 1, nullptr},
        {"@d-05abc", 2, nullptr},
        {"@v", 1, nullptr},
        {"@a", 1, ""},
    };
    for (const auto& c : cases) {
        const LocationPath path = decoded(c.text);
        EXPECT_EQ(path.elementCount(), c.elements) << c.text;
        if (c.lastName && path.elementCount() > 0) {
            EXPECT_EQ(path.element(path.elementCount() - 1).name, c.lastName) << c.text;
        }
    }
    // The alternative name claims nine characters, but only "X" follows the two of the name.
    EXPECT_EQ(decoded("@f002009abX").element(0).altName, "X");
}

TEST(LocationPathEncodingTest, EveryLocationClassRoundTripsThroughTheAtForm)
{
    // makeAkaiLocation asks the registered access for the device, so the two AKAI paths below
    // cannot be built without it.
    AkaiScope akai;
    LevelScope level(kSaveFormatLevel);
    const LocationPath container = fileAt("C:\\Lib\\bank.sf2");

    // Collects plain paths, both kinds of SF2 entry, a monolith, a Giga sample and two AKAI
    // locations, one with a sample pair and one that ends at its volume.
    std::vector<LocationPath> paths;
    paths.push_back(fileAt("C:\\Samples\\kick.wav"));
    paths.push_back(parsedPath("/home/user/My Samples/snare 01.aif"));
    paths.push_back(fileAt("..\\drums\\"));
    LocationPath sf2;
    ASSERT_TRUE(sf2.makeSf2Location(container, "Piano L", "Piano R", String()));
    paths.push_back(sf2);
    LocationPath preset;
    ASSERT_TRUE(preset.makeSf2Location(container, String(), String(), "Grand"));
    paths.push_back(preset);
    LocationPath monolith;
    ASSERT_TRUE(monolith.makeMonolithLocation(fileAt("C:\\Lib\\drums.qzs"), fileAt("Kick\\k1.wav")));
    paths.push_back(monolith);
    LocationPath giga;
    // 12345 is the sample number; the -1 belongs to the program, which this location does not
    // have.
    ASSERT_TRUE(giga.makeGigaLocation(fileAt("D:\\g.gig"), "Str", String(), 12345, -1));
    paths.push_back(giga);
    LocationPath akaiSample;
    ASSERT_TRUE(akaiSample.makeAkaiLocation(1, 3, 7, "KICK", "KICK-R", String()));
    paths.push_back(akaiSample);
    LocationPath akaiVolume;
    ASSERT_TRUE(akaiVolume.makeAkaiLocation(0, 0, 1, String(), String(), String()));
    paths.push_back(akaiVolume);

    for (const LocationPath& path : paths) {
        const String text = path.encode();
        ASSERT_FALSE(text.isNull());
        const LocationPath back = decoded(text.c_str());
        EXPECT_TRUE(back.equals(path, true)) << text.c_str();
        EXPECT_EQ(back.locationClass(), path.locationClass()) << text.c_str();
        EXPECT_EQ(back.toNativeText(), path.toNativeText()) << text.c_str();
        // Only plain file paths are also sent through their display text.
        if (path.locationClass() == kClassFileSystem) {
            const LocationPath viaText = fromText(path.toNativeText().c_str());
            EXPECT_EQ(viaText.toNativeText(), path.toNativeText()) << text.c_str();
            // Parsing Windows text and rendering it again must give the same text.
            EXPECT_EQ(windowsText(fromText(windowsText(path).c_str())), windowsText(path)) << text.c_str();
        }
    }
}

TEST(LocationPathEncodingTest, SpecialFormNamesContainerEntries)
{
    AkaiScope akai;
    // After ":::" come a type letter and, except for the d form, a three-digit length. m016 takes
    // the 16 characters of "C:\Lib\drums.qzs" as the container and the rest as the entry. A
    // separator may end the container part, as in m011, start the rest, or be absent, as in m018.
    // The ".." in the m018 row is resolved on the way. In the Giga row, 00003 is the program
    // number, which the rendered text does not show.
    const struct {
        const char* text;
        int style;
        int locationClass;
        const char* native;
    } cases[] = {
        {":::m016C:\\Lib\\drums.qzs\\Kick\\k1.wav", kStyleNative, kClassMonolith, "C:\\Lib\\<drums.qzs>\\Kick\\k1.wav"},
        {":::m018C:\\Lib\\xx\\..\\a.qzsKick\\k1.wav", kStyleNative, kClassMonolith, "C:\\Lib\\<a.qzs>\\Kick\\k1.wav"},
        {":::e014D:\\Banks\\g.sf2\\s\\PianoL\\PianoR", kStyleNative, kClassSf2, "D:\\Banks\\<g.sf2>\\s\\PianoL"},
        {":::e014D:\\Banks\\g.sf2\\p\\Grand", kStyleNative, kClassSf2, "D:\\Banks\\<g.sf2>\\p\\Grand"},
        {":::e014D:\\Banks\\g.sf2", kStyleNative, kClassSf2, "D:\\Banks\\<g.sf2>\\"},
        {":::g008D:\\a.gig\\p\\00003Piano", kStyleNative, kClassGiga, "D:\\<a.gig>\\p\\Piano"},
        {":::dE\\A\\001\\s\\KICK", kStyleNative, kClassAkai, "<E>\\A\\001\\s\\KICK"},
        {":::dE\\B\\002\\p\\DRUMS", kStyleNative, kClassAkai, "<E>\\B\\002\\p\\DRUMS"},
        {":::s016VENDOR DISK 1.00\\C\\003", kStyleNative, kClassAkai, "<VENDOR DISK 1.00>\\C\\003\\"},
        {":::m011/Lib/a.qzs/Kick/k1.wav", kStyleNative, kClassMonolith, "C:\\Lib\\<a.qzs>\\Kick\\k1.wav"},
        {":::m012HD:Lib:a.qzs:Kick:k1.wav", kStyleColon, kClassMonolith, "C:\\Lib\\<a.qzs>\\Kick\\k1.wav"},
    };
    for (const auto& c : cases) {
        const LocationPath path = fromText(c.text, c.style);
        EXPECT_EQ(path.locationClass(), c.locationClass) << c.text;
        EXPECT_EQ(windowsText(path), c.native) << c.text;
    }

    // The rendered text of a sample pair shows only the first name, so the partner is checked by
    // splitting the path.
    const LocationPath pair = fromText(":::e014D:\\Banks\\g.sf2\\s\\PianoL\\PianoR");
    LocationPath container;
    char entry = 0;
    String sample, partner, presetName;
    ASSERT_TRUE(pair.splitSf2Location(container, entry, sample, partner, presetName));
    EXPECT_EQ(entry, 's');
    EXPECT_EQ(sample, "PianoL");
    EXPECT_EQ(partner, "PianoR");
    EXPECT_EQ(windowsText(container), "D:\\Banks\\g.sf2");

    // The five digits may stand without a name: they become the index 12, and the element still
    // counts as a file.
    const LocationPath giga = fromText(":::g008D:\\a.gig\\s\\00012");
    ASSERT_TRUE(giga.isFile());
    EXPECT_EQ(giga.element(giga.elementCount() - 1).index, 12);
    EXPECT_EQ(giga.element(giga.elementCount() - 1).name, "");

    const LocationPath kick = fromText(":::dE\\A\\001\\s\\KICK");
    // Five elements: device, partition "A", volume "001", the entry letter "s" and the sample
    // name.
    ASSERT_EQ(kick.elementCount(), 5);
    EXPECT_EQ(kick.element(0).subkind, kAkaiCdDrive);
    // deviceKey joins the letter for the subkind with the name again, giving the key that
    // findDevice looks up.
    EXPECT_EQ(kick.element(0).deviceKey(), "dE");
}

TEST(LocationPathEncodingTest, SpecialFormThatNamesNothingLeavesThePath)
{
    AkaiScope akai;
    // Each text breaks one rule: a type letter that is unknown or absent, an unknown entry letter
    // (q or z), three names where a sample pair allows two, or a device that is not found.
    const char* texts[] = {
        ":::x016C:\\Lib\\drums.qzs\\Kick",
        ":::",
        ":::e014D:\\Banks\\g.sf2\\q\\Grand",
        ":::e014D:\\Banks\\g.sf2\\s\\a\\b\\c",
        ":::g008D:\\a.gig\\z\\00003Piano",
        ":::dE\\A\\001\\z\\KICK",
        // A device that is not attached: not some other disk's sample.
        ":::dF\\A\\001\\s\\KICK",
        ":::s003XYZ\\A\\001",
    };
    for (const char* text : texts) {
        // The path starts with content, so the check can tell "left alone" from "cleared".
        LocationPath path = fileAt("C:\\keep.wav");
        path.setFromText(text, kStyleNative);
        EXPECT_EQ(windowsText(path), "C:\\keep.wav") << text;
    }
    LocationPath path = fileAt("C:\\keep.wav");
    path.setFromText("", '\\');
    path.setFromText(nullptr, '\\');
    EXPECT_EQ(windowsText(path), "C:\\keep.wav");
}

TEST(LocationPathEncodingTest, SpecialFormWithoutDevicesNamesNothing)
{
    // No AkaiScope here. The same text names a sample in the tests that register the fake devices.
    LocationPath path = fileAt("C:\\keep.wav");
    path.setFromText(":::dE\\A\\001\\s\\KICK", kStyleNative);
    EXPECT_EQ(windowsText(path), "C:\\keep.wav");
}

// Feeds random texts to both parsers. The main check is that no call reads outside the buffer,
// which shows when the test runs under a memory checker.
TEST(LocationPathEncodingTest, GarbageNeverReadsPastTheText)
{
    AkaiScope akai;
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    const char alphabet[] = "@:xvdbfFsmgaie0123456789-\\/.AZ";
    for (int round = 0; round < 4000; ++round) {
        // Odd rounds start with "@" and even rounds with ":::", so both forms get past their
        // opening check half of the time.
        std::string text = round % 2 ? "@" : ":::";
        const int length = static_cast<int>(random() % 40);
        // The - 1 leaves out the terminating zero of the alphabet, which would end the text early.
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % (sizeof alphabet - 1)];
        // Exact-size heap copies let the sanitizer see any read past the end.
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back(0);
        LocationPath path;
        path.decode(copy.data());
        path.setFromText(copy.data(), '\\');
        path.setFromText(copy.data(), kStyleNative);
        const String again = path.encode();
        if (!again.isNull()) {
            // At most as many elements, not equally many, because encoding drops those of kind
            // kElementNone.
            EXPECT_LE(decoded(again.c_str()).elementCount(), path.elementCount());
        }
    }
}

TEST(LocationPathEncodingTest, ContainerBuildersAndSplitters)
{
    const LocationPath container = fileAt("C:\\Lib\\drums.qzs");
    LocationPath monolith;
    ASSERT_TRUE(monolith.makeMonolithLocation(container, fileAt("Kick\\k1.wav")));
    EXPECT_EQ(windowsText(monolith), "C:\\Lib\\<drums.qzs>\\Kick\\k1.wav");
    LocationPath outerPath, innerPath;
    ASSERT_TRUE(monolith.splitMonolithLocation(outerPath, innerPath));
    EXPECT_TRUE(outerPath.equals(container, true));
    EXPECT_TRUE(innerPath.equals(fileAt("Kick\\k1.wav"), true));
    // Splitting a path that is not a monolith fails and also empties the outer path, so the result
    // of the earlier split is gone.
    EXPECT_FALSE(container.splitMonolithLocation(outerPath, innerPath));
    EXPECT_TRUE(outerPath.isEmpty());

    // An absolute inner path still succeeds, but none of its elements are taken over; the location
    // ends at the container.
    LocationPath absoluteInner;
    ASSERT_TRUE(absoluteInner.makeMonolithLocation(container, fileAt("C:\\x.wav")));
    EXPECT_EQ(windowsText(absoluteInner), "C:\\Lib\\<drums.qzs>\\");

    // Two ways to refuse: makeContainerLocation leaves the old path in place for a class it does
    // not build, while makeMonolithLocation with an empty container clears it.
    LocationPath refused = fileAt("C:\\keep.wav");
    EXPECT_FALSE(refused.makeContainerLocation(container, LocationPath(), kClassAkai));
    EXPECT_EQ(windowsText(refused), "C:\\keep.wav");
    EXPECT_FALSE(refused.makeContainerLocation(container, LocationPath(), kClassFileSystem));
    EXPECT_FALSE(refused.makeMonolithLocation(LocationPath(), fileAt("a.wav")));
    EXPECT_TRUE(refused.isEmpty());

    const LocationPath bank = fileAt("C:\\bank.sf2");
    LocationPath sf2;
    ASSERT_TRUE(sf2.makeSf2Location(bank, "L", "R", String()));
    char entry = 0;
    String sample, partner, preset;
    ASSERT_TRUE(sf2.splitSf2Location(outerPath, entry, sample, partner, preset));
    EXPECT_EQ(entry, 's');
    EXPECT_EQ(sample, "L");
    EXPECT_EQ(partner, "R");
    EXPECT_TRUE(preset.isNull());
    EXPECT_TRUE(outerPath.equals(bank, true));

    ASSERT_TRUE(sf2.makeSf2Location(bank, "L", "", String()));
    EXPECT_TRUE(sf2.element(sf2.elementCount() - 1).altName.isNull());
    // Without names the location is the container root alone. It still splits successfully, with 0
    // as the entry letter.
    ASSERT_TRUE(sf2.makeSf2Location(bank, String(), String(), String()));
    EXPECT_EQ(windowsText(sf2), "C:\\<bank.sf2>\\");
    ASSERT_TRUE(sf2.splitSf2Location(outerPath, entry, sample, partner, preset));
    EXPECT_EQ(entry, 0);
    // A partner needs a sample, and here a preset is given instead. The call is refused and the
    // path from the line above stays.
    EXPECT_FALSE(sf2.makeSf2Location(bank, String(), "R", "Grand"));
    EXPECT_EQ(windowsText(sf2), "C:\\<bank.sf2>\\");

    LocationPath giga;
    ASSERT_TRUE(giga.makeGigaLocation(fileAt("C:\\a.gig"), String(), "Piano", -1, 3));
    String program;
    // Both start at 0, so the -1 expected for the sample number must have been written by the
    // split.
    int32_t sampleNumber = 0, programNumber = 0;
    ASSERT_TRUE(giga.splitGigaLocation(outerPath, entry, sample, program, sampleNumber, programNumber));
    EXPECT_EQ(entry, 'p');
    EXPECT_EQ(program, "Piano");
    EXPECT_EQ(programNumber, 3);
    EXPECT_EQ(sampleNumber, -1);

    LocationPath broken = giga;
    // The element before the last holds the entry letter. With an unknown letter the split fails,
    // but entry has already been set to it.
    broken.element(broken.elementCount() - 2).name = "q";
    EXPECT_FALSE(broken.splitGigaLocation(outerPath, entry, sample, program, sampleNumber, programNumber));
    EXPECT_EQ(entry, 'q');
    broken.element(broken.elementCount() - 2).name = "";
    EXPECT_FALSE(broken.splitGigaLocation(outerPath, entry, sample, program, sampleNumber, programNumber));
}

TEST(LocationPathEncodingTest, AkaiBuilder)
{
    AkaiScope akai;
    LocationPath path;
    // The arguments are device, partition, volume, sample, partner and program. Partition 0
    // becomes the letter "A" and volume 7 the three digits "007".
    ASSERT_TRUE(path.makeAkaiLocation(0, 0, 7, String(), String(), String()));
    EXPECT_EQ(windowsText(path), "<E>\\A\\007\\");
    EXPECT_EQ(path.element(0).subkind, kAkaiCdDrive);

    // Volume -1 ends the location at its partition.
    ASSERT_TRUE(path.makeAkaiLocation(1, 2, -1, String(), String(), String()));
    EXPECT_EQ(windowsText(path), "<VENDOR DISK 1.00>\\C\\");
    EXPECT_EQ(path.element(0).subkind, kAkaiScsiDevice);

    // Partition -1 ends it at the device, and the volume given as 3 is ignored.
    ASSERT_TRUE(path.makeAkaiLocation(0, -1, 3, String(), String(), String()));
    EXPECT_EQ(path.elementCount(), 1);

    // Partition 25 is "Z", the last one a resolve accepts.
    ASSERT_TRUE(path.makeAkaiLocation(0, 25, 0, String(), String(), String()));
    // Refused only after the device root has been placed, so a failed call can leave a partial
    // path behind.
    EXPECT_FALSE(path.makeAkaiLocation(0, 26, 0, String(), String(), String()));
    EXPECT_EQ(path.elementCount(), 1) << "the device root stays";
    EXPECT_FALSE(path.makeAkaiLocation(0, 27, 0, String(), String(), String()));

    // A location names a sample or a program, not both. Device, partition and volume are already
    // in the path when this is noticed, hence three elements.
    EXPECT_FALSE(path.makeAkaiLocation(0, 0, 1, "S", String(), "P"));
    EXPECT_EQ(path.elementCount(), 3);
    EXPECT_FALSE(path.makeAkaiLocation(0, 0, 1, String(), "R", String()));
    EXPECT_FALSE(path.makeAkaiLocation(-1, 0, 1, String(), String(), String()));
    EXPECT_TRUE(path.isEmpty());
    // The fake access knows devices 0 and 1 and returns an error for 5, so not even a root is
    // placed.
    EXPECT_FALSE(path.makeAkaiLocation(5, 0, 1, String(), String(), String()));
    EXPECT_TRUE(path.isEmpty());

    ASSERT_TRUE(path.makeAkaiLocation(0, 0, 1, String(), String(), "DRUMS"));
    EXPECT_EQ(windowsText(path), "<E>\\A\\001\\p\\DRUMS");
}

TEST(LocationPathEncodingTest, AkaiBuilderWithoutDevicesFails)
{
    LocationPath path = fileAt("C:\\keep.wav");
    // With no access registered the builder fails and clears the path, whereas setFromText leaves
    // its path alone in the same situation.
    EXPECT_FALSE(path.makeAkaiLocation(0, 0, 1, "KICK", String(), String()));
    EXPECT_TRUE(path.isEmpty());
}

TEST(LocationPathEncodingTest, ResolvesAkaiLocations)
{
    AkaiScope scope;
    LocationPath path;
    ASSERT_TRUE(path.makeAkaiLocation(1, 3, 7, "KICK", "KICK-R", String()));

    // The odd starting values of device and entry show that resolveAkai writes both.
    int device = -5;
    AkaiLocation location;
    char entry = 'x';
    AkaiSampleInfo left, right;
    AkaiProgramInfo program;
    ASSERT_TRUE(path.resolveAkai(device, location, entry, &left, &right, &program, false));
    EXPECT_EQ(device, 1);
    EXPECT_EQ(scope.akai.selected, 1);
    // With the last argument false the device is selected and the names are copied, but nothing is
    // looked up on it.
    EXPECT_EQ(scope.akai.lookups, 0);
    EXPECT_EQ(location.partition, 3);
    EXPECT_EQ(location.volume, 7);
    EXPECT_EQ(entry, 's');
    EXPECT_STREQ(left.name, "KICK");
    EXPECT_STREQ(right.name, "KICK-R");
    EXPECT_EQ(left.volume, -1) << "not looked up";

    ASSERT_TRUE(path.resolveAkai(device, location, entry, &left, &right, &program, true));
    // One lookup for the volume and one for each sample of the pair.
    EXPECT_EQ(scope.akai.lookups, 3);
    EXPECT_EQ(left.volume, 7);
    EXPECT_EQ(right.partition, 3);

    // Without records to fill, a sample location does not resolve.
    EXPECT_FALSE(path.resolveAkai(device, location, entry, nullptr, nullptr, &program, false));

    LocationPath missing;
    // The fake disk has no sample with a lower-case first letter. The location still resolves from
    // its text alone and fails only when the lookup is asked for.
    ASSERT_TRUE(missing.makeAkaiLocation(0, 0, 1, "kick", String(), String()));
    EXPECT_TRUE(missing.resolveAkai(device, location, entry, &left, &right, nullptr, false));
    EXPECT_FALSE(missing.resolveAkai(device, location, entry, &left, &right, nullptr, true));

    LocationPath programPath;
    ASSERT_TRUE(programPath.makeAkaiLocation(0, 1, 2, String(), String(), "A-LONG-PROGRAM-NAME"));
    AkaiProgramInfo stale;
    // A leftover name shows that the record is overwritten, not just filled when blank.
    std::strcpy(stale.name, "OLD");
    ASSERT_TRUE(programPath.resolveAkai(device, location, entry, nullptr, nullptr, &stale, true));
    EXPECT_EQ(entry, 'p');
    EXPECT_STREQ(stale.name, "A-LONG-PROGR") << "names are cut to 12 characters";

    LocationPath deviceOnly;
    ASSERT_TRUE(deviceOnly.makeAkaiLocation(0, -1, -1, String(), String(), String()));
    EXPECT_TRUE(deviceOnly.resolveAkai(device, location, entry, nullptr, nullptr, nullptr, true));
    // The call before left partition 1 here, so -1 proves that the field is reset when the path
    // names no partition.
    EXPECT_EQ(location.partition, -1);

    LocationPath badVolume;
    // Building does not check that the volume exists; volume 12 is refused only on lookup, since
    // the fake disk has 0 to 9.
    ASSERT_TRUE(badVolume.makeAkaiLocation(0, 0, 12, String(), String(), String()));
    EXPECT_FALSE(badVolume.resolveAkai(device, location, entry, nullptr, nullptr, nullptr, true));

    LocationPath badPartition = path;
    // "[" follows "Z" in ASCII, so it would be partition 26, one past the last allowed.
    badPartition.element(1).name = "[";
    EXPECT_FALSE(badPartition.resolveAkai(device, location, entry, &left, &right, nullptr, false));

    LocationPath unknownDevice = path;
    // The changed name gives a key that findDevice does not know, so the location fails even
    // without a lookup.
    unknownDevice.element(0).name = "OTHER";
    EXPECT_FALSE(unknownDevice.resolveAkai(device, location, entry, &left, &right, nullptr, false));
    EXPECT_FALSE(fileAt("C:\\a.wav").resolveAkai(device, location, entry, &left, &right, nullptr, false));
}

} // namespace
