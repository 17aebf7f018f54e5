/*
 * Tests the counted caches that turn numbered resources into shared pictures and fonts. Acquiring
 * an id loads its object or shares the loaded one and adds to the count; the last release frees
 * the object but keeps the entry. Fonts take their glyph pictures from the picture cache, so
 * counts pass from a font to its picture, and the fonts have to go first. ResourceContext opens
 * both caches from their maps, while FakeResources supplies the bytes that the helpers here put
 * together. Expected sizes and counts follow from those bytes, so a change to standardResources
 * reaches many tests.
 */
#include "vgl/ResourceCache.h"

#include "VglTestSupport.h"

#include <gtest/gtest.h>

using vgl::MapResult;
using vgl::PictureCache;
using vgl::ResourceContext;
using vgltest::Bytes;
using vgltest::FakeResources;

namespace {

// The arguments stand in the order of the bytes, behind a leading 1. A record takes 33 bytes:
// eight 32-bit numbers and one byte.
std::vector<uint8_t> attributeRecord(bool transparent, int layout, uint32_t frames, int borders, int top,
                                     int bottom, int left, int right)
{
    Bytes b;
    b.u32(1).u8(transparent).u32(layout).u32(frames).u32(borders).u32(top).u32(bottom).u32(left).u32(right);
    return b.data;
}

// A picture map of ids 7 (3 frames, stacked) and 9 (left/right borders 2).
std::vector<uint8_t> pictureMap()
{
    // WriteReproducesTheMapInIdOrder relies on 9 standing before 7 here. The 3 is the map's
    // version and the 2 its number of entries.
    Bytes b;
    b.u32(3).u32(2);
    b.u32(9).raw(attributeRecord(false, 1, 0, 2, 0, 0, 2, 2));
    b.u32(7).raw(attributeRecord(true, 1, 3, 0, 0, 0, 0, 0));
    return b.data;
}

std::vector<uint8_t> fontMap(std::initializer_list<uint32_t> ids)
{
    Bytes b;
    b.u32(3).u32(uint32_t(ids.size()));
    for (uint32_t id : ids)
        b.u32(id).u32(0);
    return b.data;
}

// One colour throughout. The cast to size_t comes before the multiplication, so the product is not
// formed in int.
std::vector<uint8_t> tga(int w, int h, uint32_t colour)
{
    return vgltest::makeTga(w, h, 32, std::vector<uint32_t>(size_t(w) * h, colour));
}

// Returned by value, so a test can add or replace resources without touching another. Font 1 uses
// picture 30, which the picture map does not list.
FakeResources standardResources()
{
    FakeResources r;
    r.add("PM", 1, pictureMap());
    r.add("FM", 1, fontMap({1}));
    r.add("PICTURE", 7, tga(4, 6, 0xffffffff));
    r.add("PICTURE", 9, tga(5, 5, 0xff000000));
    r.add("PICTURE", 30, tga(256, 3, 0xffffffff));
    r.add("FNT", 1, vgltest::fntRecord(0, 30, 0, 0));
    return r;
}

} // namespace

TEST(ResourceCacheTest, PicturesAreSharedAndFreedByTheLastRelease)
{
    FakeResources resources = standardResources();
    PictureCache cache(resources);
    ASSERT_TRUE(cache.load(1));
    EXPECT_EQ(cache.lastMapResult(), MapResult::Ok);

    vgl::Picture* first = cache.acquire(7);
    ASSERT_NE(first, nullptr);
    // The same pointer comes back and the count is now 2, so two releases are needed below.
    EXPECT_EQ(cache.acquire(7), first);
    // The map's attributes reach the picture.
    EXPECT_EQ(first->frameCount(), 3u);
    EXPECT_TRUE(first->transparent());
    // Six rows divided among 3 stacked frames.
    EXPECT_EQ(first->frameHeight(), 2);

    // False means that the picture is still held. True is returned when the count reaches 0, and
    // also when there was nothing to release, as for the surplus call and the unknown id below.
    EXPECT_FALSE(cache.release(7));
    EXPECT_NE(cache.entry(7)->object(), nullptr);
    EXPECT_TRUE(cache.release(7));
    // The entry outlives its object, which is how the frame count is still known when the picture
    // is loaded again.
    EXPECT_EQ(cache.entry(7)->object(), nullptr);
    EXPECT_TRUE(cache.release(7));
    EXPECT_EQ(cache.entry(7)->refCount, 0);
    EXPECT_TRUE(cache.release(12345));

    // A later acquire loads it again with the same attributes.
    EXPECT_EQ(cache.acquire(7)->frameCount(), 3u);
}

