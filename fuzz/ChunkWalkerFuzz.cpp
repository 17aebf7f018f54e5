// Walks untrusted RIFF and IFF data with the chunk walkers: the top-level
// form, the chunks inside it and the chunks inside a list, in either byte
// order and with or without padding.
#include "gp/Stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A read-only Stream over the input bytes.
class InputStream : public Stream {
public:
    InputStream(const uint8_t* data, size_t size) : mData(data), mSize(static_cast<uint32_t>(size)) {}

    int open(const LocationPath&, bool, bool, bool, TypeCode) override { return kFileNotSupported; }
    bool isOpen() override { return true; }
    uint32_t tell() override { return mPosition; }
    int seek(int32_t offset, bool fromCurrent) override
    {
        const int64_t target = (fromCurrent ? int64_t{mPosition} : 0) + offset;
        if (target < 0 || target > mSize)
            return kFilePositionNotSet;
        mPosition = static_cast<uint32_t>(target);
        return kFileOk;
    }
    uint32_t size() override { return mSize; }
    int close() override { return 1; }
    bool atEnd() override { return mPosition >= mSize; }
    int read(void* buffer, int count, int reserved) override
    {
        if (reserved || count <= 0)
            return 0;
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), mSize - mPosition);
        if (n > 0)
            std::memcpy(buffer, mData + mPosition, n);
        mPosition += n;
        return static_cast<int>(n);
    }
    int write(const void*, int) override { return 0; }

private:
    const uint8_t* mData;
    uint32_t mSize;
    uint32_t mPosition = 0;
};

// A found chunk lies inside the stream and is not of negative size.
void checkFound(const ChunkInfo& chunk, InputStream& stream)
{
    if (chunk.size < 0 || chunk.dataPosition < 0 || static_cast<uint32_t>(chunk.dataPosition) > stream.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool bigEndian = data[0] & 1;
    const int alignment = (data[0] & 2) ? 2 : 0;
    InputStream stream(data + 1, size - 1);

    ChunkInfo form(bigEndian ? "FORM" : "RIFF", bigEndian ? "AIFF" : "WAVE");
    if (!stream.findChunk(form, bigEndian, alignment)) {
        // Any form at all, to walk the top level to its end.
        stream.seek(0, false);
        ChunkInfo none("none", "none");
        stream.findChunk(none, bigEndian, alignment);
        return 0;
    }
    checkFound(form, stream);
    ChunkInfo body = form;
    body.size = std::max(form.size - 4, 0);

    static const char* const kIds[] = {"fmt ", "data", "COMM", "SSND", "smpl", "MARK", "INST", "none"};
    for (const char* id : kIds) {
        ChunkInfo chunk(id);
        if (stream.findSubChunk(chunk, body, bigEndian, false, alignment))
            checkFound(chunk, stream);
    }
    ChunkInfo list("LIST", "INFO");
    if (stream.findSubChunk(list, body, bigEndian, true, alignment)) {
        checkFound(list, stream);
        ChunkInfo inner("none");
        stream.findSubChunk(inner, list, bigEndian, false, alignment);
    }
    return 0;
}
