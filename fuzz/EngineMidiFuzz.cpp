// MIDI bytes into a playing engine: the first byte chooses between a raw
// byte stream (through a MIDI input's stream parser into the engine's MIDI
// dispatch, as the audio client hands it on, a block rendered every 64
// bytes) and a Standard MIDI File played through the headless driver. The
// engine is made once per process (EngineFuzzing.h).
#include "Engine/Core/Engine.h"
#include "audio/MidiStreamParser.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/MidiFileReader.h"
#include "support/engine/EngineTestPeer.h"

#include "EngineFuzzing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int64_t kPlayedFrames = 44100;
constexpr int64_t kTailFrames = 8192;

// The parser's short messages into the engine at the offset of the byte
// that completed them.
struct ToEngine : audio::MidiStreamParser::Sink {
    Engine& engine;
    int32_t frameOffset = 0;
    explicit ToEngine(Engine& e) : engine(e) {}
    void shortMessage(const uint8_t bytes[3], uint32_t) override
    {
        engine.handleMidi(bytes[0], bytes[1], bytes[2], frameOffset);
    }
    void systemExclusive(const uint8_t*, uint32_t) override {}
};

// One looped zone over every key, in a group that starts on a controller
// or round robin, with up to 64 voices.
void buildInstrument(Engine& engine)
{
    // A sound of its own, so that what the voices play shows in the output;
    // worked out once, copied into each input's sample.
    static const std::vector<int16_t> sound = [] {
        std::vector<int16_t> frames(2000);
        for (int i = 0; i < 2000; ++i)
            frames[size_t(i)] = static_cast<int16_t>((i * 611) % 20000 - 10000);
        return frames;
    }();
    auto owned = std::make_unique<Sample>();
    owned->allocateData(1, 16, 44100.0f, 2000);
    std::memcpy(owned->data16[0].samples(), sound.data(), sound.size() * sizeof(int16_t));
    Sample* sample = engine.samplePool().add(std::move(owned));
    Instrument* instrument = engine.multi().createInstrument(0, 44100.0f, 120.0f, &engine.samplePool());
    if (!sample || !instrument)
        std::abort();
    Group* group = instrument->group(0);
    group->startCriteria[0].mode = kStartOnController;
    group->startCriteria[0].cc_min = 0;
    group->startCriteria[1].mode = kStartCycleRoundRobin;
    group->startCriteria[1].nextCriteria = kLinkOr;
    instrument->voiceGroups[0].maxNumVoices = 64;
    Zone* zone = instrument->addZone(0);
    zone->sample = sample;
    zone->highKey = 127;
    zone->lowVelocity = 1;
    zone->highVelocity = 127;
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopLength = 500;
    instrument->markAllZonesPlayable();
    engine.publishSlots();
}

uint64_t play(EngineHost& host, const uint8_t* data, size_t size)
{
    Engine& engine = host.engine();
    buildInstrument(engine);
    enginefuzz::Digest digest;
    if (data[0] & 1) {
        MidiFileReading file;
        if (readStandardMidiFile(data + 1, size - 1, 44100.0, file)) {
            const std::vector<DriverEvent>& events = file.events;
            digest.add(file.damage.empty() ? 0 : 1);
            EngineDriver driver(host, 256, 2);
            driver.setTempoMap(file.tempos);
            // The events due in the first second, played until a tail
            // after the last of them (within that second).
            std::vector<DriverEvent> early;
            int64_t last = 0;
            for (const DriverEvent& e : events) {
                if (e.frame < kPlayedFrames) {
                    early.push_back(e);
                    last = std::max(last, e.frame);
                }
            }
            driver.schedule(early);
            while (driver.framesRendered() < std::min(last + kTailFrames, kPlayedFrames)) {
                driver.renderBlocks(1);
                for (int c = 0; c < 2; ++c)
                    digest.addFrames(driver.channel(c).data(), driver.channel(c).size());
                driver.clearRecording();
            }
        }
        digest.add(EngineTestPeer::activeVoiceCount(engine));
        return digest.value();
    }
    // Kept for the process; each render clears them first.
    static std::vector<float> left(kMaxVoiceBlockFrames), right(kMaxVoiceBlockFrames);
    float* outputs[2] = {left.data(), right.data()};
    const auto render = [&] {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        engine.processBlock(outputs, 2, 256);
        digest.addFrames(left.data(), 256);
        digest.addFrames(right.data(), 256);
    };
    audio::MidiStreamParser parser;
    ToEngine sink(engine);
    for (size_t i = 1; i < size; ++i) {
        sink.frameOffset = static_cast<int32_t>(i % 300);
        parser.feed(data + i, 1, sink);
        if (i % 64 == 0)
            render();
    }
    render();
    digest.add(EngineTestPeer::activeVoiceCount(engine));
    return digest.value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    enginefuzz::playInput([&](EngineHost& host) { return play(host, data, size); });
    return 0;
}
