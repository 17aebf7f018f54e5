/*
 * Steps an engine offline on the caller's thread, one block at a time. Scheduled events wait in a
 * list sorted by frame; each block takes those that fall before its end, renders into one reused
 * set of channel buffers and hands the result to the sink or appends it to the recording. Events,
 * tempo entries and render targets are all measured against one running frame count, mFrames.
 * Notes the engine dropped become lines of text for the user.
 */
#include "tools/render/EngineDriver.h"

#include "Engine/Edit/EngineHost.h"
#include "platform/UserMessages.h"
#include "tools/render/RenderProgress.h"
#include "tools/render/WavStreamWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

// Merges neighbouring notes of the same frame, channel and inPart into one line, so keys 60, 64
// and 67 dropped together read "notes of keys 60, 64 and 67". Equal notes that are not neighbours
// get separate lines.
std::vector<std::string> droppedNotesText(const std::vector<DroppedNote>& notes, uint32_t unrecorded, float rate)
{
    const auto at = [rate](int64_t frame) {
        return RenderProgress::clockText(static_cast<double>(frame) / std::max(rate, 1.0f));
    };
    const std::string why = ": all " + std::to_string(kMaxVoices) + " voices sound";
    std::vector<std::string> lines;
    for (size_t first = 0; first < notes.size();) {
        const DroppedNote& note = notes[first];
        size_t end = first + 1;
        while (end < notes.size() && notes[end].frame == note.frame && notes[end].channel == note.channel
               && notes[end].inPart == note.inPart)
            ++end;
        const bool one = end - first == 1;
        std::string keys;
        for (size_t k = first; k < end; ++k) {
            if (k > first)
                keys += k + 1 == end ? " and " : ", ";
            keys += std::to_string(notes[k].key);
        }
        const char* fate = note.inPart ? (one ? " sounds only in part" : " sound only in part")
                                       : (one ? " is not played" : " are not played");
        lines.push_back("at " + at(note.frame) + " the " + (one ? "note of key " : "notes of keys ") + keys
                        + " on channel " + std::to_string(note.channel) + fate + why);
        first = end;
    }
    // These notes were only counted, so the line places them after the last one listed, or names
    // no time when none is.
    if (unrecorded > 0)
        lines.push_back(std::to_string(unrecorded) + " more " + (unrecorded == 1 ? "note" : "notes")
                        + (notes.empty() ? "" : " after " + at(notes.back().frame))
                        + (unrecorded == 1 ? " is" : " are") + " not played, or only in part" + why);
    return lines;
}

EngineDriver::EngineDriver(EngineHost& host, int blockFrames, int outputChannels)
    : mEngine(host.engine()), mHost(host), mBlockFrames(std::clamp(blockFrames, 1, kMaxVoiceBlockFrames)),
      mRecorded(static_cast<size_t>(outputChannels)), mBlock(static_cast<size_t>(outputChannels)),
      mPointers(static_cast<size_t>(outputChannels))
{
    for (size_t c = 0; c < mBlock.size(); ++c) {
        // Sized for the largest block and never resized, so the pointers taken here stay good.
        mBlock[c].assign(kMaxVoiceBlockFrames, 0.0f);
        mPointers[c] = mBlock[c].data();
    }
    if (!host.editor().hasDroppedNotesListener()) {
        const Engine* engine = &mEngine; // lives as long as its editing side
        // Captures the engine, not the driver: the listener stays when the driver goes, and a
        // later driver on the same host finds it and adds none.
        host.editor().setDroppedNotesListener(
            [engine](const std::vector<DroppedNote>& notes, uint32_t unrecorded) {
                for (const std::string& line : droppedNotesText(notes, unrecorded, engine->sampleRate())) {
                    platform::UserMessage message;
                    message.text = line;
                    message.icon = platform::MessageIcon::Exclamation;
                    platform::showUserMessage(message);
                }
            });
    }
}

void EngineDriver::setTempoMap(std::vector<DriverTempo> tempos)
{
    mTempos = std::move(tempos);
    std::stable_sort(mTempos.begin(), mTempos.end(),
                     [](const DriverTempo& a, const DriverTempo& b) { return a.frame < b.frame; });
    mTempoAt = 0;
    mTransportStarted = false;
}

