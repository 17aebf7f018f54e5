// A stand-in for the REX library with its fourteen entry points. It "decodes"
// a small made-up loop format that the tests write:
//   "FREX", then int32 channels, rate, slice count, tempo (1/1000 bpm),
//   length in ticks, then per slice int32 tick position and frame length.
// Slice i renders (i + 1) / 8 on the left channel and its negation on the right.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Loop {
    int32_t info[8] = {};
    std::vector<int32_t> slices; // position, length pairs
    int32_t outputRate = 0;
};

bool started = false;
// The library owns its loops: closing it frees those never deleted.
std::vector<Loop*> live;

int32_t readInt(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) bool Open()
{
    if (std::getenv("GW_FAKE_REX_REFUSE_OPEN"))
        return false;
    started = true;
    return true;
}

__attribute__((visibility("default"))) void Close()
{
    started = false;
    for (Loop* loop : live)
        delete loop;
    live.clear();
}

__attribute__((visibility("default"))) int REXCreate(intptr_t* handle, const void* data, int32_t size, void*, void*)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!started || size < 24 || std::memcmp(bytes, "FREX", 4) != 0)
        return 3;
    auto* loop = new Loop;
    loop->info[0] = readInt(bytes + 4);
    loop->info[1] = readInt(bytes + 8);
    loop->info[2] = readInt(bytes + 12);
    loop->info[4] = readInt(bytes + 16);
    loop->info[5] = readInt(bytes + 20);
    const int32_t count = loop->info[2];
    if (count < 0 || size < 24 + 8 * count) {
        delete loop;
        return 3;
    }
    for (int32_t i = 0; i < 2 * count; ++i)
        loop->slices.push_back(readInt(bytes + 24 + 4 * i));
    live.push_back(loop);
    *handle = reinterpret_cast<intptr_t>(loop);
    return 1;
}

__attribute__((visibility("default"))) void REXDelete(intptr_t* handle)
{
    Loop* loop = reinterpret_cast<Loop*>(*handle);
    for (auto it = live.begin(); it != live.end(); ++it)
        if (*it == loop) {
            live.erase(it);
            delete loop;
            break;
        }
    *handle = 0;
}

__attribute__((visibility("default"))) int REXGetInfo(intptr_t handle, int32_t size, int32_t* info)
{
    if (size != 32)
        return 3;
    std::memcpy(info, reinterpret_cast<Loop*>(handle)->info, 32);
    return 1;
}

__attribute__((visibility("default"))) int REXGetSliceInfo(intptr_t handle, int32_t slice, int32_t size, int32_t* info)
{
    const Loop* loop = reinterpret_cast<Loop*>(handle);
    if (size != 8 || slice < 0 || slice >= loop->info[2])
        return 3;
    info[0] = loop->slices[2 * slice];
    info[1] = loop->slices[2 * slice + 1];
    return 1;
}

__attribute__((visibility("default"))) int REXSetOutputSampleRate(intptr_t handle, int32_t rate)
{
    reinterpret_cast<Loop*>(handle)->outputRate = rate;
    return 1;
}

__attribute__((visibility("default"))) int REXRenderSlice(intptr_t handle, int32_t slice, int32_t frames, float** out)
{
    const Loop* loop = reinterpret_cast<Loop*>(handle);
    if (slice < 0 || slice >= loop->info[2] || frames != loop->slices[2 * slice + 1])
        return 3;
    // A mono loop gets no right buffer.
    if ((loop->info[0] == 1) != (out[1] == nullptr))
        return 3;
    const float value = static_cast<float>(slice + 1) / 8.0f;
    for (int32_t k = 0; k < frames; ++k) {
        out[0][k] = value;
        if (out[1])
            out[1][k] = -value;
    }
    return 1;
}

__attribute__((visibility("default"))) int REXGetInfoFromBuffer() { return 3; }
__attribute__((visibility("default"))) int REXGetCreatorInfo() { return 3; }
__attribute__((visibility("default"))) int REXStartPreview() { return 3; }
__attribute__((visibility("default"))) int REXStopPreview() { return 3; }
__attribute__((visibility("default"))) int REXRenderPreviewBatch() { return 3; }
#ifndef FAKE_REX_WITHOUT_PREVIEW_TEMPO
__attribute__((visibility("default"))) int REXSetPreviewTempo() { return 3; }
#endif

} // extern "C"
