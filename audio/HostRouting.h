#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace audio {

// Where each entry group starts in the routing table: the device channel of
// each of the client's 32 inputs and 32 outputs (-1 none), then the enable
// flag of each of 32 MIDI input and 32 MIDI output ports.
constexpr int32_t kRoutingInputs = 0;
constexpr int32_t kRoutingOutputs = 32;
constexpr int32_t kRoutingMidiIn = 64;
constexpr int32_t kRoutingMidiOut = 96;
constexpr int32_t kRoutingEntries = 128;
constexpr int32_t kRoutingChannels = 32;

// The standalone host's routing table and channel marks, written by the
// user-interface thread and read by the audio thread once per block.
//
// A change of several entries (a channel selection, the MIDI port flags) is one
// write: the audio thread takes a whole table at the start of a block and
// uses that copy for the whole block, so it never routes with half of an old
// selection and half of a new one, nor routes with one table and maps its
// outputs with another. The hand-over is a sequence count around each write:
// the audio thread copies the entries and keeps the copy only when the count
// was even and unchanged across it; otherwise it keeps its previous table and
// tries again at the next block. It never waits.
class HostRouting {
public:
    // A whole table as the audio thread uses it during one block.
    struct Table {
        std::array<int32_t, kRoutingEntries> entries{};
        std::array<bool, kRoutingChannels> outputDisabled{};
        std::array<bool, kRoutingChannels> inputDisabled{};
        uint32_t sequence = ~0u; // the write it comes from

        int32_t operator[](size_t index) const { return entries[index]; }
        bool isDisabled(bool output, int32_t index) const
        {
            return index >= 0 && index < kRoutingChannels
                   && (output ? outputDisabled : inputDisabled)[size_t(index)];
        }
    };

    // What a write may change.
    class Writer {
    public:
        // An index outside the table is left out.
        void setEntry(int32_t index, int32_t value);
        void setDisabled(bool output, int32_t index, bool disabled);

    private:
        friend class HostRouting;
        explicit Writer(HostRouting& routing) : mRouting(routing) {}
        HostRouting& mRouting;
    };

    HostRouting() { reset(); }

    // Runs change(Writer&) as one write: the audio thread sees all of it or
    // none of it.
    template <typename Change>
    void write(Change change)
    {
        std::lock_guard<std::mutex> hold(mWriteLock);
        beginWrite();
        Writer writer(*this);
        change(writer);
        endWrite();
    }

    // Single writes. No device channels, no MIDI port enabled, no channel
    // disabled:
    void reset();
    // Entries [first, first + count) from values.
    void setEntries(int32_t first, const int32_t* values, int32_t count);
    void setDisabled(bool output, int32_t index, bool disabled)
    {
        write([&](Writer& w) { w.setDisabled(output, index, disabled); });
    }

    // The table as last written, for any thread (0 outside it).
    int32_t operator[](size_t index) const
    {
        return index < size_t(kRoutingEntries) ? mEntries[index].load(std::memory_order_relaxed) : 0;
    }
    bool isDisabled(bool output, int32_t index) const;

    // Audio thread: brings table up to the latest whole write. False when a
    // write was under way; table then keeps what it held.
    bool takeLatest(Table& table) const noexcept;

private:
    // Opens and closes a write: the count is odd while one is under way.
    void beginWrite();
    void endWrite();

    std::array<std::atomic<int32_t>, kRoutingEntries> mEntries{};
    std::array<std::atomic<bool>, kRoutingChannels> mOutputDisabled{};
    std::array<std::atomic<bool>, kRoutingChannels> mInputDisabled{};
    std::atomic<uint32_t> mSequence{0};
    // Writers only (the user-interface thread and whoever loads settings);
    // the audio thread never takes it.
    std::mutex mWriteLock;
};

} // namespace audio
