#include "Engine/Render/PlaybackEngine.h"

#include "Engine/Samples/SliceMarkerList.h"

namespace render {

int32_t markerAtOrBefore(const SliceMarkerList& list, int32_t position, int32_t hint) noexcept {
    const int32_t n = list.count();
    if (n <= 0)
        return 0;
    int32_t i = list.nearestMarkerIndex(position, hint, SliceMarkerList::kSnapPrevious);
    i = std::clamp(i, 0, n - 1);
    // The search may stop one short past the last marker or one beyond
    // before the first: settle on the last marker not after the position.
    while (i + 1 < n && list.position(i + 1) <= position)
        ++i;
    while (i > 0 && list.position(i) > position)
        --i;
    return i;
}

} // namespace render
