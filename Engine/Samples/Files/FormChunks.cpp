/*
 * Bounds chunk reads by the stream's real length as well as by the sizes a file states, and fills
 * loop records.
 */
#include "Engine/Samples/Files/FormChunks.h"

#include "Engine/Samples/LoopRecord.h"

#include <algorithm>

ChunkInfo formBody(const ChunkInfo& form, Stream& stream, bool embedded)
{
    ChunkInfo body = form;
    const int64_t toEnd = std::max<int64_t>(int64_t{stream.size()} - form.dataPosition, 0);
    // The stated size includes the 4-byte form type that dataPosition is already past, so 1004
    // leaves 1000 bytes of chunks.
    const int64_t stated = std::max<int64_t>(int64_t{form.size} - 4, 0);
    body.size = static_cast<int32_t>(embedded ? std::min(toEnd, stated) : toEnd);
    return body;
}

bool findInForm(Stream& stream, ChunkInfo& chunk, const ChunkInfo& body, bool bigEndian)
{
    return stream.findSubChunk(chunk, body, bigEndian, false, 2)
        || stream.findSubChunk(chunk, body, bigEndian, false, 0);
}

int readChunkBody(Stream& stream, const ChunkInfo& chunk, std::vector<uint8_t>& out, int limit)
{
    // A negative size becomes 0. After a short read the rest of the buffer stays zero, so callers
    // must go by the returned count.
    out.assign(static_cast<size_t>(std::clamp(chunk.size, 0, limit)), 0);
    if (out.empty() || stream.seek(chunk.dataPosition, false) != 0)
        return 0;
    // A negative result of a failed read is reported as no bytes.
    return std::max(stream.read(out.data(), static_cast<int>(out.size())), 0);
}

int64_t bytesAvailable(Stream& stream, int64_t position, int64_t stated)
{
    const int64_t toEnd = std::max<int64_t>(int64_t{stream.size()} - position, 0);
    return std::min(std::max<int64_t>(stated, 0), toEnd);
}

void setFileLoop(LoopRecord& loop, int32_t start, int32_t length, int32_t count, bool alternating, uint8_t mode)
{
    loop.loopStart = start;
    loop.loopLength = length;
    loop.loopCount = count;
    loop.alternatingLoop = alternating ? 1 : 0;
    loop.loopTuning = 1.0f;
    loop.mode = mode;
}
