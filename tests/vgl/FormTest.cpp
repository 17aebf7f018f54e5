/*
 * Builds form resources byte by byte, reads them into a Form and checks the controls, the
 * background, the result code and the entry index that the read leaves behind. The later tests
 * fill forms by hand with probe controls, which log the events they get and count their draws, and
 * then drive layers, redraw regions, mouse and key routing, timers, anchors and lookups. Controls
 * passed to addControl belong to the form until removeControl hands them back. Controls reach
 * their form only once bindControls or a resource load has attached them, so tests that need
 * focus, timers or re-sorting bind first.
 */
#include "vgl/Form.h"

#include "ControlTestSupport.h"
#include "VglTestSupport.h"

#include "vgl/ResourceCache.h"

#include <gtest/gtest.h>

#include <memory>

using vgl::Control;
using vgl::Form;
using vgl::Rect;
using vgl::Region;
using vgltest::Bytes;
using vgltest::BytesReader;
using vgltest::makeProbe;
using vgltest::ProbeControl;

namespace {

// A version-4 control entry of the probe kind.
void probeEntry(Bytes& b, int32_t id, const std::string& kind, const std::string& subKind, Rect r,
                uint32_t layer = 3, uint32_t colour = 0xff102030)
{
    // Both strings are stored as a 32-bit length followed by the bare characters, with no
    // terminator. An empty sub-kind is therefore just a zero length, and the control record
    // follows it directly.
    b.u32(1).u32(uint32_t(id));
    b.u32(uint32_t(kind.size()));
    for (char ch : kind)
        b.u8(uint8_t(ch));
    b.u32(uint32_t(subKind.size()));
    for (char ch : subKind)
        b.u8(uint8_t(ch));
    // The layer is the last word of the common control record. The rectangle is stored as two
    // corners, not as a position and a size.
    b.u32(6).u32(uint32_t(r.x1)).u32(uint32_t(r.y1)).u32(uint32_t(r.x2)).u32(uint32_t(r.y2)).u8(1).u32(0).u32(layer);
    // The colour lies behind the common record and belongs to the probe itself: it ends up in the
    // probe's colour field, so a wrong value there shows that the reader lost its place in the
    // entry.
    b.u32(colour);
}

// Makes the nine 32-bit words, 36 bytes in all, that come before the entries. The count is the
// last word, at bytes 32 to 35, and the low byte of the version is byte 0; tests below read or
// patch those offsets directly. The count is not checked against what the caller appends, which
// lets the damage tests claim more controls than there are.
Bytes formHeader(uint32_t count, uint32_t w = 40, uint32_t h = 30, uint32_t colour = 0xff5c7db2)
{
    Bytes b;
    b.u32(4).u32(1).u32(1).u32(colour).u32(1).u32(0).u32(w).u32(h).u32(count);
    return b;
}

// Writes the form to a memory stream and returns a copy of the bytes. The stream is local, so its
// buffer must be copied before the function returns. The write position after form.write serves as
// the length.
std::vector<uint8_t> written(const Form& form)
{
    MemoryBinaryStream out;
    EXPECT_TRUE(out.open(1, 256, 256));
    EXPECT_TRUE(form.write(out));
    const uint8_t* p = out.memory().data();
    return std::vector<uint8_t>(p, p + out.memory().tell());
}

// Copies the form's control list, back to front, into a vector, so that a whole stacking order can
// be compared in one expectation.
std::vector<Control*> order(const Form& form)
{
    return {form.controls().begin(), form.controls().end()};
}

// The second entry names a sub-kind that is not registered, so the control is created from its
// kind, "Probe". The unknown name still has to be kept in subKind, or the written bytes would
// differ from those read. Size, colour and layers are unlike the helper defaults, so a value that
// was dropped and replaced by a default would show up.
TEST(FormResource, VersionFourRoundTripsByteForByte)
{
    vgltest::ProbeKinds kinds;
    Bytes b = formHeader(2, 50, 20, 0xff070707);
    probeEntry(b, 5, "Probe", "", {1, 2, 10, 12}, 2, 0xffaa0000);
    probeEntry(b, 6, "Probe", "NotRegistered", {4, 4, 8, 8}, 4, 0xff00bb00);
    Form form;
    BytesReader in(b.data);
    ASSERT_TRUE(form.read(in));
    ASSERT_EQ(form.controls().size(), 2u);
    EXPECT_EQ(form.getSize(), (vgl::Point{50, 20}));
    EXPECT_EQ(form.background().colour(), 0xff070707u);
    Control* second = form.controlById(6);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->kind(), "Probe");
    EXPECT_EQ(second->subKind(), "NotRegistered");
    EXPECT_TRUE(second->isEnabled());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(written(form), b.data);
}

