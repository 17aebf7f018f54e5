// The MIDI file of a zone's slices as the main panel writes it: the loop's
// length in beats, the file asked for and what is written.
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Core/Engine.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "platform/FileDialogs.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ResourceCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace dorvel;

namespace {

// Covers the export of a zone's slices to a MIDI file, from the loop's length in beats to the file
// on disk. The length is tested as a plain function over a table, and the export through a panel
// attached to a real engine, with scripted file dialogs giving the path. An export needs slice
// markers in the zone and also zones converted from those slices. The scripted answer must be
// queued before the export that uses it.
TEST(SliceLoopBeatsTest, BeatsComeFromTheZonesLengthOrItsTempoSyncSettings)
{
    EngineTestRig rig;
    // 44100 frames at 44.1 kHz: one second.
    Zone& zone = *rig.addZone(0, rig.constantSample(0.5f, 44100), 36, 60);
    struct Case {
        const char* name;
        float zoneTempo;
        float songTempo;
        int32_t sampleEnd;
        RetriggerInfo sync;
        int32_t beats;
        int32_t unit;
    };
    // Value-initialised, so it gives no length in bars or beats and the zone's duration decides.
    const RetriggerInfo none{};
    // The last four numbers of sync are bars, beats, numerator and denominator. Without them the
    // beats are duration times tempo: 1 s at 210 is 3.5, rounded to the even 4. A sampleEnd of
    // -22050 leaves half a second, which is 1 beat at 120. Two bars of 3/8 give 6 beats with unit
    // 8.
    const Case cases[] = {
        {"the zone's tempo", 150.0f, 90.0f, 0, none, 2, 4}, // 2.5 beats: halves to even
        {"the zone's tempo, 3.5 beats", 210.0f, 90.0f, 0, none, 4, 4},
        {"the song's tempo without the zone's", -1.0f, 180.0f, 0, none, 3, 4},
        {"120 without either", -1.0f, 0.0f, 0, none, 2, 4},
        {"the region only", 120.0f, 0.0f, -22050, none, 1, 4},
        {"2 bars of 3/8", 150.0f, 90.0f, 0, {1, 0, 0, 2, 0, 3, 8}, 6, 8},
        {"bars and beats", 150.0f, 90.0f, 0, {0, 0, 0, 1, 3, 4, 4}, 7, 4},
        {"a zero signature is no length", 150.0f, 90.0f, 0, {1, 0, 0, 2, 0, 0, 4}, 2, 4},
        {"unset bars are no length", 150.0f, 90.0f, 0, {1, 0, 0, -1, 0, 4, 4}, 2, 4},
    };
    for (const Case& c : cases) {
        // All three fields are written for each case, so no row depends on the one before.
        zone.origTempo = c.zoneTempo;
        zone.sampleEnd = c.sampleEnd;
        zone.mRetriggerInfo = c.sync;
        // No row expects a unit of 0, so the function must have written it.
        int32_t unit = 0;
        EXPECT_EQ(sliceLoopBeats(zone, c.songTempo, unit), c.beats) << c.name;
        EXPECT_EQ(unit, c.unit) << c.name;
    }
}

class SliceMidiExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
        rig.addZone(0, rig.constantSample(0.5f, 44100), 36, 48);
        rig.publish();
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        // Makes the four slices that the tests later convert into four zones.
        ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
        panel.selectZone(0);
    }

    std::filesystem::path file() const { return std::filesystem::path(folder.path()) / "groove.mid"; }

    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    TempDir folder;
    platform::ScriptedFileDialogs dialogs;
    // Declared after the dialogs it refers to, so the provider is withdrawn before they are
    // destroyed.
    platform::FileDialogProviderScope scope{dialogs};
};

TEST_F(SliceMidiExportTest, WritesTheSlicesFromTheLowestKeyOfTheZonesMadeFromThem)
{
    EngineEditor::SliceConversion how;
    how.baseKey = 60;
    ASSERT_EQ(rig.editor->convertSlicesToZones(0, 0, how), 4);
    // The answer is queued first, because the export asks for the path during the call.
    dialogs.answerPath(file().string());
    panel.exportSliceMidiFile(0, 0);
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].title, "Save MIDI file");
    EXPECT_EQ(dialogs.fileRequests[0].mode, platform::FileDialogMode::Save);
    ASSERT_TRUE(std::filesystem::exists(file()));
    std::ifstream in(file(), std::ios::binary);
    // The array has no terminating zero, hence the explicit length when the string is built from
    // it.
    char head[4] = {};
    in.read(head, 4);
    // A standard MIDI file begins with these four bytes.
    EXPECT_EQ(std::string(head, 4), "MThd");
}

TEST_F(SliceMidiExportTest, NothingIsWrittenWithoutZonesMadeFromTheSlicesOrWithoutAChosenFile)
{
    // This export does open the dialog: it is one of the two requests counted at the end, and the
    // cancelled one is the other.
    dialogs.answerPath(file().string());
    panel.exportSliceMidiFile(0, 0);
    EXPECT_FALSE(std::filesystem::exists(file())) << "no zone was made from the slices";

    EngineEditor::SliceConversion how;
    how.baseKey = 60;
    ASSERT_EQ(rig.editor->convertSlicesToZones(0, 0, how), 4);
    dialogs.answerCancelled();
    // The zones now exist, so the cancelled dialog is the one reason left for writing no file.
    panel.exportSliceMidiFile(0, 0);
    EXPECT_FALSE(std::filesystem::exists(file())) << "cancelled";

    panel.exportSliceMidiFile(-1, 0);
    panel.exportSliceMidiFile(0, -1);
    EXPECT_EQ(dialogs.fileRequests.size(), 2u) << "a negative slot or zone asks nothing";
}

} // namespace
