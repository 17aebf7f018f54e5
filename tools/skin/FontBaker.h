#pragma once

#include "SkinFiles.h"

#include <string>

namespace skin {

struct FontStyle {
    std::string file;   // a TrueType file
    int pixelSize;
    uint32_t colour;    // 0xRRGGBB
};

// A glyph strip of the 256 byte values (Windows-1252) in one colour: a
// marker row on top with one pixel where each glyph starts, the glyphs
// below it, each as wide as its advance. False with a message when the
// font cannot be read.
bool bakeGlyphStrip(const FontStyle& style, Image& strip, std::string& error);

} // namespace skin
