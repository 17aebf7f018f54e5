// The settings file's reader over damage: a realistic file of the program's
// settings as the writer writes it, each kind of damage at each of its
// lines. No value is ever read into a key it was not written under, and a
// damaged value line loses only itself.
#include "platform/RegistryHive.h"

#include "support/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace platform;
using namespace platform::hives;

namespace {

HiveValue dwordValue(std::string name, uint32_t word)
{
    return {std::move(name), kRegistryDword,
            {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)}};
}

HiveValue textValue(std::string name, const std::string& text)
{
    HiveValue value{std::move(name), kRegistryString, {text.begin(), text.end()}};
    value.data.push_back(0);
    return value;
}

HiveKey& keyOf(Hive& hive, const std::vector<std::string>& path)
{
    HiveKey* key = &hive.root;
    for (const std::string& name : path) {
        HiveKey* child = findChild(*key, name);
        key = child ? child : addChild(hive, *key, name);
    }
    return *key;
}

// The settings of a program that has run a while: its own key with the
// sound card chosen (257 values), its favourites with a folder of the
// user's, and another program of the same maker that keeps a list of the
// same names in its key, the next one down.
void fillWithProgramSettings(Hive& hive)
{
    const std::vector<std::string> product = {"Software", "Quellwerk", "ZVL Gustwhirler"};
    keyOf(hive, {"Software", "Quellwerk"});
    HiveKey& own = keyOf(hive, product);
    std::istringstream flags(
        "activateComputerKeyboard activateHSXOnLoad_AKAI activateHSXOnLoad_EXS activateHSXOnLoad_Giga"
        " activateHSXOnLoad_Halion activateHSXOnLoad_LM4 activateHSXOnLoad_Sarvind activateHSXOnLoad_SF2"
        " activateHSXOnLoad_Tambrel autoCombineImportedSamples autoEnableFX autoMuteNewInstrument"
        " autoSearchNonInteractive autoSelectGroups bufferSizeHSX bufferSizeVoiceHSX bypassFilterGiga"
        " catchHostKeyboard catchHostMouseWheel cloneNewGroup cpuThrottleThreshold defaultRootKey"
        " disableMemoryPaging disableOSDiskCache doubleClickOnSampleCreatesInstrument enableDefaultClick enableHSX"
        " globalKeyrangeMax globalKeyrangeMin globalMidiChannel globalTranspose globalVelocity globalVoiceLimit"
        " height_A height_B height_C idxCurOptionPane ignoreDuplicateChunks inflateSamplesTo32Bit keyFollow"
        " lastViewSize latchMidiMode localOff lockEditor masterTune midiClockIn midiClockOut numOutMono"
        " numOutStereo numVoicesHSX pedalMode pitchBendRange previewVolume safetyChecks sarvindSavesPatchesAsV070"
        " saveDlgAbsolutePaths saveDlgMode seekRemovableMedia showAIFF showBNK showBrowser showCrossfades"
        " ShowEffects showEXS showFXP showINS ShowKeyboard showKeyboardMapping showKIT showLM4 ShowModulation"
        " showNetworkDrivesInBrowser showQZI showQZM showRack showREX showSampleNames showSD2 showSND"
        " showSystemInfos ShowTheBrowser showUnknown showWAV skipBypassedModules sliceDlgCreateEnv"
        " sliceDlgMappingBaseKey sliceDlgMeasureDenom sliceDlgMeasureNom sliceDlgSaveMIDI sliceDlgSetIntOnly"
        " sliceDlgSetStartCtit soloMode useGroupOutput useLargeBrowserFont useLog2Zoom useSampleIconForAudition"
        " useStdCCs width_A width_B width_C widthFBColumn1 widthFBColumn2 widthFBColumn3 widthGLColumn1"
        " widthGLColumn2 widthMLColumn1 widthMLColumn2 widthMLColumn3 widthVLColumn1 widthVLColumn2"
        " widthVLColumn3 widthVLColumn4 widthVLColumn5 widthVLColumn6 widthZLColumn1 widthZLColumn2"
        " widthZLColumn3 widthZLColumn4 Window.PositionX Window.PositionY");
    uint32_t word = 0;
    for (std::string name; flags >> name; word = word * 7 % 1009 + 1)
        putValue(hive, own, dwordValue(name, word));
    putValue(hive, own, textValue("ContentDir", "/home/me/Samples/Library/"));
    putValue(hive, own, textValue("InstallDir", ""));
    putValue(hive, own, textValue("lastLoadSavePath", "/home/me/Samples/Library/Instruments/Pianos/"));
    putValue(hive, own, textValue("waveEditorAppPath", "/usr/bin/audacity"));
    putValue(hive, own, textValue("AB AudioDevice", "HDA Intel PCH: ALC892 Analog (hw:0,0)"));
    putValue(hive, own, textValue("AB AudioInputDevice", ""));
    putValue(hive, own, dwordValue("AB SampleRate", 48000));
    putValue(hive, own, dwordValue("AB Latency", 256));
    putValue(hive, own, dwordValue("AB InputLatency", 256));
    for (uint32_t i = 0; i < 32; ++i) {
        const std::string n = " " + std::to_string(i);
        putValue(hive, own, dwordValue("AB OutputChannel" + n, i < 2 ? i : 0xffffffffu));
        putValue(hive, own, dwordValue("AB InputChannel" + n, 0xffffffffu));
        putValue(hive, own, dwordValue("AB MidiOutPort" + n, i == 0 ? 1 : 0xffffffffu));
        putValue(hive, own, dwordValue("AB MidiInPort" + n, i < 16 ? i : 0xffffffffu));
    }
    std::vector<std::string> favouritesKey = product;
    favouritesKey.push_back("favourites");
    HiveKey& favourites = keyOf(hive, favouritesKey);
    putValue(hive, favourites, dwordValue("isInitialized", 1));
    const char* const favourite[][2] = {
        {"0000fav", "<anchor>"},
        {"0000fav.0000", "0001"},
        {"0000fav.0001", "0002"},
        {"0000fav.0002", "0003"},
        {"0001fav", "Samples"},
        {"0002fav", "Instruments"},
        {"0003fav", "My drums"},
        {"0003pat.0000", "/home/me/Samples/Library/Instruments/Drums/Kit 1.qzi"},
        {"0003tit.0000", "Kit 1"},
        {"0003pat.0001", "/home/me/Samples/Library/Instruments/Drums/Brushes.qzi"},
        {"0003tit.0001", "Brushes"},
    };
    for (const auto& [name, text] : favourite)
        putValue(hive, favourites, textValue(name, text));
    HiveKey& other = keyOf(hive, {"Software", "Quellwerk", "ZVL Hallraum"});
    putValue(hive, other, dwordValue("isInitialized", 0));
    putValue(hive, other, textValue("0000fav", "<anchor>"));
    putValue(hive, other, textValue("0000fav.0000", "0003"));
    putValue(hive, other, textValue("0003fav", "NOT MINE"));
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A value by its key's path and its name, both folded.
using ValueAt = std::pair<std::string, std::string>;

// The program's settings as the writer writes them, with what each line of
// the file holds.
struct WrittenSettings {
    WrittenSettings()
    {
        fillWithProgramSettings(hive);
        text = hiveText(hive.root);
        lines = linesOf(text);
        isKey.resize(lines.size());
        valueAt.resize(lines.size());
        valueOn.resize(lines.size());
        size_t line = 1;
        number(hive.root, "", line);
        EXPECT_EQ(line, lines.size());
    }

    // The lines whose values line at held: its own, or its key's.
    std::vector<size_t> heldBy(size_t at) const
    {
        std::vector<size_t> held;
        if (at > 0 && !isKey[at])
            held.push_back(at);
        for (size_t i = at + 1; isKey[at] && i < lines.size() && !isKey[i]; ++i)
            held.push_back(i);
        return held;
    }

    // Whether the file holds a value of that name and bytes.
    bool holds(const std::string& folded, const HiveValue& value) const
    {
        for (const auto& [written, line] : lineOf)
            if (valueAt[line].second == folded && written->type == value.type && written->data == value.data)
                return true;
        return false;
    }

    Hive hive;
    std::string text;
    std::vector<std::string> lines;
    std::vector<bool> isKey;
    std::vector<ValueAt> valueAt;
    std::vector<const HiveValue*> valueOn;
    std::map<const HiveValue*, size_t> lineOf;

private:
    // Numbers the lines as the writer writes them.
    void number(const HiveKey& key, const std::string& path, size_t& line)
    {
        if (!path.empty() || !key.values.empty())
            isKey[line++] = true;
        for (const auto& [folded, value] : key.values) {
            valueAt[line] = {path, folded};
            valueOn[line] = &value;
            lineOf[&value] = line++;
        }
        for (const auto& [folded, child] : key.children)
            number(*child, path + "\\" + folded, line);
    }
};

// What a read of damaged text gives of the written values.
struct Outcome {
    explicit Outcome(size_t lines) : readLines(lines) {}
    int read = 0;     // values read into their own key, as written
    int wrongKey = 0; // values read into a key the file did not hold them in
    int misread = 0;  // values read with other bytes, or under a name never written
    // The value lines whose values were read as written.
    std::vector<bool> readLines;
};

void compareKey(const HiveKey& found, const HiveKey* written, const WrittenSettings& settings, Outcome& outcome)
{
    for (const auto& [folded, value] : found.values) {
        const HiveValue* there = nullptr;
        if (written)
            if (auto it = written->values.find(folded); it != written->values.end())
                there = &it->second;
        if (there && there->type == value.type && there->data == value.data) {
            outcome.readLines[settings.lineOf.at(there)] = true;
            ++outcome.read;
        } else {
            ++(settings.holds(folded, value) ? outcome.wrongKey : outcome.misread);
        }
    }
    for (const auto& [folded, child] : found.children) {
        const HiveKey* writtenChild = nullptr;
        if (written)
            if (auto it = written->children.find(folded); it != written->children.end())
                writtenChild = it->second.get();
        compareKey(*child, writtenChild, settings, outcome);
    }
}

// The bytes of NULs that a crash leaves over several lines, here.
constexpr size_t kNulBlock = 512;

// A kind of damage, done to the line of text from begin to end (its line
// feed at end).
struct Damage {
    const char* what;
    const char* id; // the test's name
    std::function<void(std::string& text, size_t begin, size_t end)> apply;
};

std::vector<Damage> makeDamageKinds()
{
    const auto replaced = [](const std::string& with) {
        return [with](std::string& text, size_t begin, size_t end) { text.replace(begin, end - begin, with); };
    };
    const auto middle = [](size_t begin, size_t end) { return begin + (end - begin) / 2; };
    return {
        {"junk text", "JunkText", replaced("this line is junk")},
        {"NUL bytes", "NulBytes",
         [](std::string& text, size_t begin, size_t end) { text.replace(begin, end - begin, end - begin, '\0'); }},
        {"a NUL block inside", "NulBlockInside",
         [=](std::string& text, size_t begin, size_t end) { text.insert(middle(begin, end), 16, '\0'); }},
        {"a NUL block over lines", "NulBlockOverLines",
         [=](std::string& text, size_t begin, size_t end) {
             const size_t from = middle(begin, end);
             text.replace(from, kNulBlock, std::min(kNulBlock, text.size() - from), '\0');
         }},
        {"a CR inside", "CrInside",
         [=](std::string& text, size_t begin, size_t end) { text.insert(middle(begin, end), "\r"); }},
        {"cut short", "CutShort",
         [=](std::string& text, size_t begin, size_t end) { text.erase(middle(begin, end), (end - begin + 1) / 2); }},
        {"the file cut inside", "FileCutInside",
         [=](std::string& text, size_t begin, size_t end) { text.resize(middle(begin, end)); }},
        {"joined to the next", "JoinedToTheNext", [](std::string& text, size_t, size_t end) { text.erase(end, 1); }},
        {"deleted", "Deleted", [](std::string& text, size_t begin, size_t end) { text.erase(begin, end + 1 - begin); }},
        {"duplicated", "Duplicated",
         [](std::string& text, size_t begin, size_t end) { text.insert(begin, text.substr(begin, end + 1 - begin)); }},
        {"a byte-order mark before", "ByteOrderMarkBefore",
         [](std::string& text, size_t begin, size_t) { text.insert(begin, "\xef\xbb\xbf"); }},
        {"random bytes", "RandomBytes",
         [](std::string& text, size_t begin, size_t end) {
             std::mt19937 random(static_cast<unsigned>(begin));
             for (size_t i = begin; i < end; ++i)
                 text[i] = static_cast<char>(random() & 0xff);
         }},
        {"only [", "OnlyOpeningBracket", replaced("[")},
        {"only ]", "OnlyClosingBracket", replaced("]")},
    };
}

const std::vector<Damage>& damageKinds()
{
    static const std::vector<Damage> kinds = makeDamageKinds();
    return kinds;
}

class RegistryHiveDamageTest : public ::testing::TestWithParam<size_t> {};

} // namespace

