/*
 * Exercises the base control through a probe subclass that fills its rectangle with one colour and
 * counts draws and grab releases. Some controls stand alone, and their dirty flags, listeners and
 * records are read directly. Others are added to a form and bound, so their changes come out as
 * the form's update region or as a key focus request to its host. Dirty flags and update regions
 * stay pending until taken, so a test that measures one change first takes what is already there.
 * The control kinds live in a registry shared between tests, which a guard object empties before
 * and after use.
 */
#include "vgl/Control.h"

#include "ControlTestSupport.h"
#include "VglTestSupport.h"

#include "vgl/ControlKinds.h"
#include "vgl/Form.h"
#include "vgl/Region.h"

#include <gtest/gtest.h>

using vgl::Control;
using vgl::Form;
using vgl::Rect;
using vgl::Region;
using vgltest::Bytes;
using vgltest::BytesReader;
using vgltest::ProbeControl;
using vgltest::RecordingListener;

namespace {

// Only writes the requests down and gives no focus back, so a control under this host gets the key
// focus only when the test calls setKeyFocus itself.
struct KeyFocusHost : vgl::FormContainer {
    void requestKeyFocus(Control* c, Form*, bool on) override { requests.emplace_back(c, on); }
    std::vector<std::pair<Control*, bool>> requests;
};

TEST(ControlLayer, ValuesAboveSevenBecomeSixAndSameLayerDoesNotResort)
{
    // The cut to 6 belongs to setLayer. A layer read from a record is not cut: the version six
    // record test keeps a 9.
    for (uint32_t asked : {8u, 0xffffffffu}) {
        ProbeControl c;
        c.setLayer(asked);
        EXPECT_EQ(c.layer(), 6u) << asked;
    }
    Form form;
    auto* a = vgltest::makeProbe(1, {0, 0, 5, 5});
    auto* b = vgltest::makeProbe(2, {0, 0, 5, 5});
    form.addControl(a);
    form.addControl(b);
    form.bindControls();
    a->setLayer(3); // unchanged: stays below b
    EXPECT_EQ(form.controls().back(), b);
    // Both probes start on makeProbe's default layer 3, where b, added later, is last. Raising a
    // to 4 moves it behind b in the list, and the last control is the topmost.
    a->setLayer(4);
    EXPECT_EQ(form.controls().back(), a);
}

TEST(ControlInvalidate, ZeroMeansEveryFlag)
{
    ProbeControl c;
    EXPECT_EQ(c.invalidate(0), 0xffffu);
    EXPECT_EQ(c.takeDirtyFlags(), 0xffffu);
    EXPECT_EQ(c.invalidate(4), 4u);
    EXPECT_EQ(c.dirtyFlags(), 4u);
    // Taking returns the flags and clears them, while dirtyFlags only looks: 4 is still there
    // after the look above and is gone after this call.
    EXPECT_EQ(c.takeDirtyFlags(), 4u);
    EXPECT_EQ(c.dirtyFlags(), 0u);
}

TEST(ControlSetRect, SameRectangleChangesNothing)
{
    Form form;
    auto* c = vgltest::makeProbe(1, {10, 10, 20, 20});
    form.addControl(c);
    form.bindControls();
    Region r;
    // Drops whatever adding and binding left pending, so the next call can report only what
    // setRect causes.
    form.takeUpdateRegion(r);
    c->setRect({10, 10, 20, 20});
    EXPECT_FALSE(form.takeUpdateRegion(r));
}

TEST(ControlSetRect, MovingByOnePixelHandsTheFormTheUncoveredStrip)
{
    Form form;
    auto* c = vgltest::makeProbe(1, {10, 10, 20, 20});
    form.addControl(c);
    form.bindControls();
    Region r;
    form.takeUpdateRegion(r);
    c->setRect({11, 10, 21, 20});
    ASSERT_TRUE(form.takeUpdateRegion(r));
    // Right and bottom edges are exclusive. The old rectangle covers columns 10 to 19 and the new
    // one 11 to 20, so only column 10 is uncovered; with the control's own area the region spans
    // 10 to 20.
    Region expected(Rect{10, 10, 11, 20});
    expected.unite(Rect{11, 10, 21, 20}); // the control's own dirty area
    EXPECT_EQ(r, expected);
}

TEST(ControlOpaqueRegion, TransparentLeavesRegionAloneOpaqueEmptyGivesEmpty)
{
    ProbeControl c;
    c.setRect({1, 1, 4, 4});
    Region region(Rect{0, 0, 2, 2});
    EXPECT_FALSE(c.opaqueRegion(region));
    EXPECT_EQ(region, Region(Rect{0, 0, 2, 2}));
    c.setTransparent(false);
    // An opaque control replaces the region instead of intersecting it: an intersection with {0,
    // 0, 2, 2} would leave {1, 1, 2, 2}, not the full rectangle.
    EXPECT_TRUE(c.opaqueRegion(region));
    EXPECT_EQ(region, Region(Rect{1, 1, 4, 4}));
    // Left and right are both 5, so the control has no width. It still answers true, because it is
    // opaque, and the caller must expect an empty region with that answer.
    c.setRect({5, 5, 5, 9});
    EXPECT_TRUE(c.opaqueRegion(region));
    EXPECT_TRUE(region.isEmpty());
}

TEST(ControlVisibility, HidingDoesNotInvalidateShowingDoes)
{
    ProbeControl c;
    c.setVisible(true);
    // Brings the control to a known start, visible with no flags set, so the checks below see only
    // the two later changes.
    c.takeDirtyFlags();
    c.setVisible(false);
    EXPECT_EQ(c.dirtyFlags(), 0u);
    c.setVisible(true);
    EXPECT_EQ(c.dirtyFlags(), 0xffffu);
}

TEST(ControlVisibility, HidingHandsTheFormTheAreaItLeaves)
{
    Form form;
    auto* c = vgltest::makeProbe(1, {10, 10, 20, 20});
    form.addControl(c);
    form.bindControls();
    Region r;
    form.takeUpdateRegion(r);
    c->setVisible(false);
    ASSERT_TRUE(form.takeUpdateRegion(r));
    EXPECT_EQ(r, Region(Rect{10, 10, 20, 20}));
    c->setVisible(false); // no change: nothing to repaint
    EXPECT_FALSE(form.takeUpdateRegion(r));
}

TEST(ControlNotify, StopAtFirstAndCallEveryone)
{
    ProbeControl c;
    c.setId(42);
    RecordingListener first, second;
    first.answer = true;
    c.addListener(&first);
    c.addListener(&second);
    EXPECT_TRUE(c.notify(vgl::kCommit, nullptr, true));
    EXPECT_EQ(first.heard.size(), 1u);
    EXPECT_TRUE(second.heard.empty());
    // Without the stop flag the second listener is reached too, and its false does not undo the
    // first one's true. Its log holds one entry because the earlier call never got to it.
    EXPECT_TRUE(c.notify(vgl::kCommit, nullptr, false));
    EXPECT_EQ(second.heard.size(), 1u);
    EXPECT_EQ(second.heard[0], std::make_pair(42, uint32_t(vgl::kCommit)));
    c.removeListener(&first);
    c.removeListener(&first); // absent: nothing
    EXPECT_EQ(c.listenerCount(), 1u);
}

// A listener that removes itself and the next listener while being told.
struct SelfRemover : vgl::ControlListener {
    bool onControlEvent(int32_t, uint32_t, void*) override
    {
        ++calls;
        control->removeListener(this);
        if (other)
            control->removeListener(other);
        return false;
    }
    // Must be set before the first event, since the handler uses it unchecked. The other pointer
    // may stay null, and then the listener removes only itself.
    Control* control = nullptr;
    vgl::ControlListener* other = nullptr;
    int calls = 0;
};

TEST(ControlNotify, ListenersRemovingThemselvesAndOthersAreSafe)
{
    ProbeControl c;
    SelfRemover remover;
    RecordingListener removed, last;
    remover.control = &c;
    remover.other = &removed;
    c.addListener(&remover);
    c.addListener(&removed);
    c.addListener(&last);
    c.notify(vgl::kCommit, nullptr, false);
    EXPECT_EQ(remover.calls, 1);
    // Removal counts at once: this listener was registered when the notification began but is not
    // told. The last one still hears the event exactly once, so the shrinking list skips nobody,
    // and 3 - 2 leaves one listener.
    EXPECT_TRUE(removed.heard.empty());
    EXPECT_EQ(last.heard.size(), 1u);
    EXPECT_EQ(c.listenerCount(), 1u);
}

TEST(ControlNotify, ValueChangedCarriesPartAndValue)
{
    struct ValueListener : vgl::ControlListener {
        bool onControlEvent(int32_t, uint32_t code, void* data) override
        {
            // The type behind data depends on the code, so the cast is valid only after this
            // check. The value is copied because it is read after the call has returned.
            if (code == vgl::kValueChanged)
                seen = *static_cast<vgl::ValueChange*>(data);
            return true;
        }
        vgl::ValueChange seen{-1, -1};
    } a, b;
    ProbeControl c;
    c.addListener(&a);
    c.addListener(&b);
    // Listener a answers true and b must still get the value, so this notification does not stop
    // at the first true answer.
    c.notifyValueChanged(2, 77);
    EXPECT_EQ(a.seen.part, 2);
    EXPECT_EQ(b.seen.value, 77);
}

TEST(ControlKeyFocus, ClickAsksTheFormAndSetKeyFocusNotifies)
{
    struct Focusable : ProbeControl {
        Focusable() { setAcceptsKeyFocus(true); }
    };
    // Declared before the form and so destroyed after it, which keeps the host alive as long as
    // the form that points to it.
    KeyFocusHost host;
    Form form;
    form.setHost(&host);
    auto* c = new Focusable;
    c->setRect({0, 0, 10, 10});
    form.addControl(c);
    form.bindControls();
    vgl::MouseButtonEvent press{2, 2, 0, vgl::kButtonLeft, vgl::kActionPressed};
    form.dispatchEvent(vgl::kMouseButton, &press);
    vgl::MouseButtonEvent release{2, 2, 0, vgl::kButtonLeft, vgl::kActionReleased};
    form.dispatchEvent(vgl::kMouseButton, &release);
    // Press and release at (2, 2), inside the control, must together give one request, not one for
    // each event.
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0], std::make_pair(static_cast<Control*>(c), true));

    struct FocusListener : vgl::ControlListener {
        bool onControlEvent(int32_t, uint32_t code, void* data) override
        {
            // For a change of key focus this code carries a KeyFocusChange record.
            if (code == vgl::kRelease)
                state = static_cast<vgl::KeyFocusChange*>(data)->hasKeyFocus;
            return false;
        }
        // Starts at -1 so that a notification that never came differs from one that says false,
        // which would give 0.
        int state = -1;
    } listener;
    c->addListener(&listener);
    c->takeDirtyFlags();
    c->setKeyFocus(true);
    EXPECT_TRUE(c->hasKeyFocus());
    EXPECT_EQ(listener.state, 1);
    EXPECT_EQ(c->dirtyFlags(), 0xffffu);

    ProbeControl plain; // does not take the key focus
    plain.setKeyFocus(true);
    EXPECT_FALSE(plain.hasKeyFocus());
}