TEST(FormResource, SubKindIsPreferredWhenRegistered)
{
    vgltest::ProbeKinds kinds;
    // The factory sets a user value of 77, which nothing in the entry asks for. Finding it on the
    // control later proves that this factory made it.
    vgl::registerControlKind("Special", [] {
        auto* c = new ProbeControl;
        c->setUserValue(77);
        return c;
    });
    Bytes b = formHeader(1);
    probeEntry(b, 1, "Generic", "Special", {0, 0, 5, 5});
    Form form;
    BytesReader in(b.data);
    ASSERT_TRUE(form.read(in));
    Control* c = form.controlById(1);
    ASSERT_NE(c, nullptr);
    // kind reports the name the control was created under, not the "Generic" stored in the entry.
    EXPECT_EQ(c->kind(), "Special");
    EXPECT_EQ(c->subKind(), "Special");
    EXPECT_EQ(c->userValue(), 77);
}

// Entry 1, counted from zero, has a kind that nothing can create. Its length cannot be relied on
// to find the next entry, so reading ends there: control 1 stays in the form, and control 3 is not
// reached although its bytes are intact.
TEST(FormResource, UnknownKindStopsReadingAndKeepsEarlierControls)
{
    vgltest::ProbeKinds kinds;
    Bytes b = formHeader(3);
    probeEntry(b, 1, "Probe", "", {0, 0, 5, 5});
    probeEntry(b, 2, "Nothing", "", {0, 0, 5, 5});
    probeEntry(b, 3, "Probe", "", {0, 0, 5, 5});
    Form form;
    BytesReader in(b.data);
    EXPECT_FALSE(form.read(in));
    EXPECT_EQ(form.lastReadResult(), vgl::FormResult::UnknownKind);
    EXPECT_EQ(form.lastReadEntry(), 1);
    ASSERT_EQ(form.controls().size(), 1u);
    EXPECT_EQ(form.controls().front()->id(), 1);
}

// A version 1 form has only a picture number and a count before its entries. It carries no size,
// so the form takes its default width and height. Each entry gives its id and rectangle first,
// then names its kind by a path.
TEST(FormResource, OldLayoutEntriesTakeTheirRectangleFromTheEntry)
{
    vgltest::ProbeKinds kinds;
    const std::string path = "C:\\ui\\probe.dll";
    Bytes b;
    b.u32(1).u32(97).u32(1);
    b.u32(8).u32(2).u32(3).u32(12).u32(13);
    // The path length is a single byte here, unlike the 32-bit lengths of version 4.
    b.u32(3).u8(uint32_t(path.size()));
    for (char ch : path)
        b.u8(uint8_t(ch));
    b.u32(0).u32(0).u32(0); // version 3: dropped, transparent 0, dropped
    b.u32(0xff445566);
    Form form;
    BytesReader in(b.data);
    ASSERT_TRUE(form.read(in));
    EXPECT_EQ(form.background().mode(), vgl::BackgroundElement::kFrame);
    EXPECT_EQ(form.background().picture().id(), 97);
    EXPECT_EQ(form.getSize(), (vgl::Point{Form::kDefaultWidth, Form::kDefaultHeight}));
    Control* c = form.controlById(8);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind(), "probe.dll");
    EXPECT_EQ(c->rect(), (Rect{2, 3, 12, 13}));
    EXPECT_FALSE(c->isTransparent());
    EXPECT_EQ(vgltest::probe(c)->colour, 0xff445566u);
    // written back it becomes version 4 with a full entry
    const auto bytes = written(form);
    // The second read shows that the rectangle, which came from the old entry, was put into the
    // control and is written out from there.
    BytesReader again(bytes);
    Form copy;
    ASSERT_TRUE(copy.read(again));
    ASSERT_NE(copy.controlById(8), nullptr);
    EXPECT_EQ(copy.controlById(8)->rect(), (Rect{2, 3, 12, 13}));
}