// The damage matrix: each kind of damage at each line of the file, read as
// the program reads it. Printed: the values read as written, lost, read into
// a key they were not written under, and read otherwise wrong, over all
// lines; and the lines where the damage lost more than it held or read a
// value wrongly.
TEST_P(RegistryHiveDamageTest, AtEveryLineLosesOnlyWhatItHeldAndNoValueLandsInAnotherKey)
{
    const WrittenSettings settings;
    const std::vector<std::string>& lines = settings.lines;
    ASSERT_EQ(lines.size(), 279u);
    ASSERT_EQ(settings.lineOf.size(), 257u + 11u + 4u + 1u);
    std::vector<size_t> starts = {0};
    for (const std::string& line : lines)
        starts.push_back(starts.back() + line.size() + 1);
    {
        const Damage& damage = damageKinds()[GetParam()];
        const std::string kind = damage.what;
        Outcome total(0);
        int lost = 0;
        int faulty = 0;
        for (size_t at = 0; at < lines.size(); ++at) {
            SCOPED_TRACE("line " + std::to_string(at + 1) + ": " + lines[at]);
            std::string text = settings.text;
            damage.apply(text, starts[at], starts[at + 1] - 1);
            Hive hive;
            readHiveText(text, hive);
            Outcome outcome(lines.size());
            compareKey(hive.root, &settings.hive.root, settings, outcome);
            total.read += outcome.read;
            total.wrongKey += outcome.wrongKey;
            total.misread += outcome.misread;
            // What the damage may lose: the values of the lines it touched.
            std::vector<size_t> touched;
            if (kind == "the file cut inside")
                for (size_t i = at; i < lines.size(); ++i)
                    touched.push_back(i);
            else if (kind == "a NUL block over lines")
                for (size_t i = at, from = (starts[at] + starts[at + 1] - 1) / 2;
                     i < lines.size() && starts[i] < from + kNulBlock; ++i)
                    touched.push_back(i);
            else if (kind != "duplicated")
                touched.push_back(at);
            if (kind == "joined to the next" && at + 1 < lines.size())
                touched.push_back(at + 1);
            std::vector<bool> mayLose(lines.size());
            size_t mayLoseCount = 0;
            bool valueLinesOnly = true;
            for (size_t i : touched) {
                valueLinesOnly = valueLinesOnly && !settings.isKey[i];
                for (size_t held : settings.heldBy(i)) {
                    mayLoseCount += mayLose[held] ? 0 : 1;
                    mayLose[held] = true;
                }
            }
            std::string beyond;
            size_t lostHere = 0;
            for (const auto& [value, line] : settings.lineOf) {
                if (outcome.readLines[line])
                    continue;
                ++lostHere;
                if (!mayLose[line])
                    beyond += " " + lines[line];
            }
            lost += static_cast<int>(lostHere);
            // A damaged value line loses itself only.
            const bool lostMore = !beyond.empty() || (valueLinesOnly && lostHere != mayLoseCount);
            // A line deleted whole leaves a file in the writer's form where
            // what follows it keeps the writer's order: its key's values
            // read as the key's before it.
            const bool untold = kind == "deleted" && settings.isKey[at];
            if (untold || (!lostMore && outcome.wrongKey == 0 && outcome.misread == 0))
                continue;
            ++faulty;
            EXPECT_EQ(outcome.wrongKey, 0);
            EXPECT_EQ(outcome.misread, 0);
            EXPECT_FALSE(lostMore) << lostHere << " values lost:" << beyond.substr(0, 300);
        }
        std::printf("%-26s %6s %6s %9s %7s %10s\n%-26s %6d %6d %9d %7d %10d\n", "damage", "read", "lost", "wrong key",
                    "misread", "bad lines", damage.what, total.read, lost, total.wrongKey, total.misread, faulty);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegistryHiveDamageTest, ::testing::Range(size_t{0}, damageKinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return damageKinds()[info.param].id; });

namespace {

// What the registry reads of the written values, as a new process would: the
// lines whose values it reads as written, and the values it reads into
// another key or with other bytes (every name of the file asked of every
// key of it).
struct RegistryRead {
    std::set<size_t> asWritten;
    std::vector<std::string> wrong;
};

RegistryRead readThroughTheRegistry(const WrittenSettings& settings)
{
    std::set<std::string> keys;
    std::set<std::string> names;
    std::map<ValueAt, size_t> lineAt;
    for (const auto& [value, line] : settings.lineOf) {
        keys.insert(settings.valueAt[line].first);
        names.insert(settings.valueAt[line].second);
        lineAt[settings.valueAt[line]] = line;
    }
    RegistryRead read;
    for (const std::string& path : keys) {
        RegistryKey key;
        if (key.open(RegistryHive::User, path, kRegistryRead) != kRegistryOk)
            continue;
        for (const std::string& name : names) {
            RegistryValue value;
            if (key.queryValue(name, value) != kRegistryOk)
                continue;
            auto it = lineAt.find({path, name});
            const HiveValue* written = it != lineAt.end() ? settings.valueOn[it->second] : nullptr;
            if (written && written->type == value.type && written->data == value.data)
                read.asWritten.insert(it->second);
            else
                read.wrong.push_back(path + "|" + name);
        }
    }
    return read;
}

class RegistryDamageTest : public ::testing::Test {
protected:
    void start(const std::string& text)
    {
        std::filesystem::create_directories(sandbox.userFolder());
        std::filesystem::remove(sandbox.userFile() + ".damaged");
        std::ofstream(sandbox.userFile(), std::ios::binary | std::ios::trunc) << text;
        sandbox.restart();
    }
    // Saves a change, as the program's quit does, and reads the file the
    // save wrote as the next start does.
    void saveAndRestart()
    {
        RegistryKey key;
        ASSERT_EQ(key.create(RegistryHive::User, "Software\\Quellwerk\\ZVL Gustwhirler"), kRegistryOk);
        ASSERT_EQ(key.setDword("savedAtQuit", 1), kRegistryOk);
        ASSERT_EQ(key.flush(), kRegistryOk);
        sandbox.restart();
    }

    RegistrySandbox sandbox;
    const WrittenSettings settings;
};

size_t lineStarting(const std::vector<std::string>& lines, const std::string& start)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, start.size(), start) == 0)
            return i;
    ADD_FAILURE() << "no line " << start;
    return 0;
}

} // namespace

