/*
 * Tests a form embedded as a control inside another form: how it loads, draws, receives events and
 * is replaced. Resources builds in-memory records for an outer and an inner form, SubFormKinds
 * registers the factories that loading looks up, and Outer loads the outer form and keeps a
 * pointer to its sub-form. Kinds and records have to exist before Outer is constructed, because
 * loading creates the controls at once. The sub-form normally starts at x 206 and y 0, so an inner
 * point is found in the outer form by adding 206 to its x.
 */
#include "vgl/SubForm.h"

#include "ControlTestSupport.h"
#include "VglTestSupport.h"

#include "vgl/ButtonMenu.h"
#include "vgl/FormWindow.h"
#include "vgl/ResourceCache.h"

#include <gtest/gtest.h>

#include <memory>

using vgl::Control;
using vgl::Form;
using vgl::Point;
using vgl::Rect;
using vgl::Region;
using vgl::SubForm;
using vgltest::Bytes;
using vgltest::BytesReader;
using vgltest::ProbeControl;

namespace {

// Writes a 32-bit byte count followed by the bytes, without a terminator; "SubForm" takes 4 + 7 =
// 11 bytes.
void addString(Bytes& b, const std::string& text)
{
    b.u32(uint32_t(text.size()));
    for (char ch : text)
        b.u8(uint8_t(ch));
}

// Writes the part of a form entry that comes before the control's own data: id, kind, a second
// string left empty, then the common control record from the 6 up to the layer. The caller must
// append the kind's own fields directly afterwards, because the next entry starts wherever those
// fields end.
void entryHeader(Bytes& b, int32_t id, const std::string& kind, Rect r, uint32_t layer = 3)
{
    b.u32(1).u32(uint32_t(id));
    addString(b, kind);
    addString(b, "");
    b.u32(6).u32(uint32_t(r.x1)).u32(uint32_t(r.y1)).u32(uint32_t(r.x2)).u32(uint32_t(r.y2)).u8(0).u32(0).u32(layer);
}

// Outer form 18 holds a sub-form at (206, 0)-(318, 22) showing form 9 of kind
// "LofiHead"; form 9 is 112 x 22 with one probe control at (4, 4)-(20, 18).
struct Resources {
    Resources()
    {
        Bytes pm;
        pm.u32(3).u32(0);
        files.add("PM", 1, pm.data);
        files.add("FM", 1, pm.data);
        Bytes outer;
        // 796 and 15 are the form's width and height, and the final 1 is the number of entries
        // that follow. Change that count together with the entries.
        outer.u32(4).u32(1).u32(1).u32(0xff5c7db2).u32(1).u32(0).u32(796).u32(15).u32(1);
        entryHeader(outer, 2, "SubForm", {206, 0, 318, 22});
        outer.u32(1);
        addString(outer, "LofiHead");
        // The sub-form's own fields are a 1, the form kind and the id of the form to embed.
        outer.u32(9);
        files.add("FRM", 18, outer.data);
        Bytes inner;
        inner.u32(4).u32(1).u32(1).u32(0xff102030).u32(1).u32(0).u32(112).u32(22).u32(1);
        entryHeader(inner, 7, "Probe", {4, 4, 20, 18});
        inner.u32(0xffaabbcc);
        files.add("FRM", 9, inner.data);
        context = std::make_unique<vgl::ResourceContext>(files);
        context->open(1, 1);
    }
    // Declared before the context, which is built over it, so that destruction in reverse order
    // ends the context first.
    vgltest::FakeResources files;
    std::unique_ptr<vgl::ResourceContext> context;
};

// Must be alive before a form is loaded, as both the sub-form control and the "LofiHead" form are
// created by looking up their kind names.
struct SubFormKinds : vgltest::ProbeKinds {
    // Counts the "LofiHead" forms made. It is static because the factory captures nothing, and the
    // constructor resets it so that one test's count does not leak into the next.
    static inline int made = 0;
    SubFormKinds()
    {
        made = 0;
        vgl::registerControlKindBy(SubForm::kindName, [] { return new SubForm; });
        vgl::registerFormKind("LofiHead", [] {
            ++made;
            return new Form;
        });
    }
};

struct Outer {
    // The context has to be set before the load, since both form records are read through it. The
    // cast relies on control 2 being a SubForm in whichever record is stored for form 18.
    Outer(Resources& r)
    {
        form.setResourceContext(r.context.get());
        form.loadFromResource(18);
        sub = static_cast<SubForm*>(form.controlById(2));
    }
    Form form;
    SubForm* sub = nullptr;
};

TEST(SubFormTest, EmbedsTheNamedFormLoadedFromItsResource)
{
    SubFormKinds kinds;
    Resources r;
    Outer o(r);
    ASSERT_NE(o.sub, nullptr);
    ASSERT_NE(o.sub->inner(), nullptr);
    EXPECT_EQ(o.sub->formKind(), "LofiHead");
    // The factory ran exactly once, so loading does not build an inner form and then throw it
    // away.
    EXPECT_EQ(SubFormKinds::made, 1);
    EXPECT_EQ(o.sub->inner()->resourceId(), 9);
    EXPECT_EQ(o.sub->rect(), (Rect{206, 0, 318, 22}));
    EXPECT_FALSE(o.sub->isTransparent());
    ASSERT_NE(o.sub->inner()->controlById(7), nullptr);

    // drawn into the outer form at the sub-form's place
    auto picture = vgltest::solidPicture(796, 22, 0);
    Region all;
    o.form.invalidateAll();
    ASSERT_TRUE(o.form.takeUpdateRegion(all));
    // Form 18 is 15 high but its sub-form reaches down to 22, so the region is widened to cover
    // the whole picture.
    all.unite(Rect{0, 0, 796, 22});
    o.form.draw(*picture, all);
    // Inner point (5, 5) lies on the probe at (4, 4)-(20, 18). The next sample, inner x 30, is to
    // the right of it and shows the inner background, and x 100 is left of the sub-form and shows
    // the outer one.
    EXPECT_EQ(picture->pixel(206 + 5, 5), 0xffaabbccu);
    EXPECT_EQ(picture->pixel(206 + 30, 5), 0xff102030u);
    EXPECT_EQ(picture->pixel(100, 5), 0xff5c7db2u);
}

// The stored rectangle is 40 x 50, the inner form 112 x 22. The position is kept and the size
// replaced: 10 + 112 = 122 and 0 + 22 = 22.
TEST(SubFormTest, ADifferentStoredSizeTakesTheInnerFormsSize)
{
    SubFormKinds kinds;
    Resources r;
    Bytes outer;
    outer.u32(4).u32(1).u32(1).u32(0xff5c7db2).u32(1).u32(0).u32(796).u32(15).u32(1);
    entryHeader(outer, 2, "SubForm", {10, 0, 50, 50});
    outer.u32(1);
    addString(outer, "NotAKind");
    outer.u32(9);
    // Replaces the record for form 18 that Resources stored, which works because Outer has not
    // loaded it yet.
    r.files.add("FRM", 18, outer.data);
    Outer o(r);
    ASSERT_NE(o.sub, nullptr);
    EXPECT_EQ(o.sub->rect(), (Rect{10, 0, 122, 22}));
    ASSERT_NE(o.sub->inner(), nullptr); // a plain form for an unknown kind
    EXPECT_NE(o.sub->inner()->controlById(7), nullptr);
}

TEST(SubFormTest, MouseEventsReachTheInnerFormInItsCoordinates)
{
    SubFormKinds kinds;
    Resources r;
    Outer o(r);
    auto* probe = vgltest::probe(o.sub->inner()->controlById(7));
    // The probe must accept mouse buttons, or the dispatch below would have nothing to report as
    // handled.
    probe->handles = {vgl::kMouseButton};
    vgl::MouseButtonEvent press{206 + 10, 10, 0, vgl::kButtonLeft, vgl::kActionPressed};
    EXPECT_TRUE(o.form.dispatchEvent(vgl::kMouseButton, &press));
    EXPECT_EQ(probe->events.front(), uint32_t(vgl::kMouseButton));
    // The sub-form hands the press on in inner coordinates, (10, 10) here, but the caller's event
    // must read 216 again afterwards.
    EXPECT_EQ(press.x, 216);
    EXPECT_EQ(o.form.controlAt(216, 10), nullptr); // look-ups find only controls with a user value
    probe->setUserValue(1);
    EXPECT_EQ(o.form.controlAt(216, 10), probe);
    EXPECT_EQ(o.form.findByUserValue(1), probe);
    // Inner x 60 is past the probe's right edge at 20, so nothing is found there.
    EXPECT_EQ(o.form.controlAt(216 + 50, 10), nullptr);
}

TEST(SubFormTest, InnerInvalidationReachesTheOuterUpdateRegion)
{
    SubFormKinds kinds;
    Resources r;
    Outer o(r);
    Region region;
    // Drains what loading marked as dirty, so that the region compared below comes from the probe
    // alone.
    o.form.takeUpdateRegion(region);
    o.form.takeUpdateRegion(region);
    Control* probe = o.sub->inner()->controlById(7);
    probe->invalidate();
    // The sub-form itself carries no dirty flag; the outer form still has to learn of the inner
    // change when it collects its region.
    EXPECT_EQ(o.sub->dirtyFlags(), 0u);
    ASSERT_TRUE(o.form.takeUpdateRegion(region));
    // The probe's rectangle moved by 206: 4 becomes 210 and 20 becomes 226.
    EXPECT_EQ(region, Region(Rect{210, 4, 226, 18}));
    EXPECT_FALSE(o.form.takeUpdateRegion(region));
}

// One takeFocus() on the probe sets focus at two levels: the inner form points at the probe, the
// outer form at the sub-form. A commit sent to the outer form reaches the probe and then clears
// both, so neither form is left with a stale focus.
TEST(SubFormTest, FocusAndCommitPassThroughBothForms)
{
    SubFormKinds kinds;
    Resources r;
    Outer o(r);
    Control* probe = o.sub->inner()->controlById(7);
    probe->takeFocus();
    EXPECT_EQ(o.sub->inner()->focus(), probe);
    EXPECT_EQ(o.form.focus(), o.sub);
    EXPECT_TRUE(o.form.dispatchEvent(vgl::kCommit, nullptr));
    EXPECT_EQ(vgltest::probe(probe)->events.back(), uint32_t(vgl::kCommit));
    EXPECT_EQ(o.sub->inner()->focus(), nullptr);
    EXPECT_EQ(o.form.focus(), nullptr);
}

TEST(SubFormTest, TimersOfTheInnerFormRunOnTheOuterTicks)
{
    SubFormKinds kinds;
    Resources r;
    Outer o(r);
    auto* probe = vgltest::probe(o.sub->inner()->controlById(7));
    probe->startFormTimer(3, 1);
    vgl::TimerTick tick{};
    for (int i = 0; i < 4; ++i)
        o.form.dispatchEvent(vgl::kTimerTickEvent, &tick);
    // Four outer ticks give the probe two timer events with these timer arguments.
    EXPECT_EQ(std::count(probe->events.begin(), probe->events.end(), uint32_t(vgl::kTimerTickEvent)), 2);
}

TEST(SubFormTest, ChangingTheFormIdReplacesTheInnerFormOnceAttached)
{
    SubFormKinds kinds;
    Resources r;
    Bytes other;
    // Form 10 is 60 x 30 and has no entries, so the sub-form's right edge must become 206 + 60 =
    // 266.
    other.u32(4).u32(1).u32(1).u32(0xff000000).u32(1).u32(0).u32(60).u32(30).u32(0);
    r.files.add("FRM", 10, other.data);
    Outer o(r);
    o.sub->setFormId(10);
    ASSERT_NE(o.sub->inner(), nullptr);
    EXPECT_EQ(o.sub->inner()->resourceId(), 10);
    EXPECT_EQ(o.sub->rect(), (Rect{206, 0, 266, 30}));
    // Swapping the inner form must not leave a second timer behind in the outer form.
    EXPECT_EQ(o.form.timers().size(), 1u);

    SubForm loose;
    loose.setFormId(9); // no owner: nothing made yet
    EXPECT_EQ(loose.inner(), nullptr);
}

TEST(SubFormTest, RecordRoundTripsAndOtherVersionsFail)
{
    Bytes b;
    b.u32(6).u32(1).u32(2).u32(3).u32(4).u8(0).u32(0).u32(3).u32(1);
    addString(b, "EffectsSubDelay");
    b.u32(14);
    SubForm s;
    BytesReader in(b.data);
    ASSERT_TRUE(s.read(in));
    EXPECT_EQ(s.formKind(), "EffectsSubDelay");
    EXPECT_EQ(s.formId(), 14);
    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 64, 64));
    ASSERT_TRUE(s.write(out));
    EXPECT_TRUE(std::equal(b.data.begin(), b.data.end(), out.memory().data()));

    // The common control record is 4 + 16 + 1 + 4 + 4 = 29 bytes long, so byte 29 is the low byte
    // of the sub-form's own version. Raising it from 1 to 2 must make read() fail.
    b.data[29] = 2;
    SubForm bad;
    BytesReader badIn(b.data);
    EXPECT_FALSE(bad.read(badIn));
}

