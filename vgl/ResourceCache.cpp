/*
 * Shares pictures and fonts by resource id: users are counted, and the object is freed on the last
 * release. ResourceContext::open builds the picture cache first and the font cache on top of it,
 * and both read their maps through a ResourceSource. From then on acquire finds or creates the
 * entry, the derived cache's loadObject reads the object, and attach hands it to the entry. Fonts
 * use the picture cache, so it must outlive them. The reason for a failure is left in lastError.
 */
#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

namespace vgl {

// --- ResourceSource -----------------------------------------------------------

std::unique_ptr<BinaryStream> ResourceSource::open(uint32_t id, const char* type) const
{
    // The reader takes an int, so an id above INT32_MAX would turn negative in the cast and is
    // refused here, as is 0, which stands for no resource.
    if (id == 0 || id > INT32_MAX)
        return nullptr;
    auto reader = std::make_unique<ResourceReader>();
    if (!reader->load(static_cast<int>(id), type))
        return nullptr;
    return reader;
}

const ResourceSource& embeddedResources()
{
    static const ResourceSource source;
    return source;
}

namespace {

constexpr const char* kNoSuchResource = "there is no such resource";

} // namespace

const char* mapResultText(MapResult result)
{
    switch (result) {
    case MapResult::Ok: return "ok";
    case MapResult::OldVersion: return "the map is older than version 3 and was left as it was";
    case MapResult::Damaged: return "the map's entries end early; the map was emptied";
    }
    return "unknown map result";
}

// --- CacheEntry ---------------------------------------------------------------

template <class Object>
bool CacheEntry<Object>::read(BinaryStream& in)
{
    in.readUInt32();
    return in.isUsable();
}

template <class Object>
bool CacheEntry<Object>::write(BinaryStream& out) const
{
    out.writeUInt32(0);
    return out.isUsable();
}

// --- ResourceCache --------------------------------------------------------------

template <class Object>
ResourceCache<Object>::~ResourceCache()
{
    // Entries go in the cache's own order; a derived cache whose objects
    // depend on others clears itself first.
    mEntries.clear();
}

template <class Object>
bool ResourceCache<Object>::load(uint32_t mapId)
{
    if (mapId == 0) {
        clear();
        mLoaded = true;
        return true;
    }
    mLastError.clear();
    const std::unique_ptr<BinaryStream> in = mSource->open(mapId, resourceType());
    if (!in) {
        setLastError(resourceType(), mapId, kNoSuchResource);
        return false;
    }
    const bool loaded = read(*in);
    // read returns true for a damaged map too, so the error text is the sign of it that
    // ResourceContext::open passes on. An old version leaves no text.
    if (mLastMapResult == MapResult::Damaged)
        setLastError(resourceType(), mapId, mapResultText(mLastMapResult));
    return loaded;
}

template <class Object>
void ResourceCache<Object>::setLastError(const char* type, uint32_t id, const char* why)
{
    mLastError = std::string(type) + " " + std::to_string(id) + ": " + why;
}

template <class Object>
void ResourceCache<Object>::clear()
{
    mEntries.clear();
    mLoaded = false;
}

template <class Object>
CacheEntry<Object>& ResourceCache<Object>::findOrCreate(uint32_t id)
{
    // A new id first gets a null slot, which createEntry fills at once. An id listed twice in a
    // map therefore shares one entry, its second record read over the first.
    auto& slot = mEntries[id];
    if (!slot)
        slot = createEntry();
    return *slot;
}

template <class Object>
CacheEntry<Object>* ResourceCache<Object>::entry(uint32_t id) const
{
    const auto it = mEntries.find(id);
    return it == mEntries.end() ? nullptr : it->second.get();
}

template <class Object>
Object* ResourceCache<Object>::acquire(uint32_t id)
{
    CacheEntry<Object>& e = findOrCreate(id);
    // Only a missing object is loaded, so an id whose load failed is tried again at the next
    // acquire.
    if (!e.object()) {
        mLastError.clear();
        std::unique_ptr<Object> object = loadObject(e, id);
        if (object)
            e.attach(std::move(object));
    }
    ++e.refCount;
    return e.object();
}

template <class Object>
bool ResourceCache<Object>::release(uint32_t id)
{
    CacheEntry<Object>* e = entry(id);
    if (!e)
        return true;
    if (e->refCount > 0)
        --e->refCount;
    // After two acquires the first release leaves a count of 1 and the object in place; the second
    // drops it. The entry itself stays, so a picture's attributes serve the next load.
    if (e->refCount == 0)
        e->dropObject();
    return e->refCount == 0;
}

template <class Object>
bool ResourceCache<Object>::read(BinaryStream& in)
{
    // The version is judged before anything is cleared, because an old map must leave the entries
    // alone.
    const uint32_t version = in.readUInt32();
    if (!in.isUsable()) {
        clear();
        mLastMapResult = MapResult::Damaged;
    } else if (version < kMapVersion) {
        mLastMapResult = MapResult::OldVersion;
    } else {
        const uint32_t count = in.readUInt32();
        clear();
        mLastMapResult = MapResult::Ok;
        // A count larger than the data is caught by the first entry that
        // runs past the end, so the count alone never decides the work.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = in.readUInt32();
            if (!in.isUsable() || !findOrCreate(id).read(in)) {
                mEntries.clear();
                mLastMapResult = MapResult::Damaged;
                break;
            }
        }
        // Also catches data that end inside the count, where the loop may not have run at all.
        if (!in.isUsable()) {
            mEntries.clear();
            mLastMapResult = MapResult::Damaged;
        }
    }
    mLoaded = true;
    return true;
}