// A key's line lost to junk or to the NUL bytes a crash leaves keeps that
// key's values out of the key before it, at the read and in the file the
// next save writes: the favourites stay the user's, and the program's own
// values go into no other key. A value's line lost the same way loses only
// that value.
TEST_F(RegistryDamageTest, NoValueAfterADamagedLineIsReadIntoAKeyItWasNotWrittenUnder)
{
    const std::string product = "[Software\\Quellwerk\\ZVL Gustwhirler";
    const struct {
        const char* what;
        std::string line; // the start of the line damaged
        std::string with;
    } cases[] = {
        {"the key after the favourites as junk", "[Software\\Quellwerk\\ZVL Hallraum]", "this line is junk"},
        {"the key after the favourites as NUL bytes", "[Software\\Quellwerk\\ZVL Hallraum]", std::string(34, '\0')},
        {"the favourites' key as NUL bytes", product + "\\favourites]", std::string(46, '\0')},
        {"the program's key as junk", product + "]", "this line is junk"},
        {"the program's key as a line of only [", product + "]", "["},
        {"the program's key with a CR inside", product + "]", "[Software\\Quellwerk\\ZVL\rGustwhirler]"},
        {"a value as junk", "\"cloneNewGroup\"", "this line is junk"},
        {"a value as a line of only [", "\"AB OutputChannel 3\"", "["},
        {"a value as a line of only ]", "\"0001fav\"", "]"},
        {"the favourites' first value as NUL bytes", "\"0000fav\"", std::string(20, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t at = lineStarting(settings.lines, c.line);
        std::vector<std::string> damaged = settings.lines;
        damaged[at] = c.with;
        const std::vector<size_t> heldLines = settings.heldBy(at);
        const std::set<size_t> held(heldLines.begin(), heldLines.end());
        start(joined(damaged));
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "as read" : "as saved");
            EXPECT_EQ(registryHiveDamaged(RegistryHive::User), round == 0);
            const RegistryRead read = readThroughTheRegistry(settings);
            EXPECT_TRUE(read.wrong.empty()) << read.wrong.size() << " values read into a key they were not written"
                                            << " under, the first " << read.wrong.front();
            size_t lost = 0;
            for (const auto& [value, line] : settings.lineOf)
                if (!read.asWritten.count(line)) {
                    EXPECT_TRUE(held.count(line)) << "lost " << settings.lines[line];
                    ++lost;
                }
            if (!settings.isKey[at]) {
                EXPECT_EQ(lost, 1u);
            }
            if (round == 0)
                saveAndRestart();
        }
    }
}