TEST(ResourceCacheTest, UnlistedPicturesDetectTheirTransparency)
{
    FakeResources resources = standardResources();
    std::vector<uint32_t> pixels(4, 0xffffffff);
    // A single pixel whose top byte is one less than 0xff is enough to make the picture
    // transparent.
    pixels[2] = 0xfeffffff;
    resources.add("PICTURE", 40, vgltest::makeTga(2, 2, 32, pixels));
    resources.add("PICTURE", 41, tga(2, 2, 0xff102030));
    PictureCache cache(resources);
    ASSERT_TRUE(cache.load(1));

    EXPECT_TRUE(cache.acquire(40)->transparent());
    // Detection clears the request and stores its finding in the entry, as the next line confirms.
    EXPECT_FALSE(cache.pictureEntry(40)->detectTransparency);
    EXPECT_TRUE(cache.pictureEntry(40)->transparent());
    EXPECT_FALSE(cache.acquire(41)->transparent());

    // A listed opaque-looking picture keeps the map's word, and changes to
    // the entry reach the loaded picture.
    vgl::Picture* listed = cache.acquire(9);
    EXPECT_FALSE(listed->transparent());
    cache.pictureEntry(9)->setFrameCount(5);
    cache.pictureEntry(9)->setTopBottomBorders(true);
    EXPECT_EQ(listed->frameCount(), 5u);
    // The map gave 2 for the left and right borders; switching on top and bottom adds 1.
    EXPECT_EQ(listed->borderFlags(), 3);
}

TEST(ResourceCacheTest, MissingAndBrokenPicturesGiveNullButStillCount)
{
    FakeResources resources = standardResources();
    // Three bytes do not even fill the 18-byte TGA header.
    resources.add("PICTURE", 50, {1, 2, 3});
    PictureCache cache(resources);
    ASSERT_TRUE(cache.load(1));
    EXPECT_EQ(cache.acquire(50), nullptr);
    EXPECT_EQ(cache.lastError(), "PICTURE 50: the TGA data end before the image does");
    EXPECT_EQ(cache.acquire(51), nullptr);
    EXPECT_EQ(cache.lastError(), "PICTURE 51: there is no such resource");
    // A failed acquire counts as well, so a caller releases once per acquire without having to
    // remember whether it got a picture.
    EXPECT_EQ(cache.entry(50)->refCount, 1);
    // The next acquire tries again.
    resources.add("PICTURE", 50, tga(1, 1, 0xffffffff));
    EXPECT_NE(cache.acquire(50), nullptr);
    EXPECT_EQ(cache.lastError(), "");
}

TEST(ResourceCacheTest, MapBodies)
{
    FakeResources resources;
    PictureCache cache(resources);

    // Version 2 leaves the map as it was but counts as loaded.
    vgltest::BytesReader full(pictureMap());
    // Fills the map with two entries first, so that there is something for the version 2 body to
    // leave alone.
    cache.read(full);
    Bytes old;
    old.u32(2).u32(1).u32(99).raw(attributeRecord(false, 1, 0, 0, 0, 0, 0, 0));
    vgltest::BytesReader oldIn(old.data);
    EXPECT_TRUE(cache.read(oldIn));
    EXPECT_EQ(cache.lastMapResult(), MapResult::OldVersion);
    EXPECT_TRUE(cache.isLoaded());
    EXPECT_EQ(cache.entryCount(), 2u);

    // Every way of cutting a map short leaves an empty, loaded map.
    const std::vector<uint8_t> bytes = pictureMap();
    // The cuts fall before the version, inside it, inside the count, inside the first record and
    // one byte before the end. In the last case entry 9 had been read whole and must be dropped
    // again.
    for (size_t length : {size_t(0), size_t(2), size_t(6), size_t(8 + 20), bytes.size() - 1}) {
        vgltest::BytesReader in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
        // Damage does not make read return false; lastMapResult is where it shows.
        EXPECT_TRUE(cache.read(in));
        EXPECT_EQ(cache.lastMapResult(), MapResult::Damaged) << length;
        EXPECT_EQ(cache.entryCount(), 0u) << length;
        EXPECT_TRUE(cache.isLoaded());
    }

    // A count far beyond the data costs no more than the data.
    Bytes huge;
    // Announces 2^32 - 1 entries with one behind it. Reading has to stop at the end of the data,
    // and memory must not be set aside according to the count.
    huge.u32(3).u32(0xffffffff).u32(1).raw(attributeRecord(false, 1, 0, 0, 0, 0, 0, 0));
    vgltest::BytesReader hugeIn(huge.data);
    cache.read(hugeIn);
    EXPECT_EQ(cache.lastMapResult(), MapResult::Damaged);
    EXPECT_EQ(cache.entryCount(), 0u);
}

