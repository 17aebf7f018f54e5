// The engine's user-interface listener: the order of the attachment, the
// check of the library's content file that follows it, and the reload
// requests.
#include "Engine/Core/Engine.h"
#include "Engine/Edit/EditorListener.h"
#include "Engine/Edit/EngineEditor.h"
#include "gp/LocationPath.h"
#include "platform/UserMessages.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A listener that records what the engine asks of it. libraryFile empty:
// it keeps no library.
struct RecordingListener : EditorListener {
    // This stays null unless createForms ran after setEngine and the engine already answered this
    // listener from editor(), so one comparison with rig.editor checks the whole order.
    EngineEditor* engineWhenFormsMade = nullptr;
    std::vector<std::string> calls;
    std::string libraryFile;
    bool chooserAnswer = false;

    void setEngine(EngineEditor* engine) override
    {
        calls.push_back("setEngine");
        mEngine = engine;
    }
    void createForms() override
    {
        calls.push_back("createForms");
        // The null test comes first because createForms before setEngine would otherwise call
        // engine() through a null pointer.
        engineWhenFormsMade = mEngine && mEngine->engine().editor() == this ? mEngine : nullptr;
    }
    void onReload() override { calls.push_back("onReload"); }
    bool libraryContentFile(LocationPath& location) const override
    {
        // Answering false leaves location untouched, so a caller must look at the answer before it
        // uses the path.
        if (libraryFile.empty())
            return false;
        location.setFromText(libraryFile.c_str(), kStyleNative);
        return true;
    }
    bool chooseLibraryFolder(bool askRestart) override
    {
        // The flag is spelled out in the recorded text, so a request that asked for a restart
        // would not compare equal to "choose".
        calls.push_back(askRestart ? "choose, restart" : "choose");
        return chooserAnswer;
    }

    EngineEditor* mEngine = nullptr;
};

} // namespace

TEST(EditorAttachment, TheListenerIsKnownBeforeItsFormsAreMade)
{
    EngineTestRig rig;
    RecordingListener listener;
    rig.editor->attachEditor(&listener);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"setEngine", "createForms"}));
    EXPECT_EQ(listener.engineWhenFormsMade, rig.editor);
    EXPECT_EQ(rig.engine->editor(), &listener);
    rig.engine->detachEditor();
    EXPECT_EQ(rig.engine->editor(), nullptr);
}

TEST(EditorAttachment, AReloadWithoutAListenerIsDroppedAndNotRepeated)
{
    EngineTestRig rig;
    // No listener is attached yet. Had the engine kept this request for later, an "onReload" would
    // show up in the calls made during the attachment below.
    rig.editor->notifyGuiReload();
    RecordingListener listener;
    rig.editor->attachEditor(&listener);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"setEngine", "createForms"}));
    rig.editor->notifyGuiReload();
    EXPECT_EQ(listener.calls.back(), "onReload");
    // Two calls from the attachment and one reload make three; a delayed first request would make
    // four.
    EXPECT_EQ(listener.calls.size(), 3u);
}

TEST(EditorAttachment, APresentContentFileAsksNothing)
{
    TempDir library;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the attachment looks for it.
    std::ofstream(library.file("Library.qzs")) << "content";
    EngineTestRig rig;
    RecordingListener listener;
    listener.libraryFile = library.file("Library.qzs");
    platform::ScriptedUserMessages messages({"Yes"});
    rig.editor->attachEditor(&listener);
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"setEngine", "createForms"}));
    EXPECT_TRUE(rig.editor->checkLibraryContent(listener));
}

TEST(EditorAttachment, AListenerWithoutALibraryIsNotAsked)
{
    EngineTestRig rig;
    RecordingListener listener;
    // The listener's libraryFile is still empty, so libraryContentFile answers false and there is
    // no path whose absence could be reported.
    platform::ScriptedUserMessages messages({"Yes"});
    rig.editor->attachEditor(&listener);
    EXPECT_TRUE(messages.shown().empty());
}

TEST(EditorAttachment, AMissingContentFileNamesItsPlaceAndOffersTheChooserOnYes)
{
    TempDir library;
    // The test takes the path but writes nothing there; the same text must reappear inside the
    // message.
    const std::string missing = library.file("Library.qzs");
    const struct {
        const char* answer;
        bool chooserRuns;
    } cases[] = {{"Yes", true}, {"No", false}};
    // Rig, listener and script are built anew for both answers, so calls recorded for "Yes" cannot
    // leak into the "No" case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EngineTestRig rig;
        RecordingListener listener;
        listener.libraryFile = missing;
        platform::ScriptedUserMessages messages({c.answer});
        rig.editor->attachEditor(&listener);
        // This must stop the case on failure, because the checks below index the first message.
        ASSERT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(messages.shown()[0].text, "WARNING: could not open content file!\nIt should be located at " + missing
                                                + "\n\nWould you like to select a different directory now?");
        EXPECT_EQ(messages.shown()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
        EXPECT_EQ(messages.shown()[0].icon, platform::MessageIcon::Exclamation);
        // On "Yes" the chooser is asked without the restart flag. Its answer here is false, the
        // default of chooserAnswer, and the listener must remain attached even then.
        const std::vector<std::string> expected =
            c.chooserRuns ? std::vector<std::string>{"setEngine", "createForms", "choose"}
                          : std::vector<std::string>{"setEngine", "createForms"};
        EXPECT_EQ(listener.calls, expected);
        // The listener stays attached whatever the answer.
        EXPECT_EQ(rig.engine->editor(), &listener);
    }
}

TEST(EditorAttachment, AFolderWhereTheContentFileShouldBeIsNoContentFile)
{
    // A folder of the content file's name does not open as the file.
    TempDir library;
    // A bare test for existence would succeed on this folder, so the check has to tell a file from
    // a directory.
    std::filesystem::create_directory(library.file("Library.qzs"));
    EngineTestRig rig;
    RecordingListener listener;
    listener.libraryFile = library.file("Library.qzs");
    platform::ScriptedUserMessages messages({"No"});
    // The check is called directly with a listener that was not attached, so it has to work from
    // its argument alone.
    EXPECT_FALSE(rig.editor->checkLibraryContent(listener));
    EXPECT_EQ(messages.shown().size(), 1u);
}
