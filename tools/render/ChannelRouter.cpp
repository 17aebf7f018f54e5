/*
 * Turns a MIDI file's events into the list the engine is handed. route walks them once in frame
 * order, keeping bank, program, pedal, wheel and bend range per channel, and appends to mOut what
 * is passed on or put in a message's place. Note-ons are tagged with the preset their channel's
 * state resolves to. Pitch bends are appended unscaled and noted by their index in mOut; when the
 * last event is through, scaleBends rewrites them for one common range. Until then mOut may only
 * grow at its end, or those indices would point at other events.
 */
#include "ChannelRouter.h"

#include "tools/render/MidiFileReader.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kKeyPressure = 0xA0;
constexpr uint8_t kController = 0xB0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kPitchBend = 0xE0;

constexpr int kBankSelect = 0;
constexpr int kModulation = 1;
constexpr int kDataEntry = 6;
constexpr int kDataEntryFine = 38;
constexpr int kNrpnLow = 98;
constexpr int kNrpnHigh = 99;
constexpr int kRpnLow = 100;
constexpr int kRpnHigh = 101;
constexpr int kNullRpn = 127;
constexpr int kExpression = 11;
constexpr int kSustain = 64;
constexpr int kAllSoundOff = 120;
constexpr int kResetAllControllers = 121;
constexpr int kAllNotesOff = 123;
constexpr int kControllers = 120; // the channel mode messages above are not state
// The wheel runs from 0 to 16383, so the distance from this centre runs from -8192 to 8191.
constexpr int kBendCentre = 0x2000;

// What Reset All Controllers sets, in this order: the pedals (sustain,
// portamento, sostenuto, soft) up first, so that the notes they hold are
// released as by a foot.
constexpr struct {
    int controller;
    int value;
} kControllerResets[] = {{kSustain, 0}, {65, 0}, {66, 0}, {67, 0}, {kModulation, 0}, {kExpression, 127}};

} // namespace

// Starts for controllers outside 0-119 are dropped and values are held to 0-127, so route and
// resetChannel can emit them unchecked.
ChannelRouter::ChannelRouter(Resolver resolve, const std::vector<Start>& starts) : mResolve(std::move(resolve))
{
    for (const Start& start : starts)
        if (start.controller >= 0 && start.controller < kControllers)
            mStarts.push_back({start.controller, std::clamp(start.value, 0, 127)});
}

void ChannelRouter::route(const std::vector<DriverEvent>& events)
{
    // These go in ahead of the file's events, so a value the file itself sets at frame 0 comes
    // later and wins.
    for (int channel = 0; channel < kChannels; ++channel)
        for (const Start& start : mStarts)
            emit(0, channel, kController, start.controller, start.value);
    for (const DriverEvent& event : events) {
        // Tested before the status is split, as a system message has no channel in its low four
        // bits. The message itself is not handed on: the resets stand in for it.
        if (event.status == kSystemExclusiveStatus) {
            if (event.data1 == kGeneralMidiSubId && event.data2 == kGeneralMidiOnSubId)
                for (int channel = 0; channel < kChannels; ++channel)
                    resetChannel(event.frame, channel);
            continue;
        }
        const int channel = event.status & 0x0F;
        switch (event.status & 0xF0) {
        case kNoteOn:
            // A note-on of velocity 0 is a note-off in MIDI. It is passed on untagged and neither
            // resolves a preset nor counts as a dropped note.
            if (event.data2 > 0)
                noteOn(event, channel);
            else
                mOut.push_back(event);
            break;
        // Kept as state and not handed on: it takes effect when the channel's next note resolves
        // its preset.
        case kProgramChange: mChannels[channel].program = event.data1; break;
        case kController: controller(event, channel); break;
        case kPitchBend:
            // The high seven bits come second: data bytes 0 and 64 give 64 * 128 = 8192, the
            // centre.
            mChannels[channel].bend = event.data2 << 7 | event.data1;
            emitBend(event.frame, channel);
            break;
        case kNoteOff:
        case kKeyPressure:
        case kChannelPressure: mOut.push_back(event); break;
        default: break;
        }
    }
    scaleBends();
}