// The count in the header must leave out the skipped control too. With two controls in the form
// and one written, a count of 2 would send the reader past the end of the data.
TEST(FormResource, NegativeIdsAreNotWritten)
{
    Form form;
    form.addControl(makeProbe(-1, {0, 0, 2, 2}));
    form.addControl(makeProbe(5, {0, 0, 2, 2}));
    const auto bytes = written(form);
    EXPECT_EQ(bytes[32], 1); // control count
    // The kinds are set up only after the form has been written: writing does not depend on them,
    // while reading needs them to create controls.
    vgltest::ProbeKinds kinds;
    Form copy;
    BytesReader in(bytes);
    ASSERT_TRUE(copy.read(in));
    ASSERT_EQ(copy.controls().size(), 1u);
    EXPECT_EQ(copy.controls().front()->id(), 5);
}

TEST(FormResource, DamagedFormsAreRefusedWithoutHarm)
{
    vgltest::ProbeKinds kinds;
    Bytes good = formHeader(2);
    probeEntry(good, 1, "Probe", "", {0, 0, 5, 5});
    probeEntry(good, 2, "Probe", "", {0, 0, 5, 5});
    // Cuts the form at each possible length, from no bytes at all to one byte short. Every cut has
    // to report Truncated, whether it falls in the header, in a string or in a control. The second
    // control is complete only with the very last byte, so at most one control may be in the form.
    for (size_t cut = 0; cut < good.data.size(); ++cut) {
        std::vector<uint8_t> part(good.data.begin(), good.data.begin() + long(cut));
        Form form;
        BytesReader in(part);
        EXPECT_FALSE(form.read(in)) << cut;
        EXPECT_EQ(form.lastReadResult(), vgl::FormResult::Truncated) << cut;
        EXPECT_LE(form.controls().size(), 1u) << cut; // never a half-read control
    }
    // One kind of damage with the result and the zero-based entry index expected for it. An index
    // of -1 means that the read failed before it reached an entry.
    struct Case {
        const char* what;
        Bytes bytes;
        vgl::FormResult result;
        int32_t entry;
    };
    Bytes future = formHeader(0);
    // Patches the low byte of the version word, turning 4 into 5.
    future.data[0] = 5;
    Bytes zero = formHeader(0);
    zero.data[0] = 0;
    // The reader must not reserve room for the claimed number of controls. Entry 0 is whole and is
    // read; entry 1 finds no data, hence the expected index of 1.
    Bytes hugeCount = formHeader(0xffffffffu);
    probeEntry(hugeCount, 1, "Probe", "", {0, 0, 5, 5});
    Bytes hugeName = formHeader(1);
    // The length claims almost 4 GB while a single character follows. It has to be checked against
    // the remaining data before anything is allocated or copied.
    hugeName.u32(1).u32(1).u32(0xfffffff0u).u8('P');
    Bytes errorName = formHeader(1);
    // A length of 0xffffffff is told apart from one that is merely too long: it gives
    // BadStringLength instead of Truncated.
    errorName.u32(1).u32(1).u32(0xffffffffu).u8('P');
    Bytes futureRecord = formHeader(1);
    probeEntry(futureRecord, 1, "Probe", "", {0, 0, 5, 5});
    futureRecord.data[36 + 8 + 5 + 4] = 9; // the control record's version
    using vgl::FormResult;
    for (const Case& k : {Case{"future version", future, FormResult::UnsupportedVersion, -1},
                          Case{"version 0", zero, FormResult::UnsupportedVersion, -1},
                          Case{"count past the data", hugeCount, FormResult::Truncated, 1},
                          Case{"name length past the data", hugeName, FormResult::Truncated, 0},
                          Case{"name length no text has", errorName, FormResult::BadStringLength, 0},
                          Case{"future control record", futureRecord, FormResult::BadControlRecord, 0}}) {
        Form form;
        BytesReader in(k.bytes.data);
        EXPECT_FALSE(form.read(in)) << k.what;
        EXPECT_EQ(form.lastReadResult(), k.result) << k.what;
        EXPECT_EQ(form.lastReadEntry(), k.entry) << k.what;
        EXPECT_STRNE(vgl::formResultText(k.result), vgl::formResultText(FormResult::Ok)) << k.what;
    }
    // A good read clears what a failed one left.
    Form form;
    BytesReader badIn(future.data);
    // The result of this read is ignored on purpose; it only leaves an error in the form for the
    // next read to clear.
    form.read(badIn);
    BytesReader goodIn(good.data);
    EXPECT_TRUE(form.read(goodIn));
    EXPECT_EQ(form.lastReadResult(), FormResult::Ok);
    EXPECT_EQ(form.lastReadEntry(), -1);
}

