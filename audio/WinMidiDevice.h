#pragma once

#include "audio/AudioPort.h"
#include "audio/MidiStreamParser.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audio {

// The system's MIDI ports as the device sees them: what it can list,
// connect, send to, and the bytes it receives.
class MidiBackend {
public:
    using Receive = std::function<void(int input, const uint8_t* bytes, size_t count, uint64_t timeMicroseconds)>;
    virtual ~MidiBackend() = default;
    // Starts reading; false when the system has no MIDI (the device then
    // lists no port).
    virtual bool start(Receive receive) = 0;
    virtual void stop() = 0;
    virtual std::vector<std::string> inputNames() const = 0;
    virtual std::vector<std::string> outputNames() const = 0;
    virtual bool connectInput(size_t index, bool on) = 0;
    virtual bool connectOutput(size_t index, bool on) = 0;
    virtual bool send(size_t output, const uint8_t* bytes, size_t count) = 0;
};

// The ALSA sequencer: every readable port of another client is an input,
// every writable one an output.
std::unique_ptr<MidiBackend> makeSequencerBackend();

// The one MIDI device ("WinMidi"). Acquiring it lists the system's MIDI
// ports; "PortDescription" opens and closes single ones. Incoming short
// messages are time-stamped, queued for the audio thread and announced to
// the MIDI input callback; system-exclusive messages are assembled and
// handed to the callback only. Outgoing short messages come through sendMidi.
class WinMidiDevice : public AudioPort {
public:
    WinMidiDevice(std::unique_ptr<MidiBackend> backend, const std::atomic<MidiInputCallback>* callbackSlot);
    ~WinMidiDevice() override;

    int32_t acquire(bool on) override;
    bool isAcquired() const override { return mAcquired; }
    int32_t prime(bool on) override;
    bool isPrimed() const override { return mPrimed.load(std::memory_order_acquire); }
    int32_t sendMidi(const MidiMessageRecord* record) override;

    // Bytes from input port index (on the backend's thread).
    void receive(int input, const uint8_t* bytes, size_t count, uint64_t timeMicroseconds);
    // Queues one short message and calls the MIDI input callback.
    void midiInput(uint32_t port, const uint8_t bytes[3], uint32_t length, uint64_t timeMicroseconds);
    int32_t sysExInput(uint32_t port, const uint8_t* bytes, uint32_t length);

    size_t inputCount() const { return mInputs.size(); }
    // Input from connections made by other programs to our own input port
    // (and from sources that came after the list was made) arrives under
    // this port number, past the listed ones.
    uint32_t externalInputPort() const { return uint32_t(mInputs.size()); }
    size_t outputCount() const { return mOutputs.size(); }
    bool isInputOpen(size_t index) const { return index < mInputs.size() && mInputs[index]->open.load(); }
    bool isOutputOpen(size_t index) const;
    uint64_t lostMessages() const { return mLost.load(); }

    static constexpr const char* kName = "WinMidi";

private:
    struct MidiInPort : MidiStreamParser::Sink {
        WinMidiDevice* owner = nullptr;
        uint32_t index = 0;
        std::string name;
        std::atomic<bool> open{false};
        // Time the port opened; input stamped earlier is not accepted.
        std::atomic<uint64_t> openTime{0};
        uint64_t arrival = 0;
        MidiStreamParser parser;
        void shortMessage(const uint8_t bytes[3], uint32_t length) override;
        void systemExclusive(const uint8_t* bytes, uint32_t length) override;
    };
    struct MidiOutPort {
        std::string name;
        bool open = false;
    };

    void registerHandlers();
    uint32_t portListBytes() const;
    bool openPort(bool input, size_t index, bool on);

    std::unique_ptr<MidiBackend> mBackend;
    const std::atomic<MidiInputCallback>* mCallbackSlot;
    std::vector<std::unique_ptr<MidiInPort>> mInputs;
    // What others connect to our input port; open while acquired.
    MidiInPort mExternalInput;
    // Set once the lists are made after the backend started reading; the
    // reader looks at the lists only then.
    std::atomic<bool> mListed{false};
    // Written on the user-interface thread, read by senders on any thread.
    std::vector<MidiOutPort> mOutputs;
    mutable std::mutex mOutputLock;
    bool mAcquired = false;
    std::atomic<bool> mPrimed{false};
    std::atomic<uint64_t> mLost{0};
};

} // namespace audio
