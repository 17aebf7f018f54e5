#include "Engine/Samples/Files/RexSliceInfo.h"

#include "Engine/Samples/ByteOrder.h"
#include "Engine/Samples/Files/FormChunks.h"
#include "Engine/Samples/Sample.h"

#include <cstring>

namespace {

constexpr size_t kCountOffset = 11;
constexpr size_t kFirstRecord = 1020;
constexpr size_t kRecordBytes = 12;
constexpr int kMaxBodyBytes = static_cast<int>(kFirstRecord + 256 * kRecordBytes);

} // namespace

int readRexInfoFromAiff(const Sample& sample, std::vector<RexSliceItem>& items, const LocationPath& path)
{
    File file;
    if (file.open(path, false, false, false, kAnyFileType) != kFileOk)
        return -1;
    ChunkInfo form("FORM", "AIFF");
    if (!file.findChunk(form, true, 2))
        return -1;
    const ChunkInfo body = formBody(form, file, false);
    // The application chunk's signature is the first word of its body.
    ChunkInfo appl("APPL", "REX ");
    if (!file.findSubChunk(appl, body, true, true, 2))
        return -1;
    std::vector<uint8_t> bytes;
    const int read = readChunkBody(file, appl, bytes, kMaxBodyBytes);
    if (read < static_cast<int>(bytes.size()) || bytes.size() <= kCountOffset)
        return -1;
    // Offsets count from the start of the chunk body, signature included.
    bytes.insert(bytes.begin(), {'R', 'E', 'X', ' '});

    const int n = bytes[kCountOffset];
    const int32_t frames = sample.frameCount;
    int32_t previous = 0;
    int32_t last = 0;
    for (int k = 0; k < n; ++k) {
        const size_t at = kFirstRecord + kRecordBytes * static_cast<size_t>(k);
        // Only records that lie whole inside the body.
        if (at + kRecordBytes > bytes.size())
            break;
        const int32_t third = static_cast<int32_t>(be32(&bytes[at + 8]));
        RexSliceItem item{static_cast<int32_t>(be32(&bytes[at])), static_cast<int32_t>(be32(&bytes[at + 4])),
                          third == 0 ? frames : previous};
        previous = third;
        // A slice past the end, or one running backwards, ends the list;
        // it still closes at the end.
        if (item.position > frames || item.position < last)
            break;
        last = item.position;
        items.push_back(item);
    }
    if (last < frames)
        items.push_back({0, 0, frames});
    return 0;
}
