// Reads the first 40 bytes as a bitmap font record and the rest as the TGA
// of every picture it names, then measures and draws text with it.
#include "vgl/Font.h"
#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

#include <cstdint>
#include <vector>

namespace {

// Splits the input into a font record and picture bytes, then takes one font through its whole
// life: read, realize, draw, hit test, unrealize. OnePicture answers every PICTURE request with
// the same bytes, whatever the id, and the font reaches it through the picture cache.
class OnePicture : public vgl::ResourceSource {
public:
    explicit OnePicture(std::vector<uint8_t> tga) : mTga(std::move(tga)) { mTga.reserve(1); }

    std::unique_ptr<BinaryStream> open(uint32_t, const char* type) const override
    {
        struct Reader : BinaryStream {
            explicit Reader(std::vector<uint8_t> b) : BinaryStream(&memory), bytes(std::move(b))
            {
                // An empty vector may have a null data(), and a copy need not keep the reserved
                // capacity, so each reader reserves again before its bytes are opened.
                bytes.reserve(1);
                memory.openOver(1, bytes.data(), static_cast<int>(bytes.size()));
            }
            MemoryByteStream memory;
            std::vector<uint8_t> bytes;
        };
        if (std::string_view(type) != "PICTURE")
            return nullptr;
        return std::make_unique<Reader>(mTga);
    }

private:
    std::vector<uint8_t> mTga;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An input shorter than a record gives a short record and an empty picture.
    const size_t recordBytes = std::min<size_t>(size, vgl::Font::kRecordBytes);
    std::vector<uint8_t> record(data, data + recordBytes);
    record.reserve(1);
    OnePicture source(std::vector<uint8_t>(data + recordBytes, data + size));
    vgl::PictureCache pictures(source);

    MemoryByteStream memory;
    memory.openOver(1, record.data(), static_cast<int>(record.size()));
    BinaryStream in(&memory);
    vgl::Font font;
    if (!font.read(in))
        return 0;
    font.realize(&pictures);
    vgl::Picture target;
    target.resize(40, 20, true);
    // The last two bytes are above 127, hence negative where char is signed.
    const char text[] = "Gain -3.5 dB \xe9\xff";
    // The calls pass values below zero and beyond the 40 by 20 target.
    font.drawText(target, -5, 2, 3, -1, 50, 30, text, true);
    font.drawHighlighted(target, 2, -4, -7, 2, 30, 10, text);
    font.drawCaret(target, 3, 3);
    font.hitTest(text, font.textWidth(text) / 2);
    font.unrealize();
    return 0;
}