// Loads a form from resource 19, whose background is picture 97. The header claims a size of 796
// by 7, but the picture is 24 by 7, and the form must end up with the size of the picture.
TEST(FormResource, LoadFromResourceBindsAndFitsPictureBackground)
{
    vgltest::ProbeKinds kinds;
    vgltest::FakeResources resources;
    Bytes pm;
    pm.u32(3).u32(1);
    pm.u32(97).u32(1).u8(0).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    resources.add("PM", 1, pm.data);
    Bytes fm;
    fm.u32(3).u32(0);
    resources.add("FM", 1, fm.data);
    resources.add("PICTURE", 97, vgltest::makeTga(24, 7, 32, std::vector<uint32_t>(24 * 7, 0xff336699)));
    Bytes frm;
    frm.u32(4).u32(1).u32(2).u32(0).u32(1).u32(97).u32(796).u32(7).u32(1);
    probeEntry(frm, 3, "Probe", "", {0, 0, 4, 4});
    resources.add("FRM", 19, frm.data);
    vgl::ResourceContext context(resources);
    ASSERT_TRUE(context.open(1, 1));

    // A form without a context fails before it looks for a resource, which gives a different
    // result from a resource that is missing.
    Form orphan;
    EXPECT_FALSE(orphan.loadFromResource(19));
    EXPECT_EQ(orphan.lastReadResult(), vgl::FormResult::NoResourceContext);

    Form form;
    form.setResourceContext(&context);
    EXPECT_FALSE(form.loadFromResource(18));
    EXPECT_EQ(form.lastReadResult(), vgl::FormResult::MissingResource);
    // A failed load must not leave the number it tried in resourceId.
    EXPECT_EQ(form.resourceId(), -1);
    ASSERT_TRUE(form.loadFromResource(19));
    EXPECT_EQ(form.lastReadResult(), vgl::FormResult::Ok);
    EXPECT_EQ(form.resourceId(), 19);
    EXPECT_TRUE(form.isBound());
    EXPECT_EQ(form.getSize(), (vgl::Point{24, 7}));
    EXPECT_EQ(form.getNaturalSize(), (vgl::Point{24, 7}));
    EXPECT_FALSE(form.isTransparent());
    ASSERT_EQ(form.controls().size(), 1u);
    // Loading already attaches the controls, exactly once, so the caller need not call
    // bindControls.
    EXPECT_EQ(vgltest::probe(form.controls().front())->attaches, 1);
    EXPECT_EQ(form.controls().front()->owner(), &form);

    auto target = vgltest::solidPicture(24, 7, 0);
    Region all;
    // A freshly loaded form is due for a full redraw, so no invalidateAll is needed before this
    // call.
    ASSERT_TRUE(form.takeUpdateRegion(all));
    form.draw(*target, all);
    // Point (10, 5) lies outside the control and shows the picture; (1, 1) lies inside its 4 by 4
    // rectangle and shows the default colour from probeEntry.
    EXPECT_EQ(target->pixel(10, 5), 0xff336699u);
    EXPECT_EQ(target->pixel(1, 1), 0xff102030u);
}

// The list runs from back to front. A control goes behind those of higher layers and in front of
// those of its own layer, so the layer 1 control, added third, still comes first. Raising moves a
// control to the front of its own layer only.
TEST(FormLayers, InsertionAndRaiseKeepLayerOrder)
{
    Form form;
    auto* a = makeProbe(1, {}, 3);
    auto* b = makeProbe(2, {}, 3);
    auto* low = makeProbe(3, {}, 1);
    auto* c = makeProbe(4, {}, 3);
    form.addControl(a);
    form.addControl(b);
    form.addControl(low);
    form.addControl(c);
    EXPECT_EQ(order(form), (std::vector<Control*>{low, a, b, c}));
    form.raiseControl(a);
    EXPECT_EQ(order(form), (std::vector<Control*>{low, b, c, a}));
    form.raiseControl(a); // already on top of its layer
    EXPECT_EQ(order(form), (std::vector<Control*>{low, b, c, a}));
    auto* top = makeProbe(5, {}, 5);
    form.addControl(top);
    top->setLayer(0); // no owner yet: stored, not re-sorted
    EXPECT_EQ(order(form).back(), top);
    form.bindControls();
    // The stored layer is already 0, so it is moved to 1 first to make the next call a real
    // change. Layer 0 is below the layer 1 of low, which puts the control at the very back.
    top->setLayer(1);
    top->setLayer(0);
    EXPECT_EQ(order(form).front(), top);
}

