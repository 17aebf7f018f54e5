#include "FontBaker.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace skin {

namespace {

// Byte values 0x80..0x9f as Windows-1252 has them; 0 where it has none.
constexpr uint32_t kWindows1252[32] = {
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178,
};

uint32_t codePointOf(int byte)
{
    if (byte < 0x20 || byte == 0x7f)
        return 0;
    if (byte >= 0x80 && byte < 0xa0)
        return kWindows1252[byte - 0x80];
    return uint32_t(byte);
}

// Light text on a dark ground looks thin with linear coverage; a mild curve
// keeps the stems visible without bolding them.
uint8_t coverageToAlpha(uint8_t coverage)
{
    return uint8_t(std::lround(255.0 * std::pow(coverage / 255.0, 0.8)));
}

struct Library {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Library()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

} // namespace

bool bakeGlyphStrip(const FontStyle& style, Image& strip, std::string& error)
{
    Library ft;
    if (FT_Init_FreeType(&ft.library) || FT_New_Face(ft.library, style.file.c_str(), 0, &ft.face)) {
        error = "cannot read the font " + style.file;
        return false;
    }
    if (FT_Set_Pixel_Sizes(ft.face, 0, FT_UInt(style.pixelSize))) {
        error = "the font " + style.file + " has no size " + std::to_string(style.pixelSize);
        return false;
    }
    const int ascent = int(ft.face->size->metrics.ascender >> 6);
    const int descent = int((-ft.face->size->metrics.descender) >> 6);
    const int height = ascent + descent;

    // First the advances, which fix every glyph's cell; control codes and
    // unassigned values get an empty cell of one column.
    int advances[256];
    int width = 0;
    for (int c = 0; c < 256; ++c) {
        const uint32_t cp = codePointOf(c);
        advances[c] = 1;
        if (cp && FT_Load_Char(ft.face, cp, FT_LOAD_DEFAULT) == 0)
            advances[c] = std::max(1, int((ft.face->glyph->advance.x + 32) >> 6));
        width += advances[c];
    }

    strip = Image(width, height + 1);
    const uint32_t rgb = style.colour & 0xffffff;
    int cell = 0;
    for (int c = 0; c < 256; ++c) {
        strip.at(cell, 0) = 0xff000000u | rgb; // the marker
        const uint32_t cp = codePointOf(c);
        if (cp && FT_Load_Char(ft.face, cp, FT_LOAD_RENDER) == 0) {
            const FT_Bitmap& bitmap = ft.face->glyph->bitmap;
            const int left = cell + ft.face->glyph->bitmap_left;
            const int top = 1 + ascent - ft.face->glyph->bitmap_top;
            for (unsigned r = 0; r < bitmap.rows; ++r)
                for (unsigned col = 0; col < bitmap.width; ++col) {
                    const int x = left + int(col), y = top + int(r);
                    // Ink past the cell would show in the neighbour's glyph.
                    if (x < cell || x >= cell + advances[c] || y < 1 || y > height)
                        continue;
                    const uint8_t coverage = bitmap.buffer[r * unsigned(bitmap.pitch) + col];
                    if (coverage)
                        strip.at(x, y) = uint32_t(coverageToAlpha(coverage)) << 24 | rgb;
                }
        }
        cell += advances[c];
    }
    return true;
}

} // namespace skin
