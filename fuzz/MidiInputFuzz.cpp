// MIDI input bytes as a device delivers them, in pieces whose sizes come
// from the input itself: through the stream parser alone, and through the
// MIDI device into its queue and input callback.
#include "audio/MidiStreamParser.h"
#include "audio/WinMidiDevice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Checked : audio::MidiStreamParser::Sink {
    void shortMessage(const uint8_t bytes[3], uint32_t length) override
    {
        if (length < 1 || length > 3 || bytes[0] < 0x80)
            std::abort();
    }
    void systemExclusive(const uint8_t* bytes, uint32_t length) override
    {
        if (length < 2 || length >= audio::MidiStreamParser::kSysExBufferBytes || bytes[0] != 0xF0
            || bytes[length - 1] != 0xF7)
            std::abort();
    }
};

class OneInput : public audio::MidiBackend {
public:
    bool start(Receive) override { return true; }
    void stop() override {}
    std::vector<std::string> inputNames() const override { return {"fuzz"}; }
    std::vector<std::string> outputNames() const override { return {}; }
    bool connectInput(size_t, bool) override { return true; }
    bool connectOutput(size_t, bool) override { return true; }
    bool send(size_t, const uint8_t*, size_t) override { return true; }
};

int32_t checkRecord(void* record, int32_t, uintptr_t, uintptr_t)
{
    auto* r = static_cast<audio::MidiMessageRecord*>(record);
    if (r->kind == audio::MidiMessageRecord::kQueuedShort && (r->length != 3 || r->data.bytes[0] < 0x80))
        std::abort();
    return 0;
}

template <typename Feed>
void inPieces(const uint8_t* data, size_t size, Feed feed)
{
    size_t at = 0;
    while (at < size) {
        size_t piece = 1 + data[at] % 64;
        ++at;
        size_t n = piece < size - at ? piece : size - at;
        feed(data + at, n);
        at += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    audio::MidiStreamParser parser;
    Checked sink;
    inPieces(data, size, [&](const uint8_t* p, size_t n) { parser.feed(p, n, sink); });

    static std::atomic<audio::MidiInputCallback> callback{checkRecord};
    // One queue for the process (making its 4096 records was half a run);
    // each input reads from where the last one's records end. A queue's
    // count only picks the slots: what an input's records do, laps and
    // losses included, is the same wherever the count stands.
    static audio::MidiInputQueue queue;
    audio::WinMidiDevice device(std::make_unique<OneInput>(), &callback);
    const uint64_t firstUnread = queue.written();
    device.attach(1, &queue, nullptr);
    device.acquire(true);
    device.prime(true);
    uint8_t open[audio::kAudioPortRecordBytes] = {};
    open[0] = 1;  // one record: input 0, active and enabled
    open[9] = 1;
    open[10] = 1;
    device.setProperty("PortDescription", open, sizeof open);
    inPieces(data, size, [&](const uint8_t* p, size_t n) { device.receive(0, p, n, 1ull << 62); });
    uint64_t reader = firstUnread;
    audio::MidiMessageRecord r;
    while (queue.read(reader, r))
        checkRecord(&r, 0, 0, 0);
    return 0;
}
