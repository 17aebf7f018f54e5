// MIDI bytes into a playing engine: the first byte chooses between a raw
// byte stream (through a MIDI input's stream parser into the engine's MIDI
// dispatch, as the audio client hands it on, a block rendered every 64
// bytes) and a Standard MIDI File played through the headless driver.
#include "Engine/Core/Engine.h"
#include "audio/MidiStreamParser.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"
#include "support/engine/EngineDriver.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Rig {
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Sample> sample;

    Rig()
    {
        engine = Engine::create(44100);
        sample = std::make_unique<Sample>();
        sample->allocateData(1, 16, 44100.0f, 2000);
        Instrument* instrument = engine->multi().createInstrument(0, 44100.0f, 120.0f, nullptr);
        Group* group = instrument->group(0);
        group->startCriteria[0].mode = kStartOnController;
        group->startCriteria[0].cc_min = 0;
        group->startCriteria[1].mode = kStartCycleRoundRobin;
        group->startCriteria[1].nextCriteria = kLinkOr;
        instrument->voiceGroups[0].maxNumVoices = 64;
        Zone* zone = instrument->addZone(0);
        zone->sample = sample.get();
        zone->highKey = 127;
        zone->lowVelocity = 1;
        zone->highVelocity = 127;
        zone->loops[0].mode = kLoopUntilRelease;
        zone->loops[0].loopLength = 500;
        instrument->markAllZonesPlayable();
        engine->publishSlots();
    }

    ~Rig()
    {
        engine.reset();
        sample.reset();
    }
};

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Rig rig;
    std::vector<float> left(kMaxVoiceBlockFrames), right(kMaxVoiceBlockFrames);
    float* outputs[2] = {left.data(), right.data()};
    if (data[0] & 1) {
        std::vector<DriverEvent> events;
        if (readStandardMidiFile(data + 1, size - 1, 44100.0, events)) {
            EngineDriver driver(*rig.engine, 256, 2);
            // Play at most the first second, with the events due in it.
            std::vector<DriverEvent> early;
            for (const DriverEvent& e : events)
                if (e.frame < 44100)
                    early.push_back(e);
            driver.schedule(early);
            driver.renderFrames(44100);
        }
        return 0;
    }
    audio::MidiStreamParser parser;
    ToEngine sink(*rig.engine);
    for (size_t i = 1; i < size; ++i) {
        sink.frameOffset = static_cast<int32_t>(i % 300);
        parser.feed(data + i, 1, sink);
        if (i % 64 == 0)
            rig.engine->processBlock(outputs, 2, 256);
    }
    rig.engine->processBlock(outputs, 2, 256);
    return 0;
}