// The first line: a byte-order mark in front of the header, as editors that
// save "UTF-8 with BOM" write, is read as nothing, and so are an editor's CR
// LF line ends; a header line that is damaged or missing loses only itself,
// and the file counts as damaged.
TEST_F(RegistryDamageTest, TheFirstLineLosesOnlyItself)
{
    const std::string header = std::string(kHeader) + "\n";
    ASSERT_EQ(settings.lines[0] + "\n", header);
    const std::string rest = settings.text.substr(header.size());
    std::string crLf;
    for (const std::string& line : settings.lines)
        crLf += line + "\r\n";
    const std::string bom = "\xef\xbb\xbf";
    const struct {
        const char* what;
        std::string text;
        bool damaged;
    } cases[] = {
        {"a byte-order mark", bom + header + rest, false},
        {"a byte-order mark and CR LF line ends", bom + crLf, false},
        {"CR LF line ends", crLf, false},
        {"CR LF line ends cut between the last CR and LF", crLf.substr(0, crLf.size() - 1), false},
        {"a junk line before the header", "this line is junk\n" + header + rest, true},
        {"the header as NUL bytes", std::string(header.size() - 1, '\0') + "\n" + rest, true},
        {"a CR inside the header", "; Quellwerk registry\r hive, format 1\n" + rest, true},
        {"the header cut short", header.substr(0, 17) + "\n" + rest, true},
        {"the header joined to the next line", header.substr(0, header.size() - 1) + rest, true},
        {"no header", rest, true},
        {"a byte-order mark and no header", bom + rest, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.text);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "as read" : "as saved");
            EXPECT_EQ(registryHiveDamaged(RegistryHive::User), c.damaged && round == 0);
            const RegistryRead read = readThroughTheRegistry(settings);
            EXPECT_EQ(read.asWritten.size(), settings.lineOf.size());
            EXPECT_TRUE(read.wrong.empty());
            if (round == 0)
                saveAndRestart();
        }
    }
}