TEST(FormUpdateRegion, FullRedrawThenOnlyWhatChanged)
{
    Form form;
    form.setSize({40, 30});
    auto* a = makeProbe(1, {0, 0, 10, 10});
    auto* hidden = makeProbe(2, {20, 20, 30, 30});
    form.addControl(a);
    form.addControl(hidden);
    form.invalidateAll();
    Region r;
    ASSERT_TRUE(form.takeUpdateRegion(r));
    EXPECT_EQ(r, Region(Rect{0, 0, 40, 30}));
    // Taking the region also clears the dirty flags of the controls, which is why the second take
    // finds nothing.
    EXPECT_EQ(a->dirtyFlags(), 0u);
    EXPECT_FALSE(form.takeUpdateRegion(r));

    // A control that was just hidden still adds its rectangle, because the background behind it
    // has to be painted again.
    hidden->setVisible(false);
    hidden->invalidate();
    form.invalidateRect({5, 5, 5, 8}); // empty: adds nothing
    ASSERT_TRUE(form.takeUpdateRegion(r));
    EXPECT_EQ(r, Region(Rect{20, 20, 30, 30}));

    auto target = vgltest::solidPicture(40, 30, 0);
    form.draw(*target, r);
    EXPECT_EQ(target->pixel(25, 25), Form::kDefaultColour); // the hidden control is not drawn
    EXPECT_EQ(hidden->draws, 0);
}

TEST(FormDraw, PaintsOnlyControlsInTheRegion)
{
    Form form;
    form.setSize({40, 30});
    auto* a = makeProbe(1, {0, 0, 10, 10});
    auto* b = makeProbe(2, {20, 0, 30, 10});
    form.addControl(a);
    form.addControl(b);
    auto target = vgltest::solidPicture(40, 30, 0);
    form.draw(*target, Region(Rect{22, 2, 25, 5}));
    EXPECT_EQ(a->draws, 0);
    EXPECT_EQ(b->draws, 1);
    // The region covers only part of b. Point (22, 2) is inside it and is painted; (21, 2) belongs
    // to b as well but lies outside the region and must keep its old value.
    EXPECT_EQ(target->pixel(22, 2), 0xff000000u);
    EXPECT_EQ(target->pixel(21, 2), 0u);
}

// Both controls cover the same area, and the one added last is on top. A disabled control is
// passed over in the hit test, but a hidden one is not, so the hover moves to a control that
// cannot be seen.
TEST(FormMouse, DisabledSkippedHiddenNotAndHoverMoves)
{
    Form form;
    auto* bottom = makeProbe(1, {0, 0, 20, 20});
    auto* disabledTop = makeProbe(2, {0, 0, 20, 20});
    form.addControl(bottom);
    form.addControl(disabledTop);
    disabledTop->setEnabled(false);
    vgl::MouseButtonEvent click{5, 5, 0, vgl::kButtonLeft, vgl::kActionPressed};
    form.dispatchEvent(vgl::kMouseButton, &click);
    EXPECT_TRUE(disabledTop->events.empty());
    ASSERT_GE(bottom->events.size(), 1u);
    EXPECT_EQ(bottom->events[0], uint32_t(vgl::kMouseButton));
    EXPECT_EQ(form.hover(), bottom);

    disabledTop->setEnabled(true);
    disabledTop->setVisible(false);
    // Drops what the click left in the log, so that the next check sees the events of the move
    // alone.
    bottom->events.clear();
    vgl::MouseMoveEvent move{6, 6, 0};
    form.dispatchEvent(vgl::kMouseMove, &move);
    // the hidden but enabled control is hit first; it declines, so the one below sees it too
    EXPECT_EQ(disabledTop->events, (std::vector<uint32_t>{vgl::kMouseMove, vgl::kMouseEnter}));
    EXPECT_EQ(bottom->events, (std::vector<uint32_t>{vgl::kMouseMove, vgl::kMouseLeave}));
    EXPECT_EQ(form.hover(), disabledTop);

    form.dispatchEvent(vgl::kMouseLeave, &move);
    EXPECT_EQ(form.hover(), nullptr);
    EXPECT_EQ(disabledTop->events.back(), uint32_t(vgl::kMouseLeave));
}

