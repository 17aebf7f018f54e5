#pragma once

#include <cstdint>

// Audio thread, inside the block render: sees each incoming short message
// before the engine dispatches it and may change it. It is no user-interface
// object; whoever sets one keeps it alive until it is removed while the audio
// is stopped or suspended.
class MidiEventFilter {
public:
    virtual ~MidiEventFilter() = default;
    virtual void filterMidi(int16_t& status, int16_t& data1, int16_t& data2) noexcept = 0;
};
