// Reads arbitrary bytes as a TGA picture and draws the result, so that any
// size or depth the reader lets through is also safe to draw with.
#include "vgl/Picture.h"

#include "gp/BinaryStream.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    bytes.reserve(1);
    for (int byteOrder : {BinaryStream::kStoredOrder, 0}) {
        MemoryByteStream memory;
        memory.openOver(1, bytes.data(), static_cast<int>(bytes.size()));
        BinaryStream in(&memory);
        in.setByteOrder(byteOrder);
        vgl::Picture picture;
        if (picture.readTga(in, true) != vgl::TgaResult::Ok)
            continue;
        picture.setFrameCount(size % 5);
        picture.setTopBottomBorders(true);
        picture.setLeftRightBorders(true);
        picture.setBorderLeft(picture.width() / 3);
        picture.setBorderTop(picture.height() / 4);
        vgl::Picture target;
        target.resize(64, 48, true);
        target.copyArea(-3, -3, picture.width(), picture.height(), picture, 0, 0);
        target.drawFrame(5, 5, picture, 3);
        target.drawNinePart({-2, 1, 70, 40}, picture, 1);
    }
    return 0;
}
