#include "ChannelRouter.h"

#include <algorithm>

namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kKeyPressure = 0xA0;
constexpr uint8_t kController = 0xB0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kPitchBend = 0xE0;
constexpr int kBankSelect = 0;

} // namespace

ChannelRouter::ChannelRouter(Resolver resolve, int slots, const std::vector<Start>& starts)
    : mResolve(std::move(resolve)), mSlots(static_cast<size_t>(std::clamp(slots, 1, kChannels)))
{
    for (const Start& start : starts)
        if (start.controller >= 0 && start.controller < kControllers)
            mStart[start.controller] = std::clamp(start.value, 0, 127);
    for (ChannelState& channel : mChannels)
        std::copy(std::begin(mStart), std::end(mStart), std::begin(channel.values));
}

void ChannelRouter::route(const std::vector<DriverEvent>& events)
{
    for (const DriverEvent& event : events) {
        const int channel = event.status & 0x0F;
        ChannelState& state = mChannels[channel];
        switch (event.status & 0xF0) {
        case kNoteOn:
            if (event.data2 > 0) {
                noteOn(event, channel);
                break;
            }
            toNoteSlots(event, channel, true);
            break;
        case kNoteOff: toNoteSlots(event, channel, true); break;
        case kKeyPressure: toNoteSlots(event, channel, false); break;
        case kProgramChange: state.program = event.data1; break;
        case kController:
            if (event.data1 == kBankSelect)
                state.bank = event.data2;
            if (event.data1 < kControllers) {
                state.values[event.data1] = event.data2;
                state.changed[event.data1] = ++mSequence;
            }
            toChannelSlots(channel, event);
            break;
        case kChannelPressure:
            state.pressure = event.data1;
            toChannelSlots(channel, event);
            break;
        case kPitchBend:
            state.bend = event.data2 << 7 | event.data1;
            toChannelSlots(channel, event);
            break;
        default: break;
        }
    }
}

int ChannelRouter::presetFor(int channel)
{
    const ChannelState& state = mChannels[channel];
    // General MIDI files play drums on channel 10 whatever bank they select.
    const int bank = channel == kDrumChannel ? kDrumBank : state.bank;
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
    if (preset != state.lastPreset) {
        const int bank = channel == kDrumChannel ? kDrumBank : state.bank;
        mChoices.push_back({event.frame, channel, bank, state.program, preset});
        state.lastPreset = preset;
    }
    const int slot = slotFor(channel, preset, event.frame);
    mSlots[static_cast<size_t>(slot)].lastNote = ++mSequence;
    mHeld[channel][event.data1 & 0x7F] |= static_cast<uint16_t>(1u << slot);
    emit(event.frame, slot, kNoteOn, event.data1, event.data2);
}

void ChannelRouter::toNoteSlots(const DriverEvent& event, int channel, bool ending)
{
    uint16_t& held = mHeld[channel][event.data1 & 0x7F];
    for (int slot = 0; slot < static_cast<int>(mSlots.size()); ++slot)
        if (held & (1u << slot))
            emit(event.frame, slot, event.status & 0xF0, event.data1, event.data2);
    if (ending)
        held = 0;
}

void ChannelRouter::toChannelSlots(int channel, const DriverEvent& event)
{
    for (int slot = 0; slot < static_cast<int>(mSlots.size()); ++slot) {
        SlotState& s = mSlots[static_cast<size_t>(slot)];
        if (s.channel != channel)
            continue;
        switch (event.status & 0xF0) {
        case kController:
            if (event.data1 < kControllers)
                s.values[event.data1] = event.data2;
            break;
        case kChannelPressure: s.pressure = event.data1; break;
        case kPitchBend: s.bend = event.data2 << 7 | event.data1; break;
        default: break;
        }
        emit(event.frame, slot, event.status & 0xF0, event.data1, event.data2);
    }
}

int ChannelRouter::slotFor(int channel, int preset, int64_t frame)
{
    const auto pair = std::make_pair(channel, preset);
    if (const auto found = mSlotOf.find(pair); found != mSlotOf.end())
        return found->second;
    const auto isFree = [](const SlotState& s) { return s.channel < 0; };
    auto chosen = std::find_if(mSlots.begin(), mSlots.end(), isFree);
    const bool reload = chosen == mSlots.end();
    if (reload) {
        chosen = std::min_element(mSlots.begin(), mSlots.end(),
                                  [](const SlotState& a, const SlotState& b) { return a.lastNote < b.lastNote; });
        mSlotOf.erase(std::make_pair(chosen->channel, chosen->preset));
    }
    const int slot = static_cast<int>(chosen - mSlots.begin());
    // The notes of the slot's old preset end with the reload.
    for (auto& keys : mHeld)
        for (uint16_t& held : keys)
            held = static_cast<uint16_t>(held & ~(1u << slot));
    chosen->channel = channel;
    chosen->preset = preset;
    mSlotOf[pair] = slot;
    mLoads.push_back({slot, channel, preset, reload, reload ? frame : 0});
    bringToChannel(slot, channel, frame);
    return slot;
}

void ChannelRouter::bringToChannel(int slot, int channel, int64_t frame)
{
    SlotState& s = mSlots[static_cast<size_t>(slot)];
    const ChannelState& state = mChannels[channel];
    // Controllers the channel never set go to their starts; the rest follow
    // in the order the channel set them, so that a data entry comes after
    // the parameter number it is for.
    std::vector<int> order;
    for (int c = 0; c < kControllers; ++c) {
        if (state.changed[c] == 0 && s.values[c] != mStart[c]) {
            s.values[c] = mStart[c];
            emit(frame, slot, kController, c, mStart[c]);
        } else if (state.changed[c] != 0) {
            order.push_back(c);
        }
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) { return state.changed[a] < state.changed[b]; });
    for (int c : order) {
        s.values[c] = state.values[c];
        emit(frame, slot, kController, c, state.values[c]);
    }
    if (s.pressure != state.pressure) {
        s.pressure = state.pressure;
        emit(frame, slot, kChannelPressure, state.pressure, 0);
    }
    if (s.bend != state.bend) {
        s.bend = state.bend;
        emit(frame, slot, kPitchBend, state.bend & 0x7F, state.bend >> 7);
    }
}

void ChannelRouter::emit(int64_t frame, int slot, uint8_t type, int data1, int data2)
{
    mOut.push_back({frame, static_cast<uint8_t>(type | slot), static_cast<uint8_t>(data1 & 0x7F),
                    static_cast<uint8_t>(data2 & 0x7F)});
}