int ChannelRouter::presetFor(int channel)
{
    const ChannelState& state = mChannels[channel];
    // General MIDI files play drums on channel 10 whatever bank they select.
    const int bank = channel == kDrumChannel ? kDrumBank : state.bank;
    // The resolver is asked once for each channel, bank and program; its answer is kept, -1
    // included.
    const auto key = std::make_tuple(channel, bank, state.program);
    auto found = mResolved.find(key);
    if (found == mResolved.end())
        found = mResolved.emplace(key, mResolve(channel, bank, state.program)).first;
    return found->second;
}

void ChannelRouter::noteOn(const DriverEvent& event, int channel)
{
    const int preset = presetFor(channel);
    if (preset < 0) {
        ++mDroppedNotes;
        return;
    }
    ChannelState& state = mChannels[channel];
    // lastPreset changes here alone, so a program change with no note after it records no choice.
    // A channel that goes back to an earlier preset adds a choice again, but mPresets lists that
    // preset once.
    if (preset != state.lastPreset) {
        const int bank = channel == kDrumChannel ? kDrumBank : state.bank;
        mChoices.push_back({event.frame, channel, bank, state.program, preset});
        state.lastPreset = preset;
        if (std::find(mPresets.begin(), mPresets.end(), preset) == mPresets.end())
            mPresets.push_back(preset);
    }
    DriverEvent routed = event;
    // Shifted by one so that preset 0 differs from a tag of 0; presetOf takes the one off again.
    routed.tag = preset + 1;
    mOut.push_back(routed);
}

// All Sound Off and Reset All Controllers return early, as the messages emitted for them replace
// the original. Any other controller updates the state it concerns and is then handed on as it
// came.
void ChannelRouter::controller(const DriverEvent& event, int channel)
{
    ChannelState& state = mChannels[channel];
    switch (event.data1) {
    case kAllSoundOff: allSoundOff(event.frame, channel); return;
    case kResetAllControllers: resetControllers(event.frame, channel); return;
    case kBankSelect: state.bank = event.data2; break;
    case kSustain: state.sustained = event.data2 >= 64; break;
    case kRpnHigh:
        state.rpnHigh = event.data2;
        state.nrpnSelected = false;
        break;
    case kRpnLow:
        state.rpnLow = event.data2;
        state.nrpnSelected = false;
        break;
    case kNrpnHigh:
    case kNrpnLow: state.nrpnSelected = true; break;
    case kDataEntry:
    case kDataEntryFine: dataEntry(event, channel); break;
    default: break;
    }
    mOut.push_back(event);
}

// Only RPN 0 changes the range. After 101 and 100 at 0, data entry 6 with 12 sets 12 semitones and
// 0 cents; 38 with 50 then makes it 1250 cents.
void ChannelRouter::dataEntry(const DriverEvent& event, int channel)
{
    const ChannelState& state = mChannels[channel];
    if (state.nrpnSelected || state.rpnHigh != 0 || state.rpnLow != 0)
        return;
    // A new coarse value clears the fine one, as for any controller pair.
    if (event.data1 == kDataEntry)
        setBendRange(event.frame, channel, event.data2, 0);
    else
        setBendRange(event.frame, channel, state.bendSemitones, event.data2);
}

void ChannelRouter::setBendRange(int64_t frame, int channel, int semitones, int cents)
{
    ChannelState& state = mChannels[channel];
    // Both must be stored before emitBend, which reads the range from the state. A wheel at its
    // centre needs no new bend, as it bends by nothing at any range.
    state.bendSemitones = semitones;
    state.bendCents = cents;
    // The notes sounding bend by the new range at once.
    if (state.bend != kBendCentre)
        emitBend(frame, channel);
}