HostTransport EngineDriver::transportAt(int64_t frame)
{
    HostTransport transport;
    if (mTempos.empty())
        return transport;
    // The index only moves forward, as blocks are asked for in rising order. A change inside a
    // block waits for the next: with blocks of 512, one at frame 700 is first told at 1024.
    while (mTempoAt + 1 < mTempos.size() && mTempos[mTempoAt + 1].frame <= frame)
        ++mTempoAt;
    const DriverTempo& tempo = mTempos[mTempoAt];
    const double framesPerSecond = std::max(static_cast<double>(mEngine.sampleRate()), 1.0);
    transport.tempo = tempo.beatsPerMinute;
    // At 120 beats a minute and 44100 frames a second, 22050 frames past the entry add 22050 * 120
    // / 60 / 44100 = 1 quarter.
    transport.ppqPosition = tempo.quarters
                            + static_cast<double>(frame - tempo.frame) * tempo.beatsPerMinute / 60.0 / framesPerSecond;
    transport.flags = HostTransport::TempoValid | HostTransport::PositionValid | HostTransport::Playing;
    if (!mTransportStarted)
        transport.flags |= HostTransport::Changed;
    mTransportStarted = true;
    return transport;
}

void EngineDriver::schedule(const std::vector<DriverEvent>& events)
{
    // Drops the events already dispatched, so that the index can restart at 0 without playing them
    // again.
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(mNextPending));
    mNextPending = 0;
    mPending.insert(mPending.end(), events.begin(), events.end());
    std::stable_sort(mPending.begin(), mPending.end(),
                     [](const DriverEvent& a, const DriverEvent& b) { return a.frame < b.frame; });
}

void EngineDriver::renderBlocks(int blocks)
{
    for (int b = 0; b < blocks; ++b) {
        const int64_t blockEnd = mFrames + mBlockFrames;
        // As the audio client does: the host's transport, the block's events
        // at their offsets, the block, then the engine's after-block check.
        mEngine.updateTransport(mBlockFrames, transportAt(mFrames));
        for (; mNextPending < mPending.size() && mPending[mNextPending].frame < blockEnd; ++mNextPending) {
            const DriverEvent& e = mPending[mNextPending];
            // With mFrames at 512, an event at 700 gets offset 188; one scheduled for a frame
            // already rendered is played at offset 0.
            const auto offset = static_cast<int32_t>(std::max<int64_t>(e.frame - mFrames, 0));
            if (mHook)
                mHook(e, offset);
            mEngine.handleMidi(e.status, e.data1, e.data2, offset);
        }
        for (auto& channel : mBlock)
            std::fill(channel.begin(), channel.end(), 0.0f);
        mEngine.processBlock(mPointers.data(), static_cast<int>(mPointers.size()), mBlockFrames);
        mEngine.afterBlock();
        // The caller is the user interface too: the upkeep the block asked
        // for (a rebuild, a reload) is done before the next one.
        mHost.runUpkeep();
        // The sink sees the driver's own buffers, which the next block overwrites, so it must copy
        // what it keeps.
        if (mSink)
            mSink(mPointers.data(), mBlockFrames);
        else
            for (size_t c = 0; c < mBlock.size(); ++c)
                mRecorded[c].insert(mRecorded[c].end(), mBlock[c].begin(), mBlock[c].begin() + mBlockFrames);
        mFrames = blockEnd;
    }
}

// The target counts from the start of the run, not from this call: 1000 with blocks of 512 stops
// at 1024, and asking for 1000 again renders nothing.
void EngineDriver::renderFrames(int64_t frames)
{
    while (mFrames < frames)
        renderBlocks(1);
}

// The frame count and waiting events stay, so recording resumes at the current frame.
void EngineDriver::clearRecording()
{
    for (auto& channel : mRecorded)
        channel.clear();
}

bool EngineDriver::writeWav(const std::string& path, int channels, int sampleRate) const
{
    channels = std::clamp(channels, 1, static_cast<int>(mRecorded.size()));
    std::vector<const float*> recorded;
    for (int c = 0; c < channels; ++c)
        recorded.push_back(mRecorded[static_cast<size_t>(c)].data());
    WavStreamWriter wav;
    if (!wav.open(path, channels, sampleRate))
        return false;
    wav.write(recorded.data(), static_cast<int>(mRecorded[0].size()));
    return wav.finish();
}