// A CR inside a line of a file whose lines end with line feeds is damage
// (the writer escapes it): the line is lost whole, never read as a shorter
// line that still looks valid.
TEST_F(RegistryDamageTest, ACrInsideALineOfLineFeedsLosesTheLineWhole)
{
    start(std::string(kHeader) + "\n[A]\n\"list\"=hex(3):01,02\r,03\n\"word\"=dword:00000007\n");
    EXPECT_TRUE(registryHiveDamaged(RegistryHive::User));
    RegistryKey key;
    ASSERT_EQ(key.open(RegistryHive::User, "A", kRegistryRead), kRegistryOk);
    RegistryValue value;
    EXPECT_EQ(key.queryValue("list", value), kRegistryNotFound);
    ASSERT_EQ(key.queryValue("word", value), kRegistryOk);
    EXPECT_EQ(value.data, std::vector<uint8_t>({7, 0, 0, 0}));
}

// A file whose lines are all valid but that holds more than a read takes is
// told apart from a damaged one: it counts as damaged (its save keeps it
// aside), and every line of it was read. One with damage too, or too large
// for even what the read passes over, is damaged only.
TEST_F(RegistryDamageTest, AValidFilePastTheBoundsOfAReadIsToldApartFromADamagedOne)
{
    const auto keys = [](size_t count) {
        std::string lines;
        for (size_t k = 0; k < count; ++k)
            lines += "[K" + std::to_string(k) + "]\n";
        return lines;
    };
    std::string values;
    for (size_t v = 0; values.size() <= kRegistryMaxFileBytes; ++v)
        values += "\"v" + std::to_string(v) + "\"=sz:\"" + std::string(100, 'v') + "\"\n";
    const std::string header = std::string(kHeader) + "\n";
    const struct {
        const char* what;
        std::string text;
        bool damaged;
        bool pastBounds;
    } cases[] = {
        {"as many keys as a read takes", header + keys(kRegistryMaxKeys), false, false},
        {"a key more", header + keys(kRegistryMaxKeys + 1), true, true},
        {"more bytes", header + "[A]\n" + values, true, true},
        {"a key more and a junk line", header + "junk\n" + keys(kRegistryMaxKeys + 1), true, false},
        {"a key more and no header", keys(kRegistryMaxKeys + 1), true, false},
        {"more keys than the read passes over", header + keys(kRegistryMaxKeys + kRegistryMaxPassedOverKeys + 1), true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.text);
        EXPECT_EQ(registryHiveDamaged(RegistryHive::User), c.damaged);
        EXPECT_EQ(registryHivePastBounds(RegistryHive::User), c.pastBounds);
    }
}