TEST(ResourceCacheTest, WriteReproducesTheMapInIdOrder)
{
    FakeResources resources;
    PictureCache cache(resources);
    vgltest::BytesReader in(pictureMap());
    cache.read(in);
    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 256, 256));
    EXPECT_TRUE(cache.write(out));
    const std::vector<uint8_t> written(out.memory().data(), out.memory().data() + out.memory().tell());

    Bytes sorted;
    sorted.u32(3).u32(2);
    sorted.u32(7).raw(attributeRecord(true, 1, 3, 0, 0, 0, 0, 0));
    sorted.u32(9).raw(attributeRecord(false, 1, 0, 2, 0, 0, 2, 2));
    EXPECT_EQ(written, sorted.data);
    // Version and count take 8 bytes; an entry takes 37, a 4-byte id and its 33-byte record.
    EXPECT_EQ(written.size(), 8u + 2 * 37);
}

TEST(ResourceCacheTest, ContextOpensBothMapsOrNothing)
{
    FakeResources resources = standardResources();
    ResourceContext context(resources);
    ASSERT_TRUE(context.open(1, 1));
    const int opened = resources.opened;
    EXPECT_TRUE(context.open(1, 1));
    // Opening the same pair again must not touch the resources.
    EXPECT_EQ(resources.opened, opened);

    vgl::FontRef ref(1);
    ASSERT_TRUE(ref.bind(context.fontCache()));
    ASSERT_NE(ref.font(), nullptr);
    // Every top-row pixel of the 256 x 3 strip is set: a marker row of 256
    // one-column glyphs above 2 glyph rows.
    EXPECT_EQ(ref.font()->height(), 2);
    EXPECT_EQ(ref.font()->textWidth("abc"), 3);
    // The reference holds the font, and the font holds one count on its glyph picture. Releasing
    // the font below gives that count back.
    EXPECT_EQ(context.pictureCache()->entry(30)->refCount, 1);
    ref.release(context.fontCache());
    EXPECT_EQ(ref.font(), nullptr);
    EXPECT_EQ(context.pictureCache()->entry(30)->refCount, 0);

    // Closing with a font still held: the fonts go before the pictures.
    ASSERT_TRUE(ref.bind(context.fontCache()));
    context.close();
    EXPECT_FALSE(context.isOpen());
    EXPECT_EQ(context.pictureCache(), nullptr);

    ResourceContext missing(resources);
    EXPECT_FALSE(missing.open(2, 1));
    EXPECT_EQ(missing.lastError(), "PM 2: there is no such resource");
    // Here the picture map loads before the font map fails, so the picture cache has to be taken
    // down again: the context ends up with both caches or neither.
    EXPECT_FALSE(missing.open(1, 2));
    EXPECT_EQ(missing.lastError(), "FM 2: there is no such resource");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.pictureCache(), nullptr);
    EXPECT_EQ(missing.fontCache(), nullptr);
    // No map with id 0 was added, yet the call succeeds and clears the error: 0 asks for no map.
    EXPECT_TRUE(missing.open(0, 0));
    EXPECT_EQ(missing.lastError(), "");

    // A damaged map opens empty and says so.
    FakeResources damaged = standardResources();
    // Version 3 and a count of 5, then a lone byte where the first id should begin. The open still
    // succeeds, so lastError has to be looked at even after true.
    damaged.add("PM", 3, {3, 0, 0, 0, 5, 0, 0, 0, 7});
    ResourceContext partial(damaged);
    EXPECT_TRUE(partial.open(3, 1));
    EXPECT_EQ(partial.lastError(), std::string("PM 3: ") + vgl::mapResultText(MapResult::Damaged));
}