void ChannelRouter::emitBend(int64_t frame, int channel)
{
    const ChannelState& state = mChannels[channel];
    const int range = std::min(state.bendSemitones * 100 + state.bendCents, kMaxBendCents);
    // Noted before emit appends, so that mOut.size() is the index the bend is about to get. The
    // data bytes emitted are provisional; scaleBends overwrites them.
    mBends.push_back({mOut.size(), state.bend - kBendCentre, range});
    emit(frame, channel, kPitchBend, state.bend & 0x7F, state.bend >> 7);
}

// With a common range of 1200 cents, an offset of 4096 on a channel of 200 becomes 4096 * 200 /
// 1200, rounded to 683. The wheel value is then 8875, sent as data bytes 43 and 69.
void ChannelRouter::scaleBends()
{
    int largest = 0;
    // Centred bends are left out, so a wide range that is set but never bent by does not coarsen
    // the other channels' steps. No bend off the centre has a range above the largest, so scaling
    // cannot push a value out of 0-16383.
    for (const RoutedBend& bend : mBends)
        if (bend.offset != 0)
            largest = std::max(largest, bend.rangeCents);
    // The default also covers bends whose range is 0, where the division below would otherwise be
    // by zero.
    mBendRangeCents = largest > 0 ? largest : kDefaultBendCents;
    for (const RoutedBend& bend : mBends) {
        const int offset = static_cast<int>(std::lround(double(bend.offset) * bend.rangeCents / mBendRangeCents));
        const int value = kBendCentre + offset;
        DriverEvent& out = mOut[bend.index];
        out.data1 = static_cast<uint8_t>(value & 0x7F);
        out.data2 = static_cast<uint8_t>(value >> 7);
    }
}

void ChannelRouter::allSoundOff(int64_t frame, int channel)
{
    // The engine's All Notes Off fades every voice of the channel at once,
    // but leaves them all while the sustain pedal is down: the pedal goes up
    // for it and down again.
    const bool sustained = mChannels[channel].sustained;
    if (sustained)
        emit(frame, channel, kController, kSustain, 0);
    emit(frame, channel, kController, kAllNotesOff, 0);
    // The state holds just whether the pedal is down, so it goes down again at 127 whatever value
    // the file gave it.
    if (sustained)
        emit(frame, channel, kController, kSustain, 127);
}

void ChannelRouter::resetControllers(int64_t frame, int channel)
{
    for (const auto& reset : kControllerResets)
        emit(frame, channel, kController, reset.controller, reset.value);
    ChannelState& state = mChannels[channel];
    state.sustained = false;
    emit(frame, channel, kChannelPressure, 0);
    // Set before emitBend, which sends the wheel from the state.
    state.bend = kBendCentre;
    emitBend(frame, channel);
    // No parameter is selected: data entry changes nothing until one is.
    state.rpnHigh = kNullRpn;
    state.rpnLow = kNullRpn;
    state.nrpnSelected = false;
}

void ChannelRouter::resetChannel(int64_t frame, int channel)
{
    ChannelState& state = mChannels[channel];
    state.bank = 0;
    state.program = 0;
    // Set directly and not through setBendRange, which would send the old wheel position again
    // just before it is centred.
    state.bendSemitones = kDefaultBendCents / 100;
    state.bendCents = 0;
    for (const Start& start : mStarts)
        emit(frame, channel, kController, start.controller, start.value);
    // Comes after the starts, so for a controller in both, such as expression, the reset's value
    // is the one that stands.
    resetControllers(frame, channel);
}

// type must have its low four bits clear, as the channel goes there. Data is cut to seven bits,
// the most a MIDI data byte holds.
void ChannelRouter::emit(int64_t frame, int channel, uint8_t type, int data1, int data2)
{
    mOut.push_back({frame, static_cast<uint8_t>(type | channel), static_cast<uint8_t>(data1 & 0x7F),
                    static_cast<uint8_t>(data2 & 0x7F)});
}