TEST(ControlEvents, ReleaseEndsTheGrab)
{
    ProbeControl c;
    // The qualified call skips the probe's override, which would answer false because its handles
    // list is empty. The base handler still reaches the probe through the virtual grabReleased,
    // which does the counting.
    EXPECT_TRUE(c.Control::handleEvent(vgl::kRelease, nullptr));
    EXPECT_EQ(c.grabReleases, 1);
}

TEST(ControlPaint, DrawsOncePerRectangleClippedToIt)
{
    ProbeControl c;
    c.setRect({0, 0, 8, 4});
    c.colour = 0xff112233;
    c.setEnabled(true); // as a form's controls are (a disabled one is drawn faded)
    auto picture = vgltest::solidPicture(8, 4, 0xff000000);
    Region region(Rect{0, 0, 2, 4});
    // Leaves columns 2 to 4 between the two rectangles. The probe fills its whole rectangle on
    // every draw, so pixel (3, 1) stays black only if paint sets the clip before each draw.
    region.unite(Rect{5, 0, 6, 4});
    c.paint(*picture, region);
    // Compared with rectCount because the region decides how it splits its area.
    EXPECT_EQ(c.draws, int(region.rectCount()));
    EXPECT_EQ(picture->pixel(1, 1), 0xff112233u);
    EXPECT_EQ(picture->pixel(3, 1), 0xff000000u);
    EXPECT_EQ(picture->pixel(5, 3), 0xff112233u);
    EXPECT_FALSE(picture->clipActive());
    c.paint(*picture, Region());
    EXPECT_EQ(c.draws, int(region.rectCount()));
}

