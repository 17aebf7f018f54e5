// Reads arbitrary bytes as a look element record (a background and a text
// with margins) and draws it unbound.
#include "vgl/LookElement.h"
#include "vgl/Picture.h"

#include "gp/BinaryStream.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    bytes.reserve(1);
    MemoryByteStream memory;
    memory.openOver(1, bytes.data(), static_cast<int>(bytes.size()));
    BinaryStream in(&memory);
    vgl::LookElement look;
    if (!look.read(in))
        return 0;
    vgl::Picture target;
    target.resize(32, 16, true);
    look.draw(target, {-4, -4, 40, 20}, 2, {0, 0, 32, 16});
    look.preferredHeight();
    vgl::Rect r{3, 3, 10, 10};
    look.fitToPicture(r);
    MemoryBinaryStream out;
    if (out.open(1, 64, 256))
        look.write(out);
    return 0;
}
