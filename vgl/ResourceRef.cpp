/*
 * Ties an id to its cached picture or font: bind acquires from the cache unless already bound, and
 * release gives the object back and forgets the pointer.
 */
#include "vgl/ResourceRef.h"

#include "vgl/ResourceCache.h"

namespace vgl {

namespace {

template <class Object, class Cache>
bool bindTo(int32_t id, Object*& bound, Cache* cache)
{
    if (id == 0 || bound)
        return true;
    if (!cache)
        return false;
    // A negative id becomes a value above INT32_MAX (-1 gives 4294967295), which
    // ResourceSource::open refuses.
    bound = cache->acquire(static_cast<uint32_t>(id));
    return true;
}

template <class Object, class Cache>
void releaseFrom(int32_t id, Object*& bound, Cache* cache)
{
    if (!cache || !bound)
        return;
    cache->release(static_cast<uint32_t>(id));
    bound = nullptr;
}

} // namespace

bool PictureRef::bind(PictureCache* cache) { return bindTo(mId, mPicture, cache); }
void PictureRef::release(PictureCache* cache) { releaseFrom(mId, mPicture, cache); }
bool FontRef::bind(FontCache* cache) { return bindTo(mId, mFont, cache); }
void FontRef::release(FontCache* cache) { releaseFrom(mId, mFont, cache); }

} // namespace vgl
