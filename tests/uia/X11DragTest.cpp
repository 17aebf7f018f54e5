/*
 * Runs drags on a test X display: one followed from its start to the drop, one that must keep to
 * its source window, and one that owns its payload. startDrag takes a DragStart, pointer moves
 * make the form under the pointer name a target through kDragOver, and a button release drops on
 * that target. Receivers write what they are told into one shared log, so the test can check the
 * order across them. There is one current drag for the whole program, so a test must end its own
 * before it finishes.
 */
#include "support/GuiTestSupport.h"

#include "vgl/Cursors.h"
#include "vgl/DragDrop.h"

#include <string>

using namespace vgl;

namespace {

// Shared by the recorders and the form, since separate logs would not show who was told first.
// SetUp empties it for each test.
std::vector<std::string> gDragLog;

class Recorder : public GuiObject {
public:
    explicit Recorder(std::string name) : mName(std::move(name)) {}
    bool handleEvent(uint32_t code, void* data) override
    {
        switch (code) {
        case kDragLeave: gDragLog.push_back(mName + " leave"); return true;
        case kDrop: {
            auto* drop = static_cast<DropEvent*>(data);
            gDragLog.push_back(mName + " drop at " + std::to_string(drop->x) + (drop->accepted ? " accepted" : ""));
            return true;
        }
        case kDropQuery: {
            auto* query = static_cast<DragNote*>(data);
            // This is the source's consent: the drop that follows is marked as accepted.
            query->flag = true;
            gDragLog.push_back(mName + " query");
            return true;
        }
        case kDragEnd: gDragLog.push_back(mName + " end"); return true;
        default: return false;
        }
    }

private:
    std::string mName;
};

// Left of x = 100 the drop goes to "left", right of it to "right", which
// asks for its own cursor.
class DropForm : public SceneFormWindow {
public:
    bool handleEvent(uint32_t code, void* data) override
    {
        if (code == kDragOver) {
            auto* info = static_cast<DragInfo*>(data);
            // Asked again as the pointer moves, so the target can change during a drag: x = 50
            // gives "left", x = 100 or 200 gives "right".
            info->target = info->x < 100 ? static_cast<GuiObject*>(&left) : &right;
            if (info->x >= 100)
                info->cursor = kCursorCross;
            cursorsSeen.push_back(hostWindow() && hostWindow()->impl()
                                      ? static_cast<NativeWindow*>(hostWindow()->impl())->cursor()
                                      : -1);
            return true;
        }
        if (code == kDragEnd) {
            gDragLog.push_back("window end");
            return true;
        }
        // Everything else goes to the base form, which records button events; the test relies on
        // that to show that none came through.
        return SceneFormWindow::handleEvent(code, data);
    }
    Recorder left{"left"};
    Recorder right{"right"};
    std::vector<CursorHandle> cursorsSeen;
};

} // namespace

class X11DragTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TEST_DISPLAY();
        gDragLog.clear();
    }
    TestFrame frame;
};