// What tells a lost key's line from a lost value's line, one rule a case,
// in files as the writer writes them: a value after a bad line goes into
// the key before only where the writer's order of values and keys holds.
TEST_F(RegistryDamageTest, TheWritersOrderTellsALostKeyLineFromALostValueLine)
{
    const std::string header = std::string(kHeader) + "\n";
    const std::string a = "[A]\n\"a1\"=dword:00000001\n\"a5\"=dword:00000005\n";
    const struct {
        const char* what;
        std::string text;
        std::string read; // "key|value=dword" of each value read, in the keys' order
    } cases[] = {
        {"values in order after a bad line, up to the end", a + "junk\n\"a7\"=dword:00000007\n", "A|a1=1 A|a5=5 A|a7=7"},
        {"values in order after a bad line, up to a key in order",
         a + "junk\n\"a7\"=dword:00000007\n[B]\n\"b\"=dword:00000002\n", "A|a1=1 A|a5=5 A|a7=7 B|b=2"},
        {"a value after a bad line that sorts before the last", a + "junk\n\"a3\"=dword:00000003\n\"a9\"=dword:00000009\n",
         "A|a1=1 A|a5=5"},
        {"a value after a bad line that the key holds", a + "junk\n\"a1\"=dword:00000002\n", "A|a1=1 A|a5=5"},
        {"values in order after a bad line, up to a key out of order",
         a + "junk\n\"a7\"=dword:00000007\n[A\\B\\C]\n\"c\"=dword:00000003\n", "A|a1=1 A|a5=5 A\\B\\C|c=3"},
        {"a key's line joined to its first value's", a + "[B]\"b1\"=dword:00000002\n\"b2\"=dword:00000003\n",
         "A|a1=1 A|a5=5"},
        {"a value's line joined to the next key's", a + "\"a6\"=dword:00000006[B]\n\"b\"=dword:00000002\n",
         "A|a1=1 A|a5=5"},
        {"two keys' lines joined", "[A][A\\B]\n\"b\"=dword:00000002\n", "A\\B|b=2"},
    };
    const char* const keys[] = {"A", "B", "A\\B", "A\\B\\C"};
    const char* const names[] = {"a1", "a3", "a5", "a6", "a7", "a9", "b", "b1", "b2", "c"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(header + c.text);
        EXPECT_TRUE(registryHiveDamaged(RegistryHive::User));
        std::string read;
        for (const char* path : keys) {
            RegistryKey key;
            RegistryValue value;
            for (const char* name : names)
                if (key.open(RegistryHive::User, path, kRegistryRead) == kRegistryOk
                    && key.queryValue(name, value) == kRegistryOk)
                    read += std::string(read.empty() ? "" : " ") + path + "|" + name + "="
                            + std::to_string(value.data[0]);
        }
        EXPECT_EQ(read, c.read);
    }
}

// The writer escapes brackets in a key's name, so that "][" inside a key's
// line only ever shows two lines joined; a name with brackets reads back.
TEST_F(RegistryDamageTest, BracketsInAKeysNameAreWrittenEscapedAndReadBack)
{
    {
        RegistryKey key;
        ASSERT_EQ(key.create(RegistryHive::User, "Presets][Old]"), kRegistryOk);
        ASSERT_EQ(key.setDword("x", 1), kRegistryOk);
        ASSERT_EQ(key.flush(), kRegistryOk);
    }
    std::ifstream in(sandbox.userFile(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string(kHeader) + "\n[Presets%5d%5bOld%5d]\n\"x\"=dword:00000001\n");
    sandbox.restart();
    RegistryKey key;
    RegistryValue value;
    ASSERT_EQ(key.open(RegistryHive::User, "Presets][Old]", kRegistryRead), kRegistryOk);
    EXPECT_EQ(key.queryValue("x", value), kRegistryOk);
    EXPECT_FALSE(registryHiveDamaged(RegistryHive::User));
}
