// Reads arbitrary bytes as a picture map and as a font map, writes them back
// and acquires a few of the listed entries from an empty resource set.
#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

#include <cstdint>
#include <vector>

namespace {

class NoResources : public vgl::ResourceSource {
public:
    std::unique_ptr<BinaryStream> open(uint32_t, const char*) const override { return nullptr; }
};

template <class Cache>
void readAndWrite(Cache& cache, std::vector<uint8_t>& bytes)
{
    MemoryByteStream memory;
    memory.openOver(1, bytes.data(), static_cast<int>(bytes.size()));
    BinaryStream in(&memory);
    cache.read(in);
    MemoryBinaryStream out;
    if (out.open(1, 64, 256))
        cache.write(out);
    for (uint32_t id : {0u, 1u, 7u, 0xffffffffu}) {
        cache.acquire(id);
        cache.release(id);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    bytes.reserve(1);
    NoResources none;
    vgl::PictureCache pictures(none);
    readAndWrite(pictures, bytes);
    vgl::FontCache fonts(none, &pictures);
    readAndWrite(fonts, bytes);
    return 0;
}