TEST(ControlRecord, VersionSixRoundTripsAndKeepsLargeLayer)
{
    ProbeControl c;
    Bytes b;
    // Version, four rectangle edges, transparency byte, anchor and layer belong to the base
    // control; the last value is the probe's colour. That makes 33 bytes, and writing must give
    // back the same ones.
    b.u32(6).u32(1).u32(2).u32(30).u32(40).u8(0).u32(0x22).u32(9).u32(0xff445566);
    BytesReader in(b.data);
    ASSERT_TRUE(c.read(in));
    EXPECT_EQ(c.rect(), (Rect{1, 2, 30, 40}));
    EXPECT_FALSE(c.isTransparent());
    EXPECT_EQ(c.anchor(), 0x22);
    EXPECT_EQ(c.layer(), 9u);

    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 64, 64));
    ASSERT_TRUE(c.write(out));
    const auto* written = out.memory().data();
    // Must hold before the comparison below, which reads as many written bytes as the source has.
    ASSERT_EQ(out.memory().tell(), int(b.data.size()));
    EXPECT_TRUE(std::equal(b.data.begin(), b.data.end(), written));
}

TEST(ControlRecord, OlderVersionsReadTheirFieldsAndKeepTheRect)
{
    struct Case {
        uint32_t version;
        std::vector<uint32_t> ints;
        bool transparent;
        int32_t anchor;
    };
    // What a trailing value means depends on the version: the third value of version 3 is 7 and
    // leaves the anchor at 0, while the third value of version 5, 0x13, becomes the anchor.
    const Case cases[] = {
        {0, {7}, true, 0},        {1, {7}, true, 0},     {2, {7, 7}, true, 0},
        {3, {7, 0, 7}, false, 0}, {4, {7, 0}, false, 0}, {5, {7, 0, 0x13}, false, 0x13},
    };
    for (const Case& k : cases) {
        ProbeControl c;
        c.setRect({3, 3, 9, 9});
        Bytes b;
        b.u32(k.version).u8(3).u8('a').u8('b').u8('c');
        for (uint32_t v : k.ints)
            b.u32(v);
        b.u32(0xff010203);
        BytesReader in(b.data);
        ASSERT_TRUE(c.read(in)) << k.version;
        EXPECT_EQ(c.rect(), (Rect{3, 3, 9, 9})) << k.version;
        EXPECT_EQ(c.isTransparent(), k.transparent) << k.version;
        EXPECT_EQ(c.anchor(), k.anchor) << k.version;
        EXPECT_EQ(c.colour, 0xff010203u) << k.version; // the kind's field follows right after
    }
}

