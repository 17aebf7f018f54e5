// The main panel beside the audio thread: MIDI reaches the engine through
// its audio client on a thread of its own while the panel's timer shows the
// notes and wheels, its panes open and close, and the panel goes in each of
// the ways it can go. Run again under ThreadSanitizer, which
// reports any field both threads touch without a hand-over.
#include "DorvelUI/MainPanel/KeyboardForm.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "EngineClient/EngineAudioClient.h"
#include "support/NullSettings.h"
#include "support/engine/DeviceBlock.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ResourceCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace dorvel;

namespace {

constexpr int kRate = 44100;

// An engine with a zone on every key, driven through its audio client.
struct AudioRig {
    EngineTestRig rig{128, kRate};
    NullSettings settings;
    EngineAudioClient client{rig.host.get(), &settings};

    AudioRig()
    {
        rig.addZone(0, rig.constantSample(0.25f), 0, 127);
        rig.publish();
        int32_t channels[audio::kMaxHostChannels];
        std::fill(std::begin(channels), std::end(channels), -1);
        channels[0] = 0;
        channels[1] = 1;
        client.host().applyChannelSelection(-1, channels, audio::kMaxHostChannels, true);
        client.host().setDeviceSampleRate(kRate);
    }
};

// Device blocks full of notes, bends, wheel moves and controllers, one after
// another on a thread of its own, until stopped. They come back to back, so
// that the panel's timer takes displays while a block is still queueing
// them: the waits for blocks order whatever came before, and the sanitizer
// sees a race only where the two sides meet unordered.
class AudioThread {
public:
    explicit AudioThread(EngineAudioClient& client)
        : mThread([this, &client] {
              DeviceBlock block(128, kRate);
              for (int i = 0; !mStop.load(std::memory_order_acquire); ++i) {
                  block.pushAt(0, 0x90, uint8_t(36 + i % 61), 100);
                  block.pushAt(8, 0x80, uint8_t(36 + (i + 30) % 61), 0);
                  block.pushAt(16, 0xe0, uint8_t(i & 0x7f), 64);
                  block.pushAt(24, 0xb0, 1, uint8_t(i & 0x7f));
                  block.pushAt(32, 0xb0, uint8_t(i % 3 == 0 ? 123 : 74), 0);
                  client.host().onAudioBlock(block.info);
                  block.next();
                  mBlocks.fetch_add(1, std::memory_order_release);
                  mBlocks.notify_all();
              }
          })
    {
    }
    ~AudioThread() { stop(); }

    // Waits until n more blocks have been rendered, asleep: a waiter that
    // spun took the core the blocks need on a loaded machine.
    void waitBlocks(int n)
    {
        const int target = mBlocks.load(std::memory_order_acquire) + n;
        for (int seen = mBlocks.load(std::memory_order_acquire); seen < target;
             seen = mBlocks.load(std::memory_order_acquire))
            mBlocks.wait(seen, std::memory_order_acquire);
    }
    void stop()
    {
        mStop.store(true, std::memory_order_release);
        if (mThread.joinable())
            mThread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::atomic<int> mBlocks{0};
    std::thread mThread;
};

// A panel on the audio client while blocks come: its timer shows the
// displays and its panes open and close, each shown and hidden at least once.
std::unique_ptr<MainPanel> showPanel(vgl::ResourceContext& context, AudioRig& audio, AudioThread& notes)
{
    auto panel = std::make_unique<MainPanel>();
    panel->setContext(&context);
    audio.rig.editor->attachEditor(panel.get());
    panel->setAudioClient(&audio.client);
    for (int tick = 0; tick < 6; ++tick) {
        notes.waitBlocks(2);
        panel->timerTick(nullptr);
        panel->showKeyboard(tick % 2 == 0);
        panel->showModulation(tick % 3 != 0);
        panel->showEffects(tick % 4 != 1);
        panel->followLastNote();
    }
    panel->showKeyboard(true);
    return panel;
}

} // namespace

// The ways a panel goes: the main frame's quit stops the audio first; the
// close box lets the panel go while blocks still come, and a new panel may
// attach after it. Each panel leaves the audio suspended behind it.
TEST(PanelDisplayThreads, NotesArriveWhilePanesOpenAndCloseAndThePanelGoes)
{
    registerApplicationKinds();
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(1, 1));
    const struct {
        const char* what;
        bool audioStopsFirst;
        int panels;
    } orders[] = {
        {"the audio stops, then the panel goes", true, 1},
        {"the panel goes while blocks come, and a new one after it", false, 2},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.what);
        AudioRig audio;
        for (int round = 0; round < order.panels; ++round) {
            AudioThread notes(audio.client);
            std::unique_ptr<MainPanel> panel = showPanel(context, audio, notes);
            if (order.audioStopsFirst) {
                notes.stop();
                panel.reset();
            } else {
                panel.reset();
                notes.waitBlocks(2);
                notes.stop();
            }
            audio.client.suspendAudio(false);
        }
    }
}
