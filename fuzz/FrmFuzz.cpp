// Reads arbitrary bytes as a form resource with a plain control kind and
// the library's kinds registered, then draws, routes mouse and key events
// through, draws again and writes the form.
#include "vgl/Control.h"
#include "vgl/ControlKinds.h"
#include "vgl/Form.h"
#include "vgl/Keys.h"
#include "vgl/Label.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"
#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Pictures and fonts stay decoded once loaded, instead of going with the
// last control that held them: decoding the skin's pictures again for each
// form was most of a run. An input cannot change what the next one sees
// through them: the caches share one object among every control of every
// form of a window, so controls only draw from them, and what an id loads
// from the embedded skin is the same each time.
template <class Cache, class Object>
class Keeping : public Cache {
public:
    using Cache::Cache;
    bool release(uint32_t id) override
    {
        vgl::CacheEntry<Object>* e = this->entry(id);
        if (e && e->refCount > 0)
            --e->refCount;
        return !e || e->refCount == 0;
    }
};

class KeepingSkin : public vgl::ResourceContext {
protected:
    std::unique_ptr<vgl::PictureCache> createPictureCache() override
    {
        return std::make_unique<Keeping<vgl::PictureCache, vgl::Picture>>(vgl::embeddedResources());
    }
    std::unique_ptr<vgl::FontCache> createFontCache(vgl::PictureCache* pictures) override
    {
        return std::make_unique<Keeping<vgl::FontCache, vgl::Font>>(vgl::embeddedResources(), pictures);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        vgl::registerControlKind("Plain", [] { return new vgl::Control; });
        vgl::registerControlKind("plain.dll", [] { return new vgl::Control; });
        vgl::registerLibraryControlKinds();
        vgl::Scope::registerKind();
        return true;
    }();
    (void)registered;
    // The built-in skin, so that controls bind real pictures and fonts.
    static vgl::ResourceContext* skin = [] {
        static KeepingSkin context;
        return context.open(1, 1) ? &context : nullptr;
    }();
    // Read in place: the form only reads its stream, and libFuzzer checks
    // that the input is left as it was.
    MemoryByteStream memory;
    memory.openOver(1, const_cast<uint8_t*>(data), static_cast<int>(size));
    BinaryStream in(&memory);
    vgl::Form form;
    // A refusal always names its reason.
    if (form.read(in) != (form.lastReadResult() == vgl::FormResult::Ok))
        std::abort();
    form.setResourceContext(skin);
    form.bindControls();
    // One target for the process, cleared for each input: a fresh one was
    // a sixth of a run in allocating it.
    static vgl::Picture target;
    target.resize(64, 32, true);
    target.fillArea(vgl::Rect{0, 0, 64, 32}, 0);
    vgl::Region region;
    form.takeUpdateRegion(region);
    region.intersect(vgl::Rect{0, 0, 64, 32});
    form.draw(target, region);
    vgl::MouseMoveEvent move{3, 3, 0};
    form.dispatchEvent(vgl::kMouseMove, &move);
    // A press, a drag, a wheel notch and a few keys through whatever was read.
    for (int32_t action : {vgl::kActionPressed, vgl::kActionReleased, vgl::kActionDoubleClick}) {
        vgl::MouseButtonEvent click{5, 5, 0, vgl::kButtonLeft, action};
        form.dispatchEvent(vgl::kMouseButton, &click);
        vgl::MouseMoveEvent drag{9, 1, 0};
        form.dispatchEvent(vgl::kMouseMove, &drag);
    }
    vgl::MouseWheelEvent wheel{5, 5, 0, -120};
    form.dispatchEvent(vgl::kMouseWheel, &wheel);
    for (int32_t key : {vgl::kKeyPageUp, vgl::kKeyArrowLeft, vgl::kKeyEnter}) {
        vgl::KeyDownEvent down{key, -1, true};
        form.dispatchEvent(vgl::kKeyDown, &down);
    }
    form.takeUpdateRegion(region);
    region.intersect(vgl::Rect{0, 0, 64, 32});
    form.draw(target, region);
    MemoryBinaryStream out;
    if (out.open(1, 256, 4096))
        form.write(out);
    return 0;
}