TEST(ControlRecord, UnknownVersionAndTruncatedRecordFail)
{
    ProbeControl c;
    Bytes future;
    future.u32(7).u32(0).u32(0).u32(1).u32(1).u8(1).u32(0).u32(0);
    BytesReader a(future.data);
    EXPECT_FALSE(c.read(a));
    Bytes cut;
    // The record ends after two of the four rectangle edges.
    cut.u32(6).u32(1).u32(2);
    BytesReader b(cut.data);
    EXPECT_FALSE(c.read(b));
}

TEST(ControlKinds, ExactNameFirstRegistrationWins)
{
    vgltest::ProbeKinds kinds;
    // The guard has already registered this name. The colour 1 marks controls from this second
    // maker, so a control with another colour shows that the first registration was kept.
    vgl::registerControlKind("Probe", [] {
        auto* c = new ProbeControl;
        c->colour = 1;
        return c;
    });
    EXPECT_EQ(vgl::createControlByKind("probe"), nullptr);
    EXPECT_EQ(vgl::createControlByKind("Probe "), nullptr);
    std::unique_ptr<Control> a(vgl::createControlByKind("Probe"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind(), "Probe");
    EXPECT_NE(vgltest::probe(a.get())->colour, 1u);
    std::unique_ptr<Control> b(vgl::createControlByKind("probe.dll"));
    ASSERT_TRUE(b);
    // Both makers build the same class and set no kind, so the name comes from the lookup that
    // created the control.
    EXPECT_EQ(b->kind(), "probe.dll");
    vgl::registerControlKindBy([] { return "Named"; }, [] { return new ProbeControl; });
    std::unique_ptr<Control> n(vgl::createControlByKind("Named"));
    EXPECT_TRUE(n);
    vgl::clearControlKinds();
    EXPECT_EQ(vgl::createControlByKind("Probe"), nullptr);
}

TEST(ControlOwnerless, OwnerOperationsDoNothing)
{
    ProbeControl c;
    c.takeFocus();
    EXPECT_FALSE(c.hasFocus());
    // The calls without an expectation only have to return when there is no form to pass them on
    // to.
    c.grabKeyboard();
    c.setCursor(3);
    c.startFormTimer(1, 2);
    EXPECT_EQ(c.acquirePicture(5), nullptr);
    EXPECT_EQ(c.pictureCache(), nullptr);
    vgl::PictureRef ref(3);
    c.setPictureId(ref, 9);
    // The reference takes the new id even though no cache can supply a picture for it.
    EXPECT_EQ(ref.id(), 9);
    EXPECT_EQ(ref.picture(), nullptr);
    EXPECT_EQ(c.pointToScreen({4, 5}), (vgl::Point{4, 5}));
}

} // namespace

