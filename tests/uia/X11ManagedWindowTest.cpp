// Our windows under a real window manager (openbox on the test's own
// server): what the manager does with the hints the windows carry.
#include "support/GuiTestSupport.h"

using namespace vgl;

namespace {

WindowParams managedSceneParams(int32_t x, int32_t y)
{
    WindowParams p;
    p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven | WindowParams::kClientSize;
    p.x1 = x;
    p.y1 = y;
    p.x2 = x + SceneFormWindow::kWidth;
    p.y2 = y + SceneFormWindow::kHeight;
    p.setTitle("Scene");
    return p;
}

// A scene in a top-level window, shown and painted.
struct ManagedScene {
    explicit ManagedScene(int32_t x = 60, int32_t y = 80)
    {
        scene = new SceneFormWindow;
        host = std::make_unique<FormWindowHost>(nullptr, scene, true);
        if (!createTopLevelWindow(host->handler(), managedSceneParams(x, y)))
            return;
        host->handler().show(true);
        shown = pumpFor([&] { return platform::X11Display::instance()->isViewable(host->handler().hwnd()); });
        pumpFor([&] { return scene->count(kWindowPaint) > 0; });
    }
    WindowHandle& window() { return host->handler(); }

    SceneFormWindow* scene = nullptr;
    std::unique_ptr<FormWindowHost> host;
    bool shown = false;
};

} // namespace

class X11ManagedWindowTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_MANAGED_TEST_DISPLAY(); }
    TestFrame frame;
};

TEST_F(X11ManagedWindowTest, TheManagerMaximisesAndRestoresTheWindowItIsAskedTo)
{
    platform::X11Display* display = platform::X11Display::instance();
    ASSERT_TRUE(display->hasStateManager());
    ManagedScene w;
    ASSERT_TRUE(w.shown);
    WindowBase* impl = w.window().impl();
    const Rect normal = impl->getRect(false);

    impl->maximize();
    EXPECT_TRUE(impl->isMaximized());
    bool maximized = false, hidden = false;
    ASSERT_TRUE(pumpFor([&] { return display->readWindowState(w.window().hwnd(), maximized, hidden) && maximized; }));
    int32_t ax = 0, ay = 0, aw = 0, ah = 0;
    display->workArea(ax, ay, aw, ah);
    // The client area fills the work area but for the manager's decorations.
    ASSERT_TRUE(pumpFor([&] { return impl->getRect(false).width() > aw * 9 / 10; }));
    EXPECT_LE(impl->getRect(false).width(), aw);

    impl->restore();
    EXPECT_TRUE(impl->isNormal());
    EXPECT_TRUE(pumpFor([&] { return impl->getRect(false).width() == normal.width(); }));
    EXPECT_EQ(impl->getRect(false).height(), normal.height());
}
