// How gwLibrarySetup's imports find the samples an instrument names: from
// the root, from the instrument's own folder, or beside it where they moved,
// each file going to the sample it is most like, whatever the order of the
// zones; what cannot be found or read is named.
#include "LibraryToolWorld.h"

// Files named from the working folder: the instruments name their samples
// from the root, so they play from any other working folder, and the tool
// says where they play from.
TEST(LibraryImportTest, FilesNamedFromTheWorkingFolderPlayFromAnyOther)
{
    LibraryWorld world;
    const std::string sounds = world.file("sounds");
    fs::create_directories(sounds);
    writeBytes(sounds + "/Tones.sf2", threePresetBank());
    writeInstrumentsWithSamples(sounds);
    const std::string elsewhere = world.file("elsewhere");
    fs::create_directories(elsewhere);
    const struct {
        std::vector<std::string> arguments;
        std::string written; // in the library's instruments
        std::string playsFrom;
    } cases[] = {
        {{"--import", "sounds/Tones.sf2", "--preset", "Sine Piano"}, "Tones/Sine Piano.qzi", sounds + "/Tones.sf2"},
        {{"--import", "./sounds/../sounds/Kit.kit"}, "Kit.qzi", sounds + "/Kit Samples/"},
        {{"--import", "sounds/Pads.txt"}, "Pads.qzi", sounds + "/Pad Samples/"},
        {{"--import", "sounds/Cell.ins"}, "Cell.qzi", sounds + "/"},
        {{"--import", encodedLocation("sounds/Kit.kit"), "--force"}, "Kit.qzi", sounds + "/Kit Samples/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const ToolRun run = world.runIn(world.root(), c.arguments);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.out.find("They play their samples from " + c.playsFrom + ": keep it where it is.\n"),
                  std::string::npos)
            << run.out;
        const CurrentFolderScope away(elsewhere);
        const ZoneCount count = zoneCount(world.instruments() + "/" + c.written);
        EXPECT_GT(count.zones, 0);
        EXPECT_EQ(count.sampled, count.zones);
    }

    // The library filled from a bank named from the working folder.
    const ToolRun filled = world.runIn(world.root(), {"--bank", "sounds/Tones.sf2", "--library", "filled"});
    ASSERT_EQ(filled.status, 0) << filled.output;
    const CurrentFolderScope away(elsewhere);
    for (const char* name : {"Piano", "Organ", "Drums"}) {
        SCOPED_TRACE(name);
        const ZoneCount count = zoneCount(world.file("filled/Instruments/") + name + ".qzi");
        EXPECT_GT(count.zones, 0);
        EXPECT_EQ(count.sampled, count.zones);
    }
}

// An instrument of separate sample files plays them from their folders,
// and the tool names each.
TEST(LibraryImportTest, TheFoldersAnInstrumentPlaysFromAreNamed)
{
    LibraryWorld world;
    const std::string low = world.file("Low Strings");
    const std::string high = world.file("High Strings");
    for (const std::string& folder : {low, high}) {
        fs::create_directories(folder);
        writeToneWav(folder + "/tone.wav");
    }
    writeToneWav(low + "/second.wav");
    const std::string exs = world.file("Strings.exs");
    writeBytes(exs, exsInstrument({{low, "tone.wav"}, {high, "tone.wav"}, {low, "second.wav"}}));
    const ToolRun run = world.run({"--import", exs});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.out, "wrote " + world.instruments() + "/Strings.qzi\n1 instrument from " + exs + " is in "
                           + world.instruments() + ".\nThey play their samples from these places: keep them where"
                           " they are.\n  " + low + "/\n  " + high + "/\n");
    EXPECT_EQ(zoneCount(world.instruments() + "/Strings.qzi"), (ZoneCount{3, 3}));
}