// The form has no resource context, so neither adding nor binding the control can load form 9.
// Painting must cope with the missing inner form and still return true.
TEST(SubFormTest, WithoutResourceContextNothingIsMade)
{
    SubFormKinds kinds;
    Form form;
    auto* s = new SubForm;
    s->setFormId(9);
    form.addControl(s);
    form.bindControls();
    EXPECT_EQ(s->inner(), nullptr);
    auto picture = vgltest::solidPicture(10, 10, 0);
    EXPECT_TRUE(s->paint(*picture, Region(Rect{0, 0, 10, 10})));
}

// A popup list belongs above every pane of the window: one opened by a button
// menu inside a sub-form must become the window's overlay too, placed in the
// window's coordinates, or it is never drawn and never gets a mouse event.
TEST(SubFormTest, AButtonMenuInsideOpensItsListAsTheWindowsOverlay)
{
    SubFormKinds kinds;
    Resources r;
    Outer o(r);
    ASSERT_NE(o.sub, nullptr);
    ASSERT_NE(o.sub->inner(), nullptr);
    vgl::FormWindow window;
    window.setContext(r.context.get());
    window.appendPane(&o.form, true);
    auto* menu = new vgl::ButtonMenu;
    menu->setId(4);
    menu->setRect({30, 2, 80, 20});
    menu->menu().addItem("A", nullptr, 0);
    menu->menu().addItem("B", nullptr, 1);
    o.sub->inner()->addControl(menu);
    // The lookup has to climb from the inner form through the sub-form and the outer form to reach
    // the window.
    ASSERT_EQ(vgl::formWindowOf(*o.sub->inner()), &window);

    // Inner point (40, 10), which is inside the menu's rectangle (30, 2)-(80, 20).
    vgl::MouseButtonEvent press{206 + 40, 10, 0, vgl::kButtonLeft, vgl::kActionPressed};
    window.handleEvent(vgl::kMouseButton, &press);
    ASSERT_TRUE(menu->menu().isOpen());
    EXPECT_TRUE(window.overlay().isActive());
    EXPECT_EQ(menu->menu().owner(), &window.overlay());
    const Rect opened = menu->menu().popupRect();
    EXPECT_GE(opened.x1, 206); // window coordinates, not the inner form's
    EXPECT_LT(opened.x1, 206 + 80);

    menu->menu().closeTree();
    EXPECT_FALSE(window.overlay().isActive());
    EXPECT_EQ(menu->menu().owner(), nullptr);

    // A sub-form whose outer form sits in no window opens the list in place.
    Outer alone(r);
    auto* loose = new vgl::ButtonMenu;
    loose->setId(4);
    loose->setRect({30, 2, 80, 20});
    loose->menu().addItem("A", nullptr, 0);
    alone.sub->inner()->addControl(loose);
    EXPECT_EQ(vgl::formWindowOf(*alone.sub->inner()), nullptr);
    // The same press is reused, which relies on the earlier dispatch having left its coordinates
    // as they were.
    alone.form.dispatchEvent(vgl::kMouseButton, &press);
    EXPECT_TRUE(loose->menu().isOpen());
    EXPECT_FALSE(window.overlay().isActive());
    loose->menu().closeTree();
}

} // namespace
