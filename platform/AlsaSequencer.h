#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _snd_seq snd_seq_t;
struct snd_seq_event;

namespace platform {

// Fills a sequencer event from one whole short MIDI message (channel
// messages, song position and select, tune request, real-time messages);
// bytes after the message are ignored. False for anything else: a missing
// or stray data byte, system exclusive, an undefined status.
bool encodeShortMessage(const uint8_t* bytes, size_t count, snd_seq_event& event);

// Our client of the ALSA sequencer: one input port that other programs (and
// aconnect) can connect to and one output port, the readable and writable
// ports of every other client, and a reader thread that hands each incoming
// event on as MIDI bytes.
class AlsaSequencer {
public:
    // (index of the source among inputs(), or -1 for one not listed; bytes;
    // count; monotonic microseconds at arrival)
    using Receive = std::function<void(int input, const uint8_t* bytes, size_t count, int64_t timeMicroseconds)>;

    struct Address {
        int client = 0;
        int port = 0;
        std::string name;
    };

    AlsaSequencer() = default;
    ~AlsaSequencer() { close(); }
    AlsaSequencer(const AlsaSequencer&) = delete;
    AlsaSequencer& operator=(const AlsaSequencer&) = delete;

    // False when there is no sequencer (no /dev/snd/seq); openError() then
    // tells why.
    bool open(const std::string& clientName, Receive receive);
    // The negative error number of the last open that failed, 0 after one
    // that succeeded.
    int openError() const { return mOpenError; }
    // Why the last open failed and what a user can do about it, in one line.
    std::string openFailure() const;
    void close();
    bool isOpen() const { return mSeq != nullptr; }
    int clientId() const { return mClient; }

    const std::vector<Address>& inputs() const { return mInputs; }
    const std::vector<Address>& outputs() const { return mOutputs; }
    bool connectInput(size_t index, bool on);
    bool connectOutput(size_t index, bool on);
    bool send(size_t output, const uint8_t* bytes, size_t count);

    // How long the reader waits for events before it looks at its stop flag.
    static constexpr int kPollMs = 100;

private:
    void listPorts();
    void readEvents();

    snd_seq_t* mSeq = nullptr;
    int mOpenError = 0;
    int mClient = -1;
    int mInPort = -1;
    int mOutPort = -1;
    std::vector<Address> mInputs;
    std::vector<Address> mOutputs;
    Receive mReceive;
    std::thread mReader;
    std::atomic<bool> mStop{false};
    std::mutex mSendLock;
};

} // namespace platform