template <class Object>
bool ResourceCache<Object>::write(BinaryStream& out) const
{
    out.writeUInt32(kMapVersion);
    out.writeUInt32(static_cast<uint32_t>(mEntries.size()));
    // The container is ordered by id, so the records come out in ascending order. Entries made on
    // demand are written along with the listed ones.
    for (const auto& [id, e] : mEntries) {
        out.writeUInt32(id);
        e->write(out);
    }
    return out.isUsable();
}

// The template bodies are in this file, so another object type needs its own two lines here to
// link.
template class CacheEntry<Picture>;
template class CacheEntry<Font>;
template class ResourceCache<Picture>;
template class ResourceCache<Font>;

// --- PictureMapEntry ------------------------------------------------------------

void PictureMapEntry::attach(std::unique_ptr<Picture> picture)
{
    // The picture must be stored before the entry's attributes can be passed on to it; a null
    // picture takes none.
    CacheEntry<Picture>::attach(std::move(picture));
    if (mObject)
        applyTo(*mObject);
}

bool PictureMapEntry::read(BinaryStream& in)
{
    detectTransparency = false;
    PictureAttributes::read(in);
    return in.isUsable();
}

bool PictureMapEntry::write(BinaryStream& out) const
{
    PictureAttributes::write(out);
    return out.isUsable();
}

// The entry's own copy is set first and outlives the picture, so a later load gets the value
// through attach; a picture already loaded is changed at once. The setters below follow the same
// pattern.
void PictureMapEntry::setTransparent(bool on)
{
    PictureAttributes::setTransparent(on);
    if (mObject)
        mObject->setTransparent(on);
}

void PictureMapEntry::setFrameLayout(int32_t layout)
{
    PictureAttributes::setFrameLayout(layout);
    if (mObject)
        mObject->setFrameLayout(layout);
}

void PictureMapEntry::setFrameCount(uint32_t count)
{
    PictureAttributes::setFrameCount(count);
    if (mObject)
        mObject->setFrameCount(count);
}

void PictureMapEntry::setTopBottomBorders(bool on)
{
    PictureAttributes::setTopBottomBorders(on);
    if (mObject)
        mObject->setTopBottomBorders(on);
}

void PictureMapEntry::setLeftRightBorders(bool on)
{
    PictureAttributes::setLeftRightBorders(on);
    if (mObject)
        mObject->setLeftRightBorders(on);
}

void PictureMapEntry::setBorderTop(int32_t v)
{
    PictureAttributes::setBorderTop(v);
    if (mObject)
        mObject->setBorderTop(v);
}

void PictureMapEntry::setBorderBottom(int32_t v)
{
    PictureAttributes::setBorderBottom(v);
    if (mObject)
        mObject->setBorderBottom(v);
}

void PictureMapEntry::setBorderLeft(int32_t v)
{
    PictureAttributes::setBorderLeft(v);
    if (mObject)
        mObject->setBorderLeft(v);
}

