/*
 * Turns pictures and fonts into the byte layouts the GUI library reads, and puts such bytes on
 * disk. Each encoder fills a local Writer field by field and returns its buffer, so nothing is
 * shared between calls and they may run in any order. The field order is the format itself:
 * adding, dropping or swapping one write shifts everything after it.
 */
#include "SkinFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace skin {

namespace {

// Splits values by shifting, low byte first, so the output is little-endian whatever the host;
// 0x1234 through u16 becomes 34 12.
struct Writer {
    std::vector<uint8_t> out;
    void u8(uint32_t v) { out.push_back(uint8_t(v)); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v), u16(v >> 16); }
};

std::vector<uint8_t> tga(const Image& image, int depth)
{
    Writer w;
    w.u8(0);     // no image ID
    w.u8(0);     // no colour map
    w.u8(2);     // uncompressed true-colour
    w.u16(0), w.u16(0), w.u8(0);
    w.u16(0), w.u16(0);
    // Sizes are cut to 16 bits here, so neither side may exceed 65535.
    w.u16(uint32_t(image.width)), w.u16(uint32_t(image.height));
    w.u8(uint32_t(depth));
    w.u8(depth == 32 ? 8 : 0); // bottom-up rows, alpha bits
    for (int y = image.height - 1; y >= 0; --y)
        for (int x = 0; x < image.width; ++x) {
            // 0xAARRGGBB sent low byte first gives blue, green, red, alpha, the order TGA stores;
            // the 24-bit branch just stops before alpha.
            const uint32_t p = image.pixels[size_t(y) * image.width + x];
            if (depth == 32)
                w.u32(p);
            else
                w.u8(p), w.u8(p >> 8), w.u8(p >> 16);
        }
    return w.out;
}

} // namespace

std::vector<uint8_t> tgaBytes(const Image& image)
{
    return tga(image, 32);
}

std::vector<uint8_t> tgaBytesCompact(const Image& image)
{
    // One pixel with alpha below 0xff is enough to keep all four bytes.
    const bool opaque = std::all_of(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return p >> 24 == 0xff; });
    return tga(image, opaque ? 24 : 32);
}

std::vector<uint8_t> fntBytes(const FontFile& font)
{
    Writer w;
    w.u32(1);  // version
    w.u32(0);  // bitmap font from glyph pictures
    w.u32(1), w.u32(font.glyphPicture);
    w.u32(1), w.u32(0); // no alternate glyphs: highlighted text gets the colour behind it
    w.u32(1), w.u32(0); // no caret picture: a line in the caret colour
    w.u32(font.highlightColour);
    w.u32(font.caretColour);
    return w.out;
}

std::vector<uint8_t> pictureMapBytes(const std::vector<PictureFile>& pictures)
{
    // Sorting pointers leaves the caller's order alone and copies no pixels.
    std::vector<const PictureFile*> sorted;
    for (const PictureFile& p : pictures)
        sorted.push_back(&p);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->id < b->id; });
    Writer w;
    w.u32(3);
    w.u32(uint32_t(sorted.size()));
    for (const PictureFile* p : sorted) {
        const PictureUse& u = p->use;
        w.u32(p->id);
        w.u32(1); // attribute record version
        // A single byte with no padding after it, which makes each record 37 bytes.
        w.u8(u.transparent);
        w.u32(uint32_t(u.frameLayout));
        w.u32(u.frameCount);
        w.u32(uint32_t(u.borderFlags));
        w.u32(uint32_t(u.borderTop)), w.u32(uint32_t(u.borderBottom));
        w.u32(uint32_t(u.borderLeft)), w.u32(uint32_t(u.borderRight));
    }
    return w.out;
}

std::vector<uint8_t> fontMapBytes(const std::vector<FontFile>& fonts)
{
    Writer w;
    w.u32(3);
    w.u32(uint32_t(fonts.size()));
    // Unlike the pictures, fonts keep the order they are passed in.
    for (const FontFile& f : fonts)
        w.u32(f.id), w.u32(0);
    return w.out;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::error_code error;
    // The error goes unread because a missing folder makes the open below fail, which the stream
    // test reports.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace skin