namespace {

TEST(ControlKinds, EveryLibraryKindIsMadeByItsName)
{
    // Starts from a registry with only the two probe kinds, so the names below can come only from
    // the library's own registration.
    vgltest::ProbeKinds clean;
    vgl::registerLibraryControlKinds();
    for (const char* name : {"Label", "List", "Selector", "selector.dll", "Switch", "switch.dll", "TextEdit",
                             "Tree View", "ValueEdit", "ButtonMenu", "LevelMonitor", "SubForm", "ShadeArea"}) {
        std::unique_ptr<vgl::Control> c(vgl::createControlByKind(name));
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->kind(), name);
    }
    EXPECT_EQ(vgl::createControlByKind("tree view"), nullptr);
}

} // namespace

namespace {

TEST(ControlRecord, RectanglesBeyondTheCoordinateLimitAreRefused)
{
    struct Case {
        uint32_t x2;
        bool accepted;
    };
    // The limit itself is still accepted and one more is refused. The last value has only the top
    // bit set, which as a signed 32-bit number is the lowest negative one.
    const Case cases[] = {{800, true}, {uint32_t(vgl::Control::kMaxCoordinate), true},
                          {uint32_t(vgl::Control::kMaxCoordinate) + 1, false}, {0x80000000u, false}};
    for (const Case& c : cases) {
        vgltest::Bytes b;
        b.u32(6).u32(0).u32(0).u32(c.x2).u32(10).u8(1).u32(0).u32(3);
        // A plain control has no field of its own, so the record ends with the layer and the
        // result depends on the base reader alone.
        vgl::Control control;
        vgltest::BytesReader in(b.data);
        EXPECT_EQ(control.read(in), c.accepted) << c.x2;
    }
}

} // namespace
