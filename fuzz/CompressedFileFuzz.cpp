// Inflates untrusted bytes the way a compressed patch or state is read: a raw
// header in front, then the zlib stream, read in pieces of varying size,
// counted in lines and read once more from a rewound position.
#include "gp/CompressedMemoryFile.h"
#include "gp/MemoryBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The memory file keeps its bytes in sample memory.
    static const bool heapReady = [] {
        const int result = createSampleHeap();
        return result == kMemoryOk || result == kMemoryHeapExists;
    }();
    if (!heapReady)
        std::abort();
    if (size < 2)
        return 0;
    // Two leading bytes steer the harness: the raw header length and the
    // size of the read pieces.
    const int header = data[0] % 16;
    const int piece = 1 + data[1] * 37;
    const uint8_t* body = data + 2;
    const int length = static_cast<int>(size - 2);

    CompressedMemoryFile file;
    if (file.openMemory(body, length, false) != 0)
        std::abort();
    std::vector<unsigned char> raw(static_cast<size_t>(header));
    if (header > 0 && file.rawRead(raw.data(), header) > header)
        std::abort();

    std::vector<unsigned char> out(static_cast<size_t>(piece));
    long long total = 0;
    for (;;) {
        const int n = file.read(out.data(), piece);
        if (n < 0 || n > piece)
            std::abort();
        if (n == 0)
            break;
        total += n;
        // A bound far above what any input of this size inflates to keeps a
        // broken end condition from running forever.
        if (total > (1LL << 30))
            std::abort();
    }
    file.countLines(header);
    file.seek(header, false);
    file.read(out.data(), piece);
    file.close();
    return 0;
}
