#pragma once

#include "vgl/Picture.h"

#include "gp/BinaryStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vgltest {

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
