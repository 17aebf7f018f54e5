/*
 * Turns the sequencer's MIDI inputs and outputs into ports of one device of the audio system.
 * Acquiring starts the backend and builds the port lists, setting PortDescription then opens or
 * closes single ports, and priming lets their input through. Incoming bytes go from the backend
 * through receive to the parser of one port, which hands back whole messages; short ones are
 * queued and reported to the callback, system-exclusive ones go to the callback alone. Outgoing
 * messages pass straight from sendMidi to the backend. mListed tells the receiving side that the
 * input list is complete, while mOutputLock guards the output list.
 */
#include "audio/WinMidiDevice.h"

#include "gp/Messages.h"
#include "platform/AlsaSequencer.h"
#include "platform/Clock.h"
#include "platform/UserMessages.h"

#include <atomic>

namespace audio {

namespace {

constexpr uint8_t kActiveSensing = 0xFE;
constexpr uint32_t kShortLength = 3;

class SequencerBackend : public MidiBackend {
public:
    bool start(Receive receive) override
    {
        // Input from sources outside the list (-1) is what others connected
        // to our input port; the device hears it too.
        const bool opened = mSequencer.open("Gustwhirler",
                                            [receive](int input, const uint8_t* bytes, size_t count, int64_t time) {
                                                // A negative time turns into a huge unsigned one
                                                // here, which shortMessage then treats as a stamp in
                                                // the future.
                                                receive(input, bytes, count, uint64_t(time));
                                            });
        // Said once: the user has to act for MIDI to work.
        static std::atomic<bool> told{false};
        // The flag is touched only after a failed open, so a successful one does not use up the
        // single message.
        if (!opened && !told.exchange(true))
            platform::writeDebugOutput(("Gustwhirler: MIDI input is off: " + mSequencer.openFailure() + ".\n").c_str());
        return opened;
    }
    void stop() override { mSequencer.close(); }
    std::vector<std::string> inputNames() const override { return names(mSequencer.inputs()); }
    std::vector<std::string> outputNames() const override { return names(mSequencer.outputs()); }
    bool connectInput(size_t index, bool on) override { return mSequencer.connectInput(index, on); }
    bool connectOutput(size_t index, bool on) override { return mSequencer.connectOutput(index, on); }
    bool send(size_t output, const uint8_t* bytes, size_t count) override
    {
        return mSequencer.send(output, bytes, count);
    }

private:
    static std::vector<std::string> names(const std::vector<platform::AlsaSequencer::Address>& addresses)
    {
        std::vector<std::string> out;
        for (const auto& a : addresses)
            out.push_back(a.name);
        return out;
    }
    // The index given to connectInput, connectOutput and send is the position in this object's
    // lists, the same order in which the names are returned.
    platform::AlsaSequencer mSequencer;
};

} // namespace

std::unique_ptr<MidiBackend> makeSequencerBackend()
{
    return std::make_unique<SequencerBackend>();
}

// The slot is kept, not the callback in it: it is read anew for each message, so a callback set or
// changed later takes effect without acquiring again.
WinMidiDevice::WinMidiDevice(std::unique_ptr<MidiBackend> backend, const std::atomic<MidiInputCallback>* callbackSlot)
    : AudioPort(PortKind::Midi), mBackend(std::move(backend)), mCallbackSlot(callbackSlot)
{
    registerHandlers();
}

WinMidiDevice::~WinMidiDevice()
{
    acquire(false);
}

// Repeating the present state does nothing. A backend that does not start still leaves the device
// acquired, with no ports, and the call succeeds.
int32_t WinMidiDevice::acquire(bool on)
{
    if (on == mAcquired)
        return AudioOk;
    if (on) {
        // Input may arrive as soon as the backend runs; receive drops it until mListed is set
        // below.
        bool started = mBackend && mBackend->start(
            [this](int input, const uint8_t* bytes, size_t count, uint64_t time) { receive(input, bytes, count, time); });
        if (started) {
            std::vector<std::string> ins = mBackend->inputNames();
            for (size_t i = 0; i < ins.size(); ++i) {
                auto port = std::make_unique<MidiInPort>();
                port->owner = this;
                port->index = uint32_t(i);
                port->name = ins[i];
                mInputs.push_back(std::move(port));
            }
            {
                std::lock_guard<std::mutex> lock(mOutputLock);
                for (const std::string& name : mBackend->outputNames())
                    mOutputs.push_back({name, false});
            }
            mExternalInput.owner = this;
            // Takes the number after the last listed input: with three inputs, numbered 0 to 2,
            // outside sources are heard as port 3.
            mExternalInput.index = uint32_t(mInputs.size());
            mExternalInput.parser.reset();
            mExternalInput.openTime.store(uint64_t(platform::monotonicMicroseconds()));
            mExternalInput.open.store(true);
            // Comes last, with release order, so that a receive that sees the flag also sees the
            // finished input list.
            mListed.store(true, std::memory_order_release);
        }
        mAcquired = true;
        return AudioOk;
    }
    // The backend's reader ends before the input ports go.
    for (size_t i = 0; i < mInputs.size(); ++i)
        openPort(true, i, false);
    // The lock is not held here because openPort takes it for each output itself.
    for (size_t i = 0; i < mOutputs.size(); ++i)
        openPort(false, i, false);
    if (mBackend)
        mBackend->stop();
    mListed.store(false, std::memory_order_release);
    mExternalInput.open.store(false);
    mInputs.clear();
    {
        std::lock_guard<std::mutex> lock(mOutputLock);
        mOutputs.clear();
    }
    mAcquired = false;
    return AudioOk;
}

// Only flips the flag that midiInput and sysExInput test; ports stay connected while input is
// being dropped.
int32_t WinMidiDevice::prime(bool on)
{
    mPrimed.store(on, std::memory_order_release);
    return AudioOk;
}

bool WinMidiDevice::isOutputOpen(size_t index) const
{
    std::lock_guard<std::mutex> lock(mOutputLock);
    return index < mOutputs.size() && mOutputs[index].open;
}

// The index must be in range; callers check it. A refused connection fails only an opening: when
// closing, the port is marked closed whatever the backend answers.
bool WinMidiDevice::openPort(bool input, size_t index, bool on)
{
    if (input) {
        MidiInPort& port = *mInputs[index];
        if (port.open.load() == on)
            return true;
        if (on) {
            // Half a message left from an earlier opening must not run into the first new bytes,
            // and the new open time makes shortMessage drop what was stamped before it.
            port.parser.reset();
            port.openTime.store(uint64_t(platform::monotonicMicroseconds()));
        }
        if (mBackend && !mBackend->connectInput(index, on) && on)
            return false;
        // Set after the connection succeeded, since receive picks this port once the flag is up.
        port.open.store(on);
        return true;
    }
    std::lock_guard<std::mutex> lock(mOutputLock);
    MidiOutPort& port = mOutputs[index];
    if (port.open == on)
        return true;
    if (mBackend && !mBackend->connectOutput(index, on) && on)
        return false;
    port.open = on;
    return true;
}

int32_t WinMidiDevice::sendMidi(const MidiMessageRecord* record)
{
    // Senders are the user-interface thread and the host's MIDI sender,
    // never the audio thread, so they may wait for a table being rebuilt.
    std::lock_guard<std::mutex> lock(mOutputLock);
    if (!record || record->port >= mOutputs.size())
        return AudioOk;
    // Only messages of exactly three bytes go out. Other lengths and closed ports are passed over,
    // and the result is AudioOk all the same.
    if (mOutputs[record->port].open && record->length == kShortLength && mBackend)
        mBackend->send(record->port, record->data.bytes, kShortLength);
    return AudioOk;
}

void WinMidiDevice::receive(int input, const uint8_t* bytes, size_t count, uint64_t timeMicroseconds)
{
    if (!bytes || !mListed.load(std::memory_order_acquire))
        return;
    // A port we opened is heard under its own number. Anything else reaches
    // us only because someone connected it to our input port: from a source
    // outside the list, or one listed that we did not connect ourselves.
    MidiInPort* chosen = &mExternalInput;
    if (input >= 0 && size_t(input) < mInputs.size() && mInputs[size_t(input)]->open.load(std::memory_order_acquire))
        chosen = mInputs[size_t(input)].get();
    MidiInPort& port = *chosen;
    if (!port.open.load(std::memory_order_acquire))
        return;
    // The parser's calls carry no time, so the stamp waits in the port for shortMessage to read.
    port.arrival = timeMicroseconds;
    port.parser.feed(bytes, count, port);
}

void WinMidiDevice::MidiInPort::shortMessage(const uint8_t bytes[3], uint32_t)
{
    if (bytes[0] == kActiveSensing)
        return;
    uint64_t opened = openTime.load(std::memory_order_acquire);
    // Stamps are compared with the open time in microseconds: for a port opened at 5000, a message
    // stamped 4000 is dropped.
    if (opened == 0 || arrival < opened)
        return;
    // A stamp in the future is replaced by the present.
    uint64_t now = uint64_t(platform::monotonicMicroseconds());
    // With the clock at 8000, a stamp of 9000 is passed on as 8000 and one of 7000 unchanged. The
    // length is given as three whatever the message.
    owner->midiInput(index, bytes, kShortLength, arrival < now ? arrival : now);
}

void WinMidiDevice::MidiInPort::systemExclusive(const uint8_t* bytes, uint32_t length)
{
    owner->sysExInput(index, bytes, length);
}

void WinMidiDevice::midiInput(uint32_t port, const uint8_t bytes[3], uint32_t length, uint64_t timeMicroseconds)
{
    MidiInputQueue* queue = midiQueue();
    if (!isPrimed() || !queue)
        return;
    if (length == 0) {
        mLost.fetch_add(1, std::memory_order_relaxed);
        debugTrace("\n!!lost!!");
        return;
    }
    MidiMessageRecord record;
    record.length = length;
    record.port = port;
    for (uint32_t i = 0; i < 4 && i < length; ++i)
        record.data.bytes[i] = bytes[i];
    record.time = timeMicroseconds;
    record.kind = MidiMessageRecord::kQueuedShort;
    // Queued before the callback runs, so a receiver that looks into the queue from there can
    // already find the message.
    queue->push(record);
    if (MidiInputCallback callback = mCallbackSlot ? mCallbackSlot->load(std::memory_order_acquire) : nullptr)
        callCallbackWith(callback, &record);
}

// Bypasses the queue. The record lives on this stack and points at the caller's bytes without
// copying them, so the callback must take what it needs before it returns.
int32_t WinMidiDevice::sysExInput(uint32_t port, const uint8_t* bytes, uint32_t length)
{
    if (!isPrimed())
        return 0;
    MidiMessageRecord record;
    record.length = length;
    record.port = port;
    // Always through the pointer, whatever the length: the receiver tells
    // a system-exclusive record by its kind.
    record.data.pointer = bytes;
    record.kind = 0;
    MidiInputCallback callback = mCallbackSlot ? mCallbackSlot->load(std::memory_order_acquire) : nullptr;
    return callback ? callCallbackWith(callback, &record) : 0;
}

// Four bytes for the count, then one record for each port, inputs and outputs together.
uint32_t WinMidiDevice::portListBytes() const
{
    return 4 + kPortRecordStride * uint32_t(mInputs.size() + mOutputs.size());
}

void WinMidiDevice::registerHandlers()
{
    registerDeviceName([] { return std::string(kName); });
    registerInfo("PortDescription", [this](int32_t* size, int32_t* settable) {
        return acquiredInfo(mAcquired, size, settable, int32_t(portListBytes()), 1);
    });
    registerGet("PortDescription", [this](void* buffer, uint32_t* size) {
        return getPortDescription(
            buffer, size, mAcquired, portListBytes(),
            [this](bool input) { return uint32_t(input ? mInputs.size() : mOutputs.size()); },
            [this](bool input, uint32_t index, PortDescriptionRecord& r) {
                // A port has one open state here, reported as both active and enabled; the set
                // handler below looks at active alone.
                r.active = r.enabled = input ? isInputOpen(index) : isOutputOpen(index);
                putName(r.name, input ? mInputs[index]->name : mOutputs[index].name);
            });
    });
    registerSet("PortDescription", [this](const void* value, uint32_t size) {
        PortListRequest request = classifyPortList(value, size, portListBytes());
        if (!mAcquired || size < kAudioPortRecordBytes || request.form == PortListRequest::Bad)
            return int32_t(AudioErrBadArgument);
        // A whole list's own count is capped by the records its size has room for: a count of 10
        // in a buffer holding 3 gives 3.
        uint32_t count = request.form == PortListRequest::Whole ? std::min(getU32(value), (size - 4) / kPortRecordStride)
                                                                : request.count;
        for (uint32_t i = 0; i < count; ++i) {
            PortDescriptionRecord r = portRecordAt(value, i);
            bool input = r.direction == 0;
            // An unknown port is skipped without an error, which also keeps openPort's index in
            // range.
            if (r.index >= (input ? mInputs.size() : mOutputs.size()))
                continue;
            // The first port that will not open ends the request; those handled before it keep
            // their new state.
            if (!openPort(input, r.index, r.active != 0))
                return int32_t(AudioErrBadHandle);
        }
        return int32_t(AudioOk);
    });
}

} // namespace audio