// An instrument whose samples cannot all be loaded: each one left out is
// named, the instrument is written with the others and the status says it
// is not whole; with none left to play, nothing is written.
TEST(LibraryImportTest, SamplesThatCannotBeLoadedAreNamedAndTheStatusSaysSo)
{
    LibraryWorld world;
    const std::string samples = world.file("Strings Samples");
    fs::create_directories(samples);
    writeToneWav(samples + "/low.wav");
    writeBytes(samples + "/mid.wav", "not a sample file at all");
    const std::string exs = world.file("Strings.exs");
    writeBytes(exs, exsInstrument({{samples, "low.wav"}, {samples, "mid.wav"}, {samples, "high.wav"}}));

    ToolRun run = world.run({"--import", exs});
    EXPECT_EQ(run.status, 12) << run.output;
    const std::string said = "gwLibrarySetup: " + exs + ": the sample " + samples;
    EXPECT_NE(run.err.find(said + "/mid.wav cannot be read: it is damaged or of a kind that is not read\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(said + "/high.wav cannot be found\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("low.wav"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("wrote " + world.instruments() + "/Strings.qzi\n"), std::string::npos) << run.out;
    // Where an instrument of separate sample files plays from: their folder.
    EXPECT_NE(run.out.find("They play their samples from " + samples + "/: keep it where it is.\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(zoneCount(world.instruments() + "/Strings.qzi"), (ZoneCount{1, 1}));

    // The folder gone: nothing is left to play, and nothing is written.
    fs::remove_all(samples);
    const std::string gone = world.file("Gone.exs");
    fs::copy_file(exs, gone);
    run = world.run({"--import", gone});
    EXPECT_EQ(run.status, 12) << run.output;
    for (const char* name : {"/low.wav", "/mid.wav", "/high.wav"})
        EXPECT_NE(run.err.find(samples + name + " cannot be found"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(world.instruments() + "/Gone.qzi is not written: none of its samples could be loaded"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(world.instruments() + "/Gone.qzi"));
}

// The project's EXS24 fixtures name their samples in a folder that is not
// there (from the root, "Samples"): the tool finds them where the program's
// Auto-Find looks first, beside the instrument and in the folders right in
// its folder, and names the ones it finds nowhere there. Each file taken
// only because it bears the sample's name, in folders of other names, is
// named with the sample it plays for.
TEST(LibraryImportTest, SamplesThatMovedAreFoundBesideTheInstrument)
{
    ASSERT_FALSE(fs::exists("/Samples/a.wav")) << "the fixtures' own sample folder is there";
    LibraryWorld world;
    using Taken = std::pair<std::string, std::string>; // the sample, the file played ('@': the instrument's folder)
    const struct {
        const char* fixture;
        const char* samplesIn; // below the instrument's folder
        int status;
        ZoneCount count; // of the instrument written
        std::vector<Taken> byNameAlone;
    } cases[] = {
        {"big.exs", "", 0, {2, 2}, {{"/Samples/a.wav", "@/a.wav"}, {"/b.wav", "@/b.wav"}}},
        {"little.exs", "", 0, {2, 2}, {{"/Samples/a.wav", "@/a.wav"}, {"@/x/y/b.wav", "@/b.wav"}}},
        {"big.exs", "Samples", 0, {2, 2}, {{"/b.wav", "@/Samples/b.wav"}}},
        {"little.exs", "Kept", 0, {2, 2}, {{"/Samples/a.wav", "@/Kept/a.wav"}, {"@/x/y/b.wav", "@/Kept/b.wav"}}},
        // Two levels down: further than that search looks.
        {"big.exs", "Kept/Samples", 12, {}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "Fixture" + std::to_string(++n);
        SCOPED_TRACE(name + " from " + c.fixture + ", samples in '" + c.samplesIn + "'");
        const std::string folder = world.file("sounds/" + name);
        const std::string samples = folder + (*c.samplesIn ? "/" + std::string(c.samplesIn) : "");
        fs::create_directories(samples);
        fs::copy_file(std::string(GW_SOURCE_DIR) + "/fuzz/corpus/Exs24/" + c.fixture, folder + "/" + name + ".exs");
        writeToneWav(samples + "/a.wav");
        writeToneWav(samples + "/b.wav");
        const ToolRun run = world.run({"--import", folder + "/" + name + ".exs"});
        EXPECT_EQ(run.status, c.status) << run.output;
        const std::string written = world.instruments() + "/" + name + ".qzi";
        if (c.status != 0) {
            EXPECT_NE(run.err.find("/Samples/a.wav cannot be found"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(written));
            continue;
        }
        std::string said;
        for (Taken taken : c.byNameAlone) {
            for (std::string* text : {&taken.first, &taken.second})
                if ((*text)[0] == '@')
                    text->replace(0, 1, folder);
            said += "gwLibrarySetup: " + folder + "/" + name + ".exs: the sample " + taken.first + " is played from "
                  + taken.second + ", found by its name alone\n";
        }
        EXPECT_EQ(run.err, said);
        EXPECT_NE(run.out.find("They play their samples from " + samples + "/: keep it where it is.\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(zoneCount(written), c.count);
    }
}

namespace {

// A zone of an EXS24 instrument as Windows writes it: its sample's folder
// (backslashes) and file name, over a range of keys.
struct WindowsExsZone {
    const char* folder;
    const char* file;
    uint8_t lowKey;
    uint8_t highKey;
};

std::string windowsExsInstrument(const std::vector<WindowsExsZone>& zones)
{
    Exs24TestInstrument ins;
    ins.name = "Layers";
    for (size_t i = 0; i < zones.size(); ++i) {
        Exs24TestZone zone;
        zone.keyLow = zones[i].lowKey;
        zone.keyHigh = zones[i].highKey;
        zone.rootKey = zones[i].lowKey;
        zone.sampleEnd = kRate;
        zone.groupIndex = 0;
        zone.sampleIndex = int32_t(i);
        ins.zones.push_back(zone);
        ins.samples.push_back({zones[i].file, kRate, zones[i].folder});
    }
    ins.groups.push_back({});
    const std::vector<uint8_t> bytes = exs24File(ins);
    return std::string(bytes.begin(), bytes.end());
}

// The sample each zone of a library instrument plays, loaded from the
// working folder of the moment: "<lowest key>:<file>", the file named from
// folder where it lies there, "<none>" for a zone without its sample.
std::vector<std::string> zoneSamples(const std::string& patch, const std::string& folder)
{
    std::unique_ptr<Engine> engine = Engine::create(kRate);
    auto editor = std::make_unique<EngineEditor>(*engine);
    std::string error;
    std::vector<std::string> samples;
    if (loadIntoEngine(*editor, patch, 0, {}, -1, &error) != 0) {
        ADD_FAILURE() << patch << " does not load: " << error;
        return samples;
    }
    const Instrument* instrument = engine->multi().instrument(0);
    for (int z = 0; instrument && z < instrument->numZones; ++z) {
        const Zone* zone = instrument->zone(z);
        std::string file = "<none>";
        if (zone->sample && zone->sample->frameCount > 0) {
            file = zone->sample->path.toNativeText().c_str();
            if (file.rfind(folder + "/", 0) == 0)
                file.erase(0, folder.size() + 1);
        }
        samples.push_back(std::to_string(zone->lowKey) + ":" + file);
    }
    return samples;
}

} // namespace

// A sample that is not where the instrument names it is taken from beside
// the instrument only where it is the file named: of the files of its name
// there, the one whose folders end most like the named folders, and only
// where no other sample the instrument names is more or as like it. Files
// that match equally well are named and none is taken, two zones that name
// different files never play one, and a file taken by its name alone is
// named with the sample it plays for.
TEST(LibraryImportTest, ASampleBesideTheInstrumentIsTakenOnlyWhereItIsTheOneNamed)
{
    ASSERT_FALSE(fs::exists("/Gone")) << "the instruments' own sample folder is there";
    ASSERT_FALSE(fs::exists("/Samples/a.wav")) << "the fixtures' own sample folder is there";
    LibraryWorld world;
    const std::vector<WindowsExsZone> layers = {{"C:\\Gone\\soft\\", "C3.wav", 0, 59},
                                                {"C:\\Gone\\loud\\", "C3.wav", 60, 127}};
    const WindowsExsZone other = {"C:\\Gone\\", "b.wav", 60, 127};
    const std::string bByName = "/Gone/b.wav is played from @/b.wav, found by its name alone";
    const std::string fixtureB = "/b.wav is played from @/b.wav, found by its name alone";
    const struct {
        const char* what;
        std::vector<WindowsExsZone> zones; // none: the big.exs fixture
        std::vector<std::string> files;    // beside the instrument
        int status;
        std::vector<std::string> played; // by the instrument written
        std::vector<std::string> said;   // on the standard error, each after "<instrument>: the sample "
    } cases[] = {
        {"velocity layers in folders side by side", layers, {"loud/C3.wav", "soft/C3.wav"}, 0,
         {"0:soft/C3.wav", "60:loud/C3.wav"}, {}},
        {"a file two zones name", {{"C:\\Gone\\", "C3.wav", 0, 59}, {"C:\\Gone\\", "c3.WAV", 60, 127}},
         {"Kept/C3.wav"}, 0, {"0:Kept/C3.wav", "60:Kept/C3.wav"},
         {"/Gone/C3.wav is played from @/Kept/C3.wav, found by its name alone",
          "/Gone/c3.WAV is played from @/Kept/C3.wav, found by its name alone"}},
        {"one file for two layers", {layers[0], layers[1], other}, {"C3.wav", "b.wav"}, 12, {"60:b.wav"},
         {"/Gone/soft/C3.wav cannot be found: @/C3.wav, the file of its name found for it, is as like"
          " /Gone/loud/C3.wav, so neither takes it",
          "/Gone/loud/C3.wav cannot be found: @/C3.wav, the file of its name found for it, is as like"
          " /Gone/soft/C3.wav, so neither takes it",
          bByName}},
        {"the other layer's file", {layers[0], layers[1], other}, {"loud/C3.wav", "b.wav"}, 12,
         {"60:loud/C3.wav", "60:b.wav"},
         {"/Gone/soft/C3.wav cannot be found: @/loud/C3.wav, the file of its name found for it, is more like"
          " /Gone/loud/C3.wav",
          bByName}},
        {"files alike as well", {layers[0], other}, {"Alt/C3.wav", "Other/C3.wav", "b.wav"}, 12, {"60:b.wav"},
         {"/Gone/soft/C3.wav cannot be found: @/Alt/C3.wav and @/Other/C3.wav match it equally well, so none is"
          " taken",
          bByName}},
        {"the fixture's folder before another", {}, {"Alt/a.wav", "Samples/a.wav", "b.wav"}, 0,
         {"0:Samples/a.wav", "0:b.wav"}, {fixtureB}},
        {"the fixture's folder before a file beside", {}, {"A.WAV", "Samples/a.wav", "b.wav"}, 0,
         {"0:Samples/a.wav", "0:b.wav"}, {fixtureB}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Layers" + std::to_string(++n);
        const std::string folder = world.file("sounds/" + name);
        for (const std::string& file : c.files) {
            fs::create_directories(fs::path(folder + "/" + file).parent_path());
            writeToneWav(folder + "/" + file);
        }
        const std::string exs = folder + "/" + name + ".exs";
        if (c.zones.empty())
            fs::copy_file(std::string(GW_SOURCE_DIR) + "/fuzz/corpus/Exs24/big.exs", exs);
        else
            writeBytes(exs, windowsExsInstrument(c.zones));
        const ToolRun run = world.run({"--import", exs});
        EXPECT_EQ(run.status, c.status) << run.output;
        std::string said;
        for (const std::string& line : c.said)
            said += "gwLibrarySetup: " + exs + ": the sample " + line + "\n";
        for (size_t at = said.find('@'); at != std::string::npos; at = said.find('@'))
            said.replace(at, 1, folder);
        EXPECT_EQ(run.err, said);
        EXPECT_EQ(zoneSamples(world.instruments() + "/" + name + ".qzi", folder), c.played);
    }
}

namespace {

// The velocity layers of the layout test: a sample of each note in a soft
// and a loud folder, each file a tone of its own, each zone over keys of
// its own whose lowest is its root.
struct Layer {
    const char* file; // as a layout places it: "<folder>/<note>.wav"
    double hertz;
    uint8_t lowKey;
};
constexpr Layer kLayers[] = {
    {"soft/C3.wav", 300.0, 0}, {"soft/D3.wav", 500.0, 32}, {"loud/C3.wav", 700.0, 64}, {"loud/D3.wav", 900.0, 96}};

// The layer file whose tone a zone's root key plays in the instrument
// written, or "-" where it plays none.
std::string layerPlayed(const std::string& patch, const Layer& zone)
{
    const std::vector<float> note = playNote(patch, zone.lowKey, 0.25);
    if (note.size() < size_t(kRate / 5))
        return "-";
    const std::vector<float> middle = hannWindowed(note, size_t(kRate / 20), size_t(kRate / 8));
    const Layer* loudest = nullptr;
    double most = 1e-3; // below: silence
    for (const Layer& layer : kLayers)
        if (const double level = sig::magnitudeAt(middle, layer.hertz, kRate); level > most) {
            most = level;
            loudest = &layer;
        }
    return loudest ? loudest->file : "-";
}

} // namespace

// Velocity layers of one name in soft and loud folders, moved as a user
// moves them, the instrument naming the folders of another machine: each
// zone plays its own layer's file or, where that is not beside the
// instrument, none, whatever the order of the zones; the tool names the
// samples missing and no other.
TEST(LibraryImportTest, EachLayerPlaysItsOwnFileWhateverTheOrderOfTheZones)
{
    ASSERT_FALSE(fs::exists("/Gone")) << "the instruments' own sample folder is there";
    LibraryWorld world;
    const struct {
        const char* what;
        const char* instrument; // the folder the instrument lies in, below the layout's
        std::vector<std::string> folders; // where each layer folder lies below the layout's: "loud" or "deep/loud"
        std::vector<std::string> played;  // by each zone of kLayers, "-" for none
    } layouts[] = {
        {"both beside", "", {"soft", "loud"}, {"soft/C3.wav", "soft/D3.wav", "loud/C3.wav", "loud/D3.wav"}},
        {"only loud/ beside", "", {"loud"}, {"-", "-", "loud/C3.wav", "loud/D3.wav"}},
        {"only soft/ beside", "", {"soft"}, {"soft/C3.wav", "soft/D3.wav", "-", "-"}},
        {"soft/ two levels down", "", {"loud", "deep/soft"}, {"-", "-", "loud/C3.wav", "loud/D3.wav"}},
        {"loud/ two levels down", "", {"soft", "deep/loud"}, {"soft/C3.wav", "soft/D3.wav", "-", "-"}},
        {"the instrument moved into loud/", "loud", {"soft", "loud"}, {"-", "-", "loud/C3.wav", "loud/D3.wav"}},
        {"the instrument moved into soft/", "soft", {"soft", "loud"}, {"soft/C3.wav", "soft/D3.wav", "-", "-"}},
        {"loud/ inside soft/ beside the instrument", "soft", {"soft", "soft/loud"},
         {"soft/C3.wav", "soft/D3.wav", "loud/C3.wav", "loud/D3.wav"}},
    };
    const std::vector<int> softFirst = {0, 1, 2, 3};
    const std::vector<int> loudFirst = {2, 3, 0, 1};
    int n = 0;
    for (const auto& layout : layouts) {
        for (const std::vector<int>& order : {softFirst, loudFirst}) {
            SCOPED_TRACE(std::string(layout.what) + (order == softFirst ? ", soft zones first" : ", loud zones first"));
            const std::string name = "Layout" + std::to_string(++n);
            const std::string root = world.file("sounds/" + name);
            for (const Layer& layer : kLayers) {
                const std::string layerFolder = fs::path(layer.file).parent_path().string();
                for (const std::string& folder : layout.folders)
                    if (fs::path(folder).filename() == layerFolder) {
                        fs::create_directories(root + "/" + folder);
                        writeToneWav(root + "/" + folder + "/" + fs::path(layer.file).filename().string(),
                                     layer.hertz);
                    }
            }
            // The zones as a Windows machine named them, in the order given.
            std::vector<std::string> folders, files;
            for (const int i : order) {
                folders.push_back("C:\\Gone\\" + fs::path(kLayers[i].file).parent_path().string() + "\\");
                files.push_back(fs::path(kLayers[i].file).filename().string());
            }
            std::vector<WindowsExsZone> zones;
            for (size_t z = 0; z < order.size(); ++z)
                zones.push_back({folders[z].c_str(), files[z].c_str(), kLayers[order[z]].lowKey,
                                 uint8_t(kLayers[order[z]].lowKey + 31)});
            const std::string exs = root + (*layout.instrument ? "/" + std::string(layout.instrument) : "") + "/"
                                  + name + ".exs";
            fs::create_directories(fs::path(exs).parent_path());
            writeBytes(exs, windowsExsInstrument(zones));

            const ToolRun run = world.run({"--import", exs});
            const bool whole = std::count(layout.played.begin(), layout.played.end(), "-") == 0;
            EXPECT_EQ(run.status, whole ? 0 : 12) << run.output;
            // Each missing sample is named, in the order of the zones, and
            // no other sample.
            std::string said;
            for (const int i : order)
                if (layout.played[size_t(i)] == "-") {
                    const std::string line = "gwLibrarySetup: " + exs + ": the sample /Gone/" + kLayers[i].file
                                           + " cannot be found";
                    const size_t at = run.err.find(line);
                    EXPECT_NE(at, std::string::npos) << line << "\n" << run.err;
                    if (at != std::string::npos)
                        said += run.err.substr(at, run.err.find('\n', at) + 1 - at);
                }
            EXPECT_EQ(run.err, said);
            const std::string written = world.instruments() + "/" + name + ".qzi";
            std::vector<std::string> played;
            for (const Layer& zone : kLayers)
                played.push_back(layerPlayed(written, zone));
            EXPECT_EQ(played, layout.played);
        }
    }
}

// The program's own instrument, written with its velocity layers in soft/
// and loud/ folders, moved with only loud/ beside it: whatever the order of
// its zones, the loud ones play loud/ and the soft samples are the ones
// named as missing.
TEST(LibraryImportTest, AMovedInstrumentOfTheProgramsOwnGivesEachLayerItsOwnFile)
{
    ASSERT_FALSE(fs::exists("/Gone")) << "the instruments' own sample folder is there";
    LibraryWorld world;
    int n = 0;
    for (const bool softFirst : {true, false}) {
        SCOPED_TRACE(softFirst ? "soft zones first" : "loud zones first");
        const std::string name = "Own" + std::to_string(++n);
        const std::string first = world.file(name + "/first");
        const std::string moved = world.file(name + "/moved");
        for (const std::string& folder : {first + "/soft", first + "/loud", moved + "/loud"})
            fs::create_directories(folder);
        std::vector<WindowsExsZone> zones;
        std::vector<std::string> folders, files;
        for (const int i : softFirst ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{2, 3, 0, 1}) {
            writeToneWav(first + "/" + kLayers[i].file, kLayers[i].hertz);
            if (std::string(kLayers[i].file).rfind("loud/", 0) == 0)
                writeToneWav(moved + "/" + kLayers[i].file, kLayers[i].hertz);
            folders.push_back("C:\\Gone\\" + fs::path(kLayers[i].file).parent_path().string() + "\\");
            files.push_back(fs::path(kLayers[i].file).filename().string());
        }
        for (size_t z = 0; z < files.size(); ++z) {
            const Layer& layer = kLayers[softFirst ? z : (z + 2) % 4];
            zones.push_back({folders[z].c_str(), files[z].c_str(), layer.lowKey, uint8_t(layer.lowKey + 31)});
        }
        writeBytes(first + "/" + name + ".exs", windowsExsInstrument(zones));
        ASSERT_EQ(world.run({"--import", first + "/" + name + ".exs"}).status, 0);
        fs::copy_file(world.instruments() + "/" + name + ".qzi", moved + "/Moved" + name + ".qzi");
        fs::remove_all(first);

        const std::string own = moved + "/Moved" + name + ".qzi";
        const ToolRun run = world.run({"--import", own});
        EXPECT_EQ(run.status, 12) << run.output;
        std::string said;
        for (const char* note : {"C3", "D3"})
            said += "gwLibrarySetup: " + own + ": the sample " + first + "/soft/" + note + ".wav cannot be found: " + moved
                  + "/loud/" + note + ".wav, the file of its name found for it, is more like " + first + "/loud/" + note
                  + ".wav\n";
        EXPECT_EQ(run.err, said);
        const std::string written = world.instruments() + "/Moved" + name + ".qzi";
        std::vector<std::string> played;
        for (const Layer& zone : kLayers)
            played.push_back(layerPlayed(written, zone));
        EXPECT_EQ(played, (std::vector<std::string>{"-", "-", "loud/C3.wav", "loud/D3.wav"}));
    }
}

// A sample missing from its folder and played from a file of its name in
// a folder of another name (an LM4 or drum-kit pad's b.wav from Other/, a
// velocity layer from a folder of another layer's name) may be another
// sound: the tool names each such sample with the file it plays, and the
// import stands.
TEST(LibraryImportTest, ASampleTakenByItsNameAloneIsNamedWithTheFileItPlays)
{
    ASSERT_FALSE(fs::exists("/Gone")) << "the instruments' own sample folder is there";
    LibraryWorld world;
    const struct {
        const char* what;
        const char* instrument;
        std::string text;
        const char* missing; // the sample's folder, below the instrument's
        const char* played;  // by the instrument written: "<its zone's lowest key>:<file>"
    } cases[] = {
        {"a drum kit", "Kit.kit",
         "<?xml version=\"1.0\"?>\n<TambrelPatch name=\"Kit\" version=\"4.0\">\n"
         "<SampleSlot index=\"0\" label=\"Pad\" lowKey=\"0\" highKey=\"127\" rootKey=\"60\">\n"
         "  <Sample file=\"b.wav\" lowVelo=\"1\" highVelo=\"127\" layerVolume=\"1\"/>\n</SampleSlot>\n</TambrelPatch>\n",
         "Kit Samples", "0:Other/b.wav"},
        {"an LM4 script", "Pads.txt", lm4Script("Pads", "Samples", {{"b.wav", 60, 1, 127, 60, 72, 0, 4}}), "Samples",
         "60:Other/b.wav"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = world.file("sounds" + std::to_string(++n));
        fs::create_directories(folder + "/" + c.missing);
        fs::create_directories(folder + "/Other");
        writeToneWav(folder + "/Other/b.wav", 999.0);
        const std::string file = folder + "/" + c.instrument;
        writeBytes(file, c.text);
        const ToolRun run = world.run({"--import", file});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.err, "gwLibrarySetup: " + file + ": the sample " + folder + "/" + c.missing + "/b.wav is played from "
                               + folder + "/Other/b.wav, found by its name alone\n");
        const std::string written = world.instruments() + "/" + fs::path(c.instrument).stem().string() + ".qzi";
        EXPECT_EQ(zoneSamples(written, folder), (std::vector<std::string>{c.played}));
    }
}

// A sample folder an imported file names relatively ("x/y/" in the project's
// little.exs) is looked for from the file's folder, never from the working
// folder the tool runs in, however the file is named; a b.wav there is
// another sound. The library names the sample from the root where it was
// found, so the instrument plays from any working folder.
TEST(LibraryImportTest, ARelativeSampleFolderIsLookedForFromTheInstrumentAndKeptFromTheRoot)
{
    LibraryWorld world;
    enum class Named { FromItsFolder, ByItsFullPath, FromAboveIt };
    const struct {
        const char* what;
        Named named;          // ./ToneN.exs in its folder, its full path elsewhere, instrument/ToneN.exs above it
        bool besideIt;        // x/y/b.wav beside the instrument
        bool inWorkingFolder; // x/y/b.wav in the folder the tool runs in
        bool inSamples;       // b.wav in the instrument's Samples folder
        const char* played;   // the b.wav played, below the instrument's folder; none: left out
    } cases[] = {
        {"from its own folder", Named::FromItsFolder, true, false, false, "x/y/b.wav"},
        {"from elsewhere", Named::ByItsFullPath, true, false, false, "x/y/b.wav"},
        {"from elsewhere, another b.wav there", Named::ByItsFullPath, true, true, false, "x/y/b.wav"},
        {"from elsewhere, only there", Named::ByItsFullPath, false, true, false, nullptr},
        {"from elsewhere, there and in Samples", Named::ByItsFullPath, false, true, true, "Samples/b.wav"},
        {"from above it, there and in Samples", Named::FromAboveIt, false, true, true, "Samples/b.wav"},
    };
    const std::string away = world.file("away");
    fs::create_directories(away);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Tone" + std::to_string(++n);
        const std::string instrument = world.file(name + "/instrument");
        const std::string working = c.named == Named::FromAboveIt ? world.file(name) : world.file(name + "/working");
        fs::create_directories(instrument + "/Samples");
        fs::create_directories(working);
        fs::copy_file(std::string(GW_SOURCE_DIR) + "/fuzz/corpus/Exs24/little.exs", instrument + "/" + name + ".exs");
        writeToneWav(instrument + "/Samples/a.wav");
        for (const auto& [here, folder] : {std::pair{c.besideIt, instrument}, {c.inWorkingFolder, working}}) {
            if (here) {
                fs::create_directories(folder + "/x/y");
                writeToneWav(folder + "/x/y/b.wav");
            }
        }
        if (c.inSamples)
            writeToneWav(instrument + "/Samples/b.wav");
        const std::string file = c.named == Named::FromItsFolder ? "./" + name + ".exs"
                               : c.named == Named::FromAboveIt   ? "instrument/" + name + ".exs"
                                                                 : instrument + "/" + name + ".exs";
        const ToolRun run = world.runIn(c.named == Named::FromItsFolder ? instrument : working, {"--import", file});
        EXPECT_EQ(run.status, c.played ? 0 : 12) << run.output;
        const std::string sample = "gwLibrarySetup: " + file + ": the sample " + instrument + "/x/y/b.wav ";
        if (!c.played)
            EXPECT_EQ(run.err, sample + "cannot be found\n");
        else if (std::string(c.played) == "Samples/b.wav")
            EXPECT_EQ(run.err, sample + "is played from " + instrument + "/Samples/b.wav, found by its name alone\n");
        else
            EXPECT_EQ(run.err, "");
        const CurrentFolderScope elsewhere(away);
        std::vector<std::string> played = {"0:" + name + "/instrument/Samples/a.wav"};
        if (c.played)
            played.push_back("0:" + name + "/instrument/" + c.played);
        EXPECT_EQ(zoneSamples(world.instruments() + "/" + name + ".qzi", world.root()), played);
    }
}

// A file of the sample's name beside the instrument that cannot be opened
// (an entry of a container that holds no sample) is named, and the import
// ends at once rather than finding it again and again.
TEST(LibraryImportTest, AFoundSampleThatCannotBeOpenedIsNamedAndTheImportEnds)
{
    LibraryWorld world;
    const std::string folder = world.file("sounds");
    fs::create_directories(folder);
    fs::copy_file(std::string(GW_SOURCE_DIR) + "/fuzz/corpus/Exs24/big.exs", folder + "/Box.exs");
    writeToneWav(folder + "/b.wav");
    const MonolithNode root = monolithFolder("", {monolithFile("a.wav", monolithPatchEntry(0, "not a sample"))});
    writeBytes(folder + "/Box.qzs", writeMonolith(root, MonolithReader::kOffsetKey));
    ServerProcess tool;
    ASSERT_TRUE(world.start(tool, {"--import", folder + "/Box.exs"}));
    int status = 0;
    ASSERT_TRUE(tool.waitForExit(60000, status)) << "the tool still runs a minute on";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 12) << status;
    std::ifstream in(world.file("tool.err"));
    const std::string err(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    EXPECT_EQ(err, "gwLibrarySetup: " + folder + "/Box.exs: the sample /Samples/a.wav cannot be found: " + folder
                       + "/<Box.qzs>/a.wav, the file of its name found for it, cannot be read\ngwLibrarySetup: "
                       + folder + "/Box.exs: the sample /b.wav is played from " + folder
                       + "/b.wav, found by its name alone\n");
    EXPECT_EQ(zoneSamples(world.instruments() + "/Box.qzi", folder), (std::vector<std::string>{"0:b.wav"}));
}

// A sample that stands where the instrument names it but cannot be opened
// (a link that leads to itself; a file its user may not read, read by the
// tool without the superuser's rights) is named as unreadable with the
// system's cause, and no file of its name takes its place: a namesake
// beside the instrument is another sound.
TEST(LibraryImportTest, ASampleThatCannotBeOpenedIsNamedWithItsCauseAndNothingTakesItsPlace)
{
    const struct {
        const char* what;
        const char* file;
        const char* cause;
        bool withoutRights;
    } cases[] = {
        {"a link that leads to itself", "loop.wav", "Too many levels of symbolic links", false},
        {"a file its user may not read", "locked.wav", "Permission denied", true},
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryWorld world;
        const std::string samples = world.file("Samples");
        const std::string sounds = world.file("sounds");
        fs::create_directories(samples);
        fs::create_directories(sounds + "/Other");
        writeToneWav(samples + "/tone.wav", 500.0);
        if (c.withoutRights)
            writeToneWav(samples + "/" + c.file, 500.0);
        else
            fs::create_symlink(c.file, samples + "/" + c.file);
        for (const char* file : {"tone.wav", c.file})
            writeToneWav(sounds + "/Other/" + file, 999.0);
        const std::string exs = sounds + "/Locked.exs";
        writeBytes(exs, exsInstrument({{samples, "tone.wav"}, {samples, c.file}}));
        ToolRun run;
        if (c.withoutRights) {
            // The user the tool runs as reaches the test's folders and
            // writes the library, but may not read the locked sample.
            for (const auto& entry : fs::recursive_directory_iterator(world.root()))
                fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
            fs::permissions(world.root(), fs::perms::all);
            fs::permissions(samples + "/" + c.file, fs::perms::none);
            const std::optional<std::string> said = textFromChild([&]() -> std::string {
                if (!dropSuperuserRights())
                    return "skip";
                const ToolRun there = world.run({"--import", exs});
                return std::to_string(there.status) + "\n" + there.err;
            });
            ASSERT_TRUE(said.has_value());
            if (*said == "skip") {
                skipped = true;
                continue;
            }
            run.status = std::stoi(*said);
            run.err = said->substr(said->find('\n') + 1);
        } else {
            run = world.run({"--import", exs});
        }
        EXPECT_EQ(run.status, 12) << run.err;
        EXPECT_EQ(run.err, "gwLibrarySetup: " + exs + ": the sample " + samples + "/" + c.file + " cannot be read: "
                               + c.cause + "\n");
        EXPECT_EQ(zoneSamples(world.instruments() + "/Locked.qzi", world.root()),
                  (std::vector<std::string>{"0:Samples/tone.wav"}));
    }
    if (skipped)
        GTEST_SKIP() << "the tool cannot run without the superuser's rights here: the unreadable file was not tried";
}

// A disk that fills while an instrument is written: the file that was there
// stays and the tool says so; a new one was never there to keep, nor were
// the folders the import made for it.