void PictureMapEntry::setBorderRight(int32_t v)
{
    PictureAttributes::setBorderRight(v);
    if (mObject)
        mObject->setBorderRight(v);
}

// --- PictureCache and FontCache -------------------------------------------------

std::unique_ptr<Picture> PictureCache::loadObject(CacheEntry<Picture>& entry, uint32_t id)
{
    const std::unique_ptr<BinaryStream> in = source().open(id, "PICTURE");
    if (!in) {
        setLastError("PICTURE", id, kNoSuchResource);
        return nullptr;
    }
    // The cast relies on createEntry having made a PictureMapEntry; an override must do so too.
    auto& mapEntry = static_cast<PictureMapEntry&>(entry);
    auto picture = std::make_unique<Picture>();
    const TgaResult result = picture->readTga(*in, mapEntry.detectTransparency);
    if (result != TgaResult::Ok) {
        setLastError("PICTURE", id, tgaResultText(result));
        return nullptr;
    }
    // The finding is kept in the entry and the flag cleared, so a reload after release does not
    // look at the pixels again. mObject is still null here; attach passes the value to the
    // picture.
    if (mapEntry.detectTransparency) {
        mapEntry.setTransparent(picture->transparent());
        mapEntry.detectTransparency = false;
    }
    return picture;
}

FontCache::~FontCache()
{
    // Fonts release their glyph pictures through the picture cache, which
    // must still be there.
    clear();
}

std::unique_ptr<Font> FontCache::loadObject(CacheEntry<Font>&, uint32_t id)
{
    if (!mPictures) {
        setLastError("FNT", id, fontResultText(FontResult::NoPictureCache));
        return nullptr;
    }
    const std::unique_ptr<BinaryStream> in = source().open(id, "FNT");
    if (!in) {
        setLastError("FNT", id, kNoSuchResource);
        return nullptr;
    }
    auto font = std::make_unique<Font>();
    if (!font->read(*in)) {
        setLastError("FNT", id, fontResultText(font->lastResult()));
        return nullptr;
    }
    // A font that was read but not realized is still returned and cached; only the error text
    // tells of the failure.
    if (!font->realize(mPictures))
        setLastError("FNT", id, fontResultText(font->lastResult()));
    return font;
}

// --- ResourceContext --------------------------------------------------------------

ResourceContext::~ResourceContext()
{
    // In a destructor the call reaches this class's close, not an override, so a derived context
    // with closing work of its own must do it in its own destructor.
    close();
}

std::unique_ptr<BinaryStream> ResourceContext::openResource(uint32_t id, const char* type) const
{
    return mSource->open(id, type);
}

std::unique_ptr<PictureCache> ResourceContext::createPictureCache()
{
    return std::make_unique<PictureCache>(*mSource);
}

std::unique_ptr<FontCache> ResourceContext::createFontCache(PictureCache* pictures)
{
    return std::make_unique<FontCache>(*mSource, pictures);
}

bool ResourceContext::open(uint32_t pictureMapId, uint32_t fontMapId)
{
    if (mOpen)
        return true;
    mLastError.clear();
    std::unique_ptr<PictureCache> pictures = createPictureCache();
    if (!pictures || !pictures->load(pictureMapId)) {
        mLastError = pictures ? pictures->lastError() : "no picture cache";
        return false;
    }
    // Both caches stay in locals until both are loaded. On failure they are destroyed in reverse
    // order, the fonts before the pictures they use.
    std::unique_ptr<FontCache> fonts = createFontCache(pictures.get());
    if (!fonts || !fonts->load(fontMapId)) {
        mLastError = fonts ? fonts->lastError() : "no font cache";
        return false;
    }
    // A damaged map still opens (empty), but says so.
    mLastError = !pictures->lastError().empty() ? pictures->lastError() : fonts->lastError();
    // Moving the pointer does not move the cache, so the address the font cache holds stays good.
    mPictures = std::move(pictures);
    mFonts = std::move(fonts);
    mOpen = true;
    return true;
}

void ResourceContext::close()
{
    if (!mOpen)
        return;
    mFonts.reset();
    mPictures.reset();
    mOpen = false;
}

} // namespace vgl