TEST_F(X11DragTest, DragOverLeaveDropAndEndReachTheirReceiversInOrder)
{
    auto* form = new DropForm;
    FormWindowHost host(nullptr, form, true);
    WindowParams p;
    p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven;
    p.x1 = 30;
    p.y1 = 30;
    p.x2 = 350;
    p.y2 = 230;
    ASSERT_TRUE(createTopLevelWindow(host.handler(), p));
    host.handler().show(true);
    ASSERT_TRUE(pumpFor([&] { return platform::X11Display::instance()->isViewable(host.handler().hwnd()); }));
    settle();
    Recorder source("source");
    int payload = 5;
    DragStart start;
    start.mode = kDragCaptured;
    start.kind = 0x42;
    start.sourceWindow = &host.handler();
    start.sourceObject = &source;
    start.payload = &payload;
    // Puts the pointer inside the window before the drag starts, so that the later moves begin
    // from a known place.
    movePointer(host.handler(), 20, 20);
    settle();
    startDrag(start);
    ASSERT_TRUE(isDragging());
    EXPECT_FALSE(isFreeDragging());

    movePointer(host.handler(), 50, 50);
    // The move comes back as an event, so the target changes only once the loop has handled it.
    ASSERT_TRUE(pumpFor([&] { return currentDragInfo().target == &form->left; }));
    // The form asks for no cursor on the left side, so the drag shows its own.
    EXPECT_EQ(static_cast<NativeWindow*>(host.handler().impl())->cursor(), kCursorHand); // the accept cursor
    movePointer(host.handler(), 200, 60);
    ASSERT_TRUE(pumpFor([&] { return currentDragInfo().target == &form->right; }));
    // Changing the target tells the old one that the drag has left it; neither the drop nor the
    // end has been sent yet.
    EXPECT_EQ(gDragLog, (std::vector<std::string>{"left leave"}));
    EXPECT_EQ(static_cast<NativeWindow*>(host.handler().impl())->cursor(), kCursorCross);

    // Clicks during the drag are swallowed; the release drops.
    platform::X11Display::instance()->fakeButton(1, true);
    platform::X11Display::instance()->fakeButton(1, false);
    ASSERT_TRUE(pumpFor([] { return !isDragging(); }));
    // The source is asked before the target gets the drop, then the form hears of the end, and the
    // source hears last. The 200 is the x of the last move, in the window's coordinates.
    EXPECT_EQ(gDragLog, (std::vector<std::string>{"left leave", "source query", "right drop at 200 accepted",
                                              "window end", "source end"}));
    EXPECT_TRUE(form->buttons.empty());
    // The end of the drag must also take back the cursor that it had set on the window.
    EXPECT_EQ(static_cast<NativeWindow*>(host.handler().impl())->cursor(), 0);
}

TEST_F(X11DragTest, ACapturedDragIgnoresOtherWindows)
{
    FormWindowHost sourceHost(nullptr, new SceneFormWindow, true);
    FormWindowHost otherHost(nullptr, new SceneFormWindow, true);
    WindowParams p;
    p.flags = WindowParams::kSizeGiven;
    p.x2 = 100;
    p.y2 = 100;
    ASSERT_TRUE(createTopLevelWindow(sourceHost.handler(), p));
    ASSERT_TRUE(createTopLevelWindow(otherHost.handler(), p));
    DragStart start;
    start.mode = kDragCaptured;
    start.sourceWindow = &sourceHost.handler();
    startDrag(start);
    // Built by hand and passed straight to dragTrackEvent, so the real pointer plays no part. A
    // left release is what would end the drag if it were followed.
    MouseButtonEvent release{5, 5, 0, kButtonLeft, kActionReleased};
    // False means that the drag did not take the event, which is then left to the window it was
    // meant for.
    EXPECT_FALSE(dragTrackEvent(&otherHost.handler(), kMouseButton, &release));
    EXPECT_TRUE(isDragging());
    // A program drag is not followed at all.
    endDrag();
    // The same release is now offered to the source window itself and is still not taken, so only
    // endDrag ends this kind of drag.
    start.mode = kDragProgram;
    startDrag(start);
    EXPECT_FALSE(dragTrackEvent(&sourceHost.handler(), kMouseButton, &release));
    endDrag();
    EXPECT_FALSE(isDragging());
}

TEST_F(X11DragTest, AnOwnedPayloadIsDeletedWhenTheDragEnds)
{
    // Static because the deleter captures nothing and could not reach an ordinary local.
    static int deleted = 0;
    DragStart start;
    start.payload = new int(3);
    // Hands the payload over to the drag, so the test must not delete it as well.
    start.ownsPayload = true;
    start.deletePayload = [](void* p) {
        delete static_cast<int*>(p);
        ++deleted;
    };
    startDrag(start);
    endDrag();
    EXPECT_EQ(deleted, 1);
    // With no drag left this must do nothing; a second call of the deleter would free the same int
    // twice.
    endDrag(); // only once
    EXPECT_EQ(deleted, 1);
}