TEST(FormMouse, FocusControlTakesEveryMouseEventAndCommitEndsIt)
{
    Form form;
    auto* a = makeProbe(1, {0, 0, 10, 10});
    auto* b = makeProbe(2, {20, 0, 30, 10});
    form.addControl(a);
    form.addControl(b);
    a->takeFocus(); // needs an owner: not attached until bound
    EXPECT_EQ(form.focus(), nullptr);
    form.bindControls();
    a->takeFocus();
    EXPECT_TRUE(a->hasFocus());
    // The point lies inside b, yet a has the focus and must get the event.
    vgl::MouseMoveEvent move{25, 5, 0};
    form.dispatchEvent(vgl::kMouseMove, &move);
    EXPECT_TRUE(b->events.empty());
    EXPECT_EQ(a->events.back(), uint32_t(vgl::kMouseMove));
    EXPECT_TRUE(form.dispatchEvent(vgl::kCommit, nullptr));
    EXPECT_EQ(a->events.back(), uint32_t(vgl::kCommit));
    EXPECT_EQ(form.focus(), nullptr);
}

// Keys have no position, so the controls are asked from the top down until one reports the key as
// handled. The two rectangles do not overlap, which shows that only the stacking order counts.
TEST(FormKeys, TopmostAcceptingControlFirst)
{
    Form form;
    auto* lower = makeProbe(1, {0, 0, 10, 10});
    auto* upper = makeProbe(2, {50, 50, 60, 60});
    form.addControl(lower);
    form.addControl(upper);
    lower->handles = {vgl::kKeyDown};
    upper->handles = {vgl::kKeyDown};
    vgl::KeyDownEvent key{};
    EXPECT_TRUE(form.dispatchEvent(vgl::kKeyDown, &key));
    EXPECT_TRUE(lower->events.empty());
    upper->handles.clear();
    EXPECT_TRUE(form.dispatchEvent(vgl::kKeyDown, &key));
    EXPECT_EQ(lower->events.size(), 1u);
}

TEST(FormRemove, DeletingTheFocusHoverOrTimedControlLeavesNothingDangling)
{
    Form form;
    auto* a = makeProbe(1, {0, 0, 10, 10});
    // Layer 1 puts b below a although it was added later, so the move over both gives the hover to
    // a.
    auto* b = makeProbe(2, {0, 0, 10, 10}, 1);
    form.addControl(a);
    form.addControl(b);
    form.bindControls();
    vgl::MouseMoveEvent move{2, 2, 0};
    form.dispatchEvent(vgl::kMouseMove, &move);
    ASSERT_EQ(form.hover(), a);
    a->takeFocus();
    a->startFormTimer(1, 0);
    a->setCursor(2);
    form.deleteControl(1);
    EXPECT_EQ(form.focus(), nullptr);
    EXPECT_EQ(form.hover(), nullptr);
    EXPECT_EQ(form.cursorControl(), nullptr);
    EXPECT_TRUE(form.timers().empty());
    // the next events reach the remaining control only (ASan catches a stale pointer)
    form.dispatchEvent(vgl::kMouseMove, &move);
    vgl::TimerTick tick{};
    form.dispatchEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(b->events.front(), uint32_t(vgl::kMouseMove));

    // removeControl, unlike deleteControl, passes ownership to the caller, who has to delete the
    // control. An unknown id yields null.
    Control* taken = form.removeControl(2);
    ASSERT_EQ(taken, b);
    EXPECT_EQ(taken->owner(), nullptr);
    delete taken;
    EXPECT_EQ(form.removeControl(9), nullptr);
}

