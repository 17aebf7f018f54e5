// The form with one of every control kind, built from the embedded skin,
// written as an FRM resource and read back; and its paint is incremental.
#include "support/GalleryForm.h"

#include "ControlTestSupport.h"

#include "vgl/ControlKinds.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"

#include <gtest/gtest.h>

namespace {

// Holds the control kind table filled for the length of one test. Clearing it first and again on
// destruction means the test neither relies on earlier registrations nor leaves its own behind. It
// must exist before a form is read, because reading has to create controls from the kinds named in
// the record.
struct Kinds {
    Kinds()
    {
        vgl::clearControlKinds();
        vgl::registerLibraryControlKinds();
        vgl::Scope::registerKind();
    }
    ~Kinds() { vgl::clearControlKinds(); }
};

std::vector<uint8_t> formBytes(const vgl::Form& form)
{
    // The copy runs to tell(), the bytes really written, so room reserved by the stream stays out
    // of the comparison.
    MemoryBinaryStream out;
    out.open(1, 65536, 65536);
    EXPECT_TRUE(form.write(out));
    return std::vector<uint8_t>(out.memory().data(), out.memory().data() + out.memory().tell());
}

TEST(GalleryForm, EveryKindRoundTripsThroughTheFormResource)
{
    Kinds kinds;
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(1, 1));
    vgl::Form form;
    gallery::buildScene(form, context);
    const auto bytes = formBytes(form);
    vgl::Form copy;
    vgltest::BytesReader in(bytes);
    ASSERT_TRUE(copy.read(in));
    EXPECT_EQ(copy.controls().size() + 1, form.controls().size()); // no cell editor: not bound
    for (const vgl::Control* c : form.controls())
        if (c->id() > 0) { // the list's cell editor is made by the list, not stored
            // Twins are matched by id, so the check does not depend on their order in the form.
            const vgl::Control* twin = copy.controlById(c->id());
            ASSERT_NE(twin, nullptr) << c->id();
            EXPECT_EQ(twin->kind(), c->kind());
            // A value field's text follows its value, which the record does not hold.
            if (c->kind() != vgl::ValueEdit::kindName()) {
                EXPECT_EQ(vgltest::writtenBytes(*twin), vgltest::writtenBytes(*c)) << c->kind();
            }
        }
    const auto again = formBytes(copy);
    vgl::Form third;
    vgltest::BytesReader thirdIn(again);
    ASSERT_TRUE(third.read(thirdIn));
    // This compares with the second writing, not the first: a value field's text may change on the
    // first reading, but from then on the bytes must be stable.
    EXPECT_EQ(formBytes(third), again);

    // The last cut lacks a single byte, which shows that the reader also notices a record ending
    // in its final field.
    for (size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
        vgl::Form damaged;
        vgltest::BytesReader shortIn(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        EXPECT_FALSE(damaged.read(shortIn)) << cut;
    }
}

// Each tree level sits a readable step to the right of its parent.
TEST(GalleryForm, TreeLevelsIndentReadably)
{
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(1, 1));
    vgl::Form form;
    gallery::Scene s = gallery::buildScene(form, context);
    ASSERT_NE(s.tree, nullptr);
    const auto rows = s.tree->rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[1].node->depth, 1);
    EXPECT_EQ(rows[2].node->depth, 2);
    EXPECT_EQ(rows[1].x - rows[0].x, 16);
    EXPECT_EQ(rows[2].x - rows[1].x, 16);
}

TEST(GalleryForm, RepaintingOnlyTheDirtyControlsEqualsAFullPaint)
{
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(1, 1));
    vgl::Form form;
    gallery::Scene s = gallery::buildScene(form, context);
    const vgl::Rect all{0, 0, gallery::Scene::kWidth, gallery::Scene::kHeight};
    vgl::Picture incremental;
    incremental.resize(all.x2, all.y2, true);
    vgl::Region region;
    // Taking the region empties it, so the later take holds just what the four changes below have
    // dirtied.
    form.takeUpdateRegion(region);
    form.draw(incremental, vgl::Region(all));

    s.knob->setValue(0.9f);
    s.menu->setValue(3);
    s.list->selectRow(4, true, false);
    s.vMeter->setLevel(30);
    vgl::Region dirty;
    form.takeUpdateRegion(dirty);
    EXPECT_FALSE(dirty.isEmpty());
    // Without this bound a form that invalidated its whole area on each change would pass the
    // pixel comparison too.
    EXPECT_LT(dirty.bounds().width() * dirty.bounds().height(), int64_t(all.x2) * all.y2);
    // The picture still holds the first paint, so a control that changed without reporting its
    // area leaves stale pixels here.
    form.draw(incremental, dirty);

    vgl::Picture full;
    full.resize(all.x2, all.y2, true);
    form.invalidateAll();
    vgl::Region everything;
    form.takeUpdateRegion(everything);
    form.draw(full, vgl::Region(all));
    size_t differing = 0;
    for (int32_t y = 0; y < all.y2; ++y)
        for (int32_t x = 0; x < all.x2; ++x)
            differing += incremental.pixel(x, y) != full.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

} // namespace
