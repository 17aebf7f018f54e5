#pragma once

// Helpers for the playback engine tests: marker lists and channel views over
// the synthetic samples of RenderTestSupport.h.

#include "Engine/Render/Machines/PlaybackEngine.h"
#include "Engine/Samples/SliceMarkerList.h"

#include "RenderTestSupport.h"

#include <initializer_list>
#include <vector>

namespace render_test {

inline void setMarkers(SliceMarkerList& list, const std::vector<int32_t>& positions, int32_t length) {
    list.resize(static_cast<int32_t>(positions.size()), length);
    for (size_t i = 0; i < positions.size(); ++i)
        list.setPosition(static_cast<int32_t>(i), positions[i]);
}

// Markers every `spacing` frames from 0 up to `frames` (exclusive).
inline std::vector<int32_t> evenMarkers(int32_t spacing, int32_t frames) {
    std::vector<int32_t> m;
    for (int32_t p = 0; p < frames; p += spacing)
        m.push_back(p);
    return m;
}

inline render::ChannelView view(Format format, const TestSample& s, int channel) {
    const void* data = format == Format::Float ? static_cast<const void*>(s.floatFrame0(channel))
                       : format == Format::Int24 ? static_cast<const void*>(s.int24Frame0(channel))
                                                 : static_cast<const void*>(s.int16Frame0(channel));
    return {data, s.frames()};
}

// Calls a function template instance for the format: f(FloatFrames{}) etc.
template <class F>
auto withFormat(Format format, F&& f) {
    if (format == Format::Float)
        return f(FloatFrames{});
    if (format == Format::Int24)
        return f(Int24Frames{});
    return f(Int16Frames{});
}

} // namespace render_test
