#pragma once

// The files of a skin as the GUI library reads them: uncompressed TGA
// pictures, bitmap font records and the picture and font maps. All values
// are little-endian.

#include <cstdint>
#include <string>
#include <vector>

namespace skin {

// Straight (not premultiplied) 0xAARRGGBB pixels, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    Image() = default;
    Image(int w, int h) : width(w), height(h), pixels(size_t(w) * h, 0) {}
    uint32_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
};

// How the GUI uses a picture: its strip of frames and its borders.
struct PictureUse {
    bool transparent = false;
    int frameLayout = 1; // 1 stacked, 2 side by side
    uint32_t frameCount = 0;
    int borderFlags = 0; // 1 top and bottom, 2 left and right
    int borderTop = 0;
    int borderBottom = 0;
    int borderLeft = 0;
    int borderRight = 0;
};

struct PictureFile {
    uint32_t id;
    std::string what; // for the skin's documentation and errors
    Image image;
    PictureUse use;
};

struct FontFile {
    uint32_t id;
    uint32_t glyphPicture;
    uint32_t highlightColour;
    uint32_t caretColour;
};

// 32-bit, bottom-up, 8 alpha bits.
std::vector<uint8_t> tgaBytes(const Image& image);
// 24-bit when every pixel is opaque, else 32-bit.
std::vector<uint8_t> tgaBytesCompact(const Image& image);
std::vector<uint8_t> fntBytes(const FontFile& font);
std::vector<uint8_t> pictureMapBytes(const std::vector<PictureFile>& pictures);
std::vector<uint8_t> fontMapBytes(const std::vector<FontFile>& fonts);

// Writes bytes to path, creating its folder. False with a message on failure.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace skin