TEST(ResourceCacheTest, ReferencesBindOnlyWithACache)
{
    FakeResources resources = standardResources();
    // No map is loaded, and ids can still be acquired.
    PictureCache cache(resources);
    vgl::PictureRef none;
    // A reference without an id has nothing to bind, so the missing cache does not matter; with id
    // 7 it does.
    EXPECT_TRUE(none.bind(nullptr));
    vgl::PictureRef ref(7);
    EXPECT_FALSE(ref.bind(nullptr));
    EXPECT_TRUE(ref.bind(&cache));
    EXPECT_TRUE(ref.bind(&cache)); // bound already: no second count
    EXPECT_EQ(cache.entry(7)->refCount, 1);
    ref.release(&cache);
    ref.release(&cache);
    EXPECT_EQ(cache.entry(7)->refCount, 0);
}

TEST(ResourceCacheTest, FontsNeedAPictureCacheAndTheirRecord)
{
    FakeResources resources = standardResources();
    resources.add("FNT", 2, {1, 0, 0});
    vgl::FontCache orphan(resources, nullptr);
    EXPECT_EQ(orphan.acquire(1), nullptr);

    // Declared before the fonts and so destroyed after them, which fonts holding pictures from
    // this cache need.
    PictureCache pictures(resources);
    vgl::FontCache fonts(resources, &pictures);
    EXPECT_EQ(fonts.acquire(2), nullptr); // a cut-short record
    EXPECT_EQ(fonts.lastError(), "FNT 2: the font record ends early");
    EXPECT_EQ(fonts.acquire(3), nullptr); // no record at all
    EXPECT_EQ(fonts.lastError(), "FNT 3: there is no such resource");
    // A font whose glyph picture is missing is handed out; it draws nothing.
    resources.add("FNT", 4, vgltest::fntRecord(0, 77, 0, 0));
    vgl::Font* blank = fonts.acquire(4);
    // A missing record gives null but a missing glyph picture does not, so a null check does not
    // tell whether the font can draw.
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->height(), 0);
    EXPECT_EQ(blank->textWidth("abc"), 0);
}

TEST(ResourceCacheTest, ChangingAFontsPicturesRebindsThem)
{
    FakeResources resources = standardResources();
    // Without a marker row the strip is split into 256 equal cells, 512 / 256 = 2 wide, and all 5
    // rows belong to the glyphs. Hence the height of 5 and the width 3 * 2 = 6 for "abc".
    resources.add("PICTURE", 31, tga(256 * 2, 5, 0x00000000)); // no markers: cells of 2
    PictureCache pictures(resources);
    vgl::FontCache fonts(resources, &pictures);
    vgl::Font* font = fonts.acquire(1);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->height(), 2);
    EXPECT_EQ(pictures.entry(30)->refCount, 1);

    font->setGlyphPicture(31);
    EXPECT_EQ(pictures.entry(30)->refCount, 0);
    EXPECT_EQ(pictures.entry(31)->refCount, 1);
    EXPECT_EQ(font->height(), 5);
    EXPECT_EQ(font->textWidth("abc"), 6);

    // This kind does without the glyph picture, whose count goes back. Its id is kept, so
    // setKind(0) finds 31 again.
    font->setKind(1);
    EXPECT_EQ(pictures.entry(31)->refCount, 0);
    EXPECT_EQ(font->height(), 0);
    font->setKind(0);
    EXPECT_EQ(pictures.entry(31)->refCount, 1);
    // The last release frees the font, and with it the count on its picture.
    fonts.release(1);
    EXPECT_EQ(pictures.entry(31)->refCount, 0);
}
