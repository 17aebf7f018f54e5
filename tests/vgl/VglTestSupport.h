#pragma once

#include "vgl/Picture.h"

#include "gp/BinaryStream.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace vgltest {

// The blend rules written out channel by channel, independent of the
// kernels: fills keep 256 - a of the destination, copies 255 - a.
inline uint32_t mixRule(uint32_t d, uint32_t c, uint32_t weight)
{
    const uint32_t a = c >> 24;
    if (a == 255)
        return c;
    if (a == 0)
        return d;
    uint32_t out = 0;
    for (int shift : {0, 8, 16})
        out |= ((((c >> shift) & 255) * a + ((d >> shift) & 255) * (weight - a)) >> 8) << shift;
    return out;
}
inline uint32_t ruleOne(uint32_t d, uint32_t c) { return mixRule(d, c, 256); }
inline uint32_t ruleTwo(uint32_t d, uint32_t s) { return mixRule(d, s, 255); }

// Alphas 0 and 255 often, so the special cases meet blended neighbours.
inline uint32_t randomPixel(std::mt19937& random)
{
    const uint32_t pick = random() % 4;
    const uint32_t alpha = pick == 0 ? 0 : pick == 1 ? 255 : random() & 255;
    return alpha << 24 | (random() & 0xffffff);
}

// Little-endian record writing for building resources in tests.
struct Bytes {
    std::vector<uint8_t> data;

    Bytes& u8(uint32_t v)
    {
        data.push_back(uint8_t(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& raw(const std::vector<uint8_t>& more)
    {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }
};

// A binary stream over a copy of some bytes.
class BytesReader : public BinaryStream {
public:
    explicit BytesReader(std::vector<uint8_t> bytes) : BinaryStream(&mMemory), mBytes(std::move(bytes))
    {
        if (mBytes.empty())
            mBytes.reserve(1);
        mMemory.openOver(1, mBytes.data(), static_cast<int>(mBytes.size()));
    }

private:
    MemoryByteStream mMemory;
    std::vector<uint8_t> mBytes;
};

// An uncompressed TGA: pixels given top row first as 0xAARRGGBB and
// stored in the requested depth and row order.
inline std::vector<uint8_t> makeTga(int width, int height, int depth, const std::vector<uint32_t>& argb,
                                    bool topDown = false, uint8_t idLength = 0)
{
    Bytes b;
    b.u8(idLength).u8(0).u8(2).u16(0).u16(0).u8(0).u16(0).u16(0).u16(width).u16(height).u8(depth);
    b.u8(topDown ? 0x20 : (depth == 32 ? 8 : 0));
    for (int i = 0; i < idLength; ++i)
        b.u8('i');
    for (int row = 0; row < height; ++row) {
        const int source = topDown ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = argb[size_t(source) * width + x];
            if (depth == 32)
                b.u32(p);
            else if (depth == 24)
                b.u8(p).u8(p >> 8).u8(p >> 16);
            else
                b.u16(p); // 16-bit values are given ready-made
        }
    }
    return b.data;
}

inline std::unique_ptr<vgl::Picture> solidPicture(int width, int height, uint32_t colour)
{
    auto p = std::make_unique<vgl::Picture>();
    p->resize(width, height, true);
    std::fill(p->pixels(), p->pixels() + size_t(width) * height, colour);
    return p;
}

} // namespace vgltest

#include "vgl/ResourceCache.h"

#include <map>
#include <string>

namespace vgltest {

// Resources held in memory, in place of the embedded ones.
class FakeResources : public vgl::ResourceSource {
public:
    void add(const std::string& type, uint32_t id, std::vector<uint8_t> bytes) { mFiles[{type, id}] = std::move(bytes); }
    void remove(const std::string& type, uint32_t id) { mFiles.erase({type, id}); }

    std::unique_ptr<BinaryStream> open(uint32_t id, const char* type) const override
    {
        const auto it = mFiles.find({type, id});
        if (it == mFiles.end())
            return nullptr;
        ++opened;
        return std::make_unique<BytesReader>(it->second);
    }

    mutable int opened = 0;

private:
    std::map<std::pair<std::string, uint32_t>, std::vector<uint8_t>> mFiles;
};

inline std::vector<uint8_t> fntRecord(int32_t kind, int32_t glyphs, int32_t altGlyphs, int32_t caret,
                                      uint32_t highlight = 0xffffffff, uint32_t caretColour = 0xff000000)
{
    Bytes b;
    b.u32(1).u32(kind).u32(1).u32(glyphs).u32(1).u32(altGlyphs).u32(1).u32(caret).u32(highlight).u32(caretColour);
    return b.data;
}

// A glyph strip whose every pixel tells where it came from: 0xff000000 |
// column << 8 | row (columns above 255 wrap, which the tests avoid).
// markerWidths, when given, puts a marker row on top with those widths.
inline std::unique_ptr<vgl::Picture> codedStrip(int width, int height)
{
    auto p = std::make_unique<vgl::Picture>();
    p->resize(width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p->row(y)[x] = 0xff000000u | uint32_t(x & 0xff) << 8 | uint32_t(y);
    return p;
}

} // namespace vgltest