// A timer started with n skips n ticks between firings: with 2 it fires on ticks 3, 6 and 9, with
// 0 on each tick.
TEST(FormTimers, TicksCountEveryNPlusOneEvents)
{
    Form form;
    auto* a = makeProbe(1, {});
    auto* b = makeProbe(2, {});
    form.addControl(a);
    form.addControl(b);
    form.bindControls();
    a->startFormTimer(7, 2);
    b->startFormTimer(8, 0);
    vgl::TimerTick tick{};
    std::vector<int> aFired;
    for (int i = 1; i <= 9; ++i) {
        const size_t before = a->events.size();
        form.dispatchEvent(vgl::kTimerTickEvent, &tick);
        if (a->events.size() > before)
            aFired.push_back(i);
    }
    EXPECT_EQ(aFired, (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(b->events.size(), 9u);
    b->stopFormTimer(8);
    form.dispatchEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(b->events.size(), 9u);
}

TEST(FormLayout, AnchorsFollowAResize)
{
    struct Case {
        int32_t anchor;
        Rect expected;
    };
    // The form grows by 10 across and 6 down. The high digit governs the horizontal direction and
    // the low digit the vertical: 1 moves by half the growth, 2 by all of it, 3 moves only the far
    // edge. So 0x31 takes x2 from 20 to 30 and shifts y by 3, giving {10, 13, 30, 23}. With 0x40
    // the control stays put.
    const Case cases[] = {
        {0x22, {20, 16, 30, 26}},
        {0x31, {10, 13, 30, 23}},
        {0x13, {15, 10, 25, 26}},
        {0x40, {10, 10, 20, 20}},
    };
    for (const Case& k : cases) {
        Form form;
        // The starting size is set before the control is added; otherwise this change of size
        // could move the control as well.
        form.setSize({100, 60});
        form.setResizable(true, {50, 50});
        auto* c = makeProbe(1, {10, 10, 20, 20});
        c->setAnchor(k.anchor);
        form.addControl(c);
        form.setSize({110, 66});
        EXPECT_EQ(c->rect(), k.expected) << std::hex << k.anchor;
    }
    Form small;
    // The minimum applies to each direction: a request for 10 by 10 gives 50 by 40.
    small.setResizable(true, {50, 40});
    small.setSize({10, 10});
    EXPECT_EQ(small.getSize(), (vgl::Point{50, 40}));
}

TEST(FormLookups, ControlAtDescendsIntoContainers)
{
    // Stands in for a nested container and returns its control whatever the coordinates, so the
    // test checks the descent itself. The container and its control are on the stack, declared
    // before the form, and outlive it; the form owns only plain and holder.
    struct Inner : vgl::FormContainer {
        Control* controlAt(int32_t, int32_t) const override { return found; }
        Control* findByUserValue(int32_t v) const override { return v == 12 ? found : nullptr; }
        Control* found = nullptr;
    } inner;
    struct Holder : ProbeControl {
        vgl::FormContainer* asContainer() override { return container; }
        vgl::FormContainer* container = nullptr;
    };
    ProbeControl insideControl;
    inner.found = &insideControl;
    Form form;
    auto* plain = makeProbe(1, {0, 0, 50, 50});
    plain->setUserValue(3);
    auto* holder = new Holder;
    holder->setRect({10, 10, 20, 20});
    holder->container = &inner;
    form.addControl(plain);
    form.addControl(holder);
    EXPECT_EQ(form.controlAt(15, 15), &insideControl);
    EXPECT_EQ(form.controlAt(40, 40), plain);
    EXPECT_EQ(form.controlAt(60, 60), nullptr);
    EXPECT_EQ(form.findByUserValue(3), plain);
    EXPECT_EQ(form.findByUserValue(12), &insideControl);
    EXPECT_EQ(form.findByUserValue(-1), nullptr);
}

// Kind names are matched with regard to case. Clearing the kinds affects later creation only; the
// form already made belongs to the unique_ptr.
TEST(FormKinds, ExactNames)
{
    vgltest::ProbeKinds kinds;
    vgl::registerFormKind("EffectsSubLofi", [] { return new Form; });
    std::unique_ptr<Form> f(vgl::createFormByKind("EffectsSubLofi"));
    EXPECT_TRUE(f);
    EXPECT_EQ(vgl::createFormByKind("effectssublofi"), nullptr);
    vgl::clearFormKinds();
    EXPECT_EQ(vgl::createFormByKind("EffectsSubLofi"), nullptr);
}

} // namespace
