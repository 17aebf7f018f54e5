#pragma once

#include "vgl/Font.h"
#include "vgl/Picture.h"
#include "vgl/ResourceRef.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class BinaryStream;

namespace vgl {

// Where the caches read their maps, pictures and fonts from: the program's
// embedded resources, or a stand-in in tests.
class ResourceSource {
public:
    virtual ~ResourceSource() = default;
    // A stream over the resource, little-endian, or null when there is none.
    virtual std::unique_ptr<BinaryStream> open(uint32_t id, const char* type) const;
};

// The program's embedded resources (platform/Resources.h).
const ResourceSource& embeddedResources();

// How reading a picture or font map went.
enum class MapResult {
    Ok,
    OldVersion, // below version 3: the map was left as it was
    Damaged,    // the entries end early: the map was emptied
};
const char* mapResultText(MapResult result);

// One cached object and how many users hold it.
template <class Object>
class CacheEntry {
public:
    virtual ~CacheEntry() = default;
    virtual void attach(std::unique_ptr<Object> object) { mObject = std::move(object); }
    // The plain entry's record is one ignored 32-bit value.
    virtual bool read(BinaryStream& in);
    virtual bool write(BinaryStream& out) const;

    Object* object() const { return mObject.get(); }
    void dropObject() { mObject.reset(); }
    int32_t refCount = 0;

protected:
    std::unique_ptr<Object> mObject;
};

// Objects shared by resource id, loaded on first use and freed by the last
// release. The map resource (PM or FM) lists the ids with their records:
//     u32 version (3), u32 count n, then n times: u32 id and the entry record.
// Ids the map does not list are created on demand with default records.
template <class Object>
class ResourceCache {
public:
    static constexpr uint32_t kMapVersion = 3;

    explicit ResourceCache(const ResourceSource& source) : mSource(&source) {}
    virtual ~ResourceCache();
    ResourceCache(const ResourceCache&) = delete;
    ResourceCache& operator=(const ResourceCache&) = delete;

    // Map 0 gives an empty map. False when the map resource is missing.
    virtual bool load(uint32_t mapId);
    // Deletes every entry with its object, whatever its count.
    virtual void clear();
    // The object of that id, loaded when needed; its count rises even when
    // loading failed (null).
    virtual Object* acquire(uint32_t id);
    // True when the object is no longer held (also for an unknown id).
    virtual bool release(uint32_t id);
    // A damaged body leaves an empty map; the result is true all the same
    // (the map counts as loaded) and lastMapResult tells what happened.
    virtual bool read(BinaryStream& in);
    virtual bool write(BinaryStream& out) const;

    bool isLoaded() const { return mLoaded; }
    MapResult lastMapResult() const { return mLastMapResult; }
    // Why the last load of a map or an object failed, as a sentence naming
    // the resource ("PICTURE 7: the TGA data end before the image does");
    // empty after a load that worked.
    const std::string& lastError() const { return mLastError; }
    CacheEntry<Object>* entry(uint32_t id) const;
    size_t entryCount() const { return mEntries.size(); }
    const ResourceSource& source() const { return *mSource; }

protected:
    virtual std::unique_ptr<CacheEntry<Object>> createEntry() { return std::make_unique<CacheEntry<Object>>(); }
    virtual std::unique_ptr<Object> loadObject(CacheEntry<Object>& entry, uint32_t id) = 0;
    virtual const char* resourceType() const = 0;
    void setLastError(const char* type, uint32_t id, const char* why);

private:
    CacheEntry<Object>& findOrCreate(uint32_t id);

    const ResourceSource* mSource;
    bool mLoaded = false;
    MapResult mLastMapResult = MapResult::Ok;
    std::string mLastError;
    std::map<uint32_t, std::unique_ptr<CacheEntry<Object>>> mEntries;
};

// A picture map entry: the picture's attributes as the map gives them,
// passed on to the picture whenever it is loaded or an attribute changes.
class PictureMapEntry : public CacheEntry<Picture>, public PictureAttributes {
public:
    void attach(std::unique_ptr<Picture> picture) override;
    // The 33-byte attribute record; a listed picture takes the map's word on
    // transparency instead of looking at its pixels.
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;

    void setTransparent(bool on) override;
    void setFrameLayout(int32_t layout) override;
    void setFrameCount(uint32_t count) override;
    void setTopBottomBorders(bool on) override;
    void setLeftRightBorders(bool on) override;
    void setBorderTop(int32_t v) override;
    void setBorderBottom(int32_t v) override;
    void setBorderLeft(int32_t v) override;
    void setBorderRight(int32_t v) override;

    bool detectTransparency = true;
};

// Skin pictures from PICTURE resources (uncompressed TGA), described by a PM.
class PictureCache : public ResourceCache<Picture> {
public:
    using ResourceCache::ResourceCache;
    PictureMapEntry* pictureEntry(uint32_t id) const { return static_cast<PictureMapEntry*>(entry(id)); }

protected:
    std::unique_ptr<CacheEntry<Picture>> createEntry() override { return std::make_unique<PictureMapEntry>(); }
    std::unique_ptr<Picture> loadObject(CacheEntry<Picture>& entry, uint32_t id) override;
    const char* resourceType() const override { return "PM"; }
};

// Bitmap fonts from FNT resources, listed by an FM; their glyph pictures come
// from the picture cache.
class FontCache : public ResourceCache<Font> {
public:
    FontCache(const ResourceSource& source, PictureCache* pictures) : ResourceCache(source), mPictures(pictures) {}
    ~FontCache() override;
    PictureCache* pictureCache() const { return mPictures; }

protected:
    std::unique_ptr<Font> loadObject(CacheEntry<Font>& entry, uint32_t id) override;
    const char* resourceType() const override { return "FM"; }

private:
    PictureCache* mPictures;
};

// A window's picture and font caches, opened from one picture map and one
// font map (1 for the main window, 1000 and 10000 for the two other skins).
class ResourceContext {
public:
    explicit ResourceContext(const ResourceSource& source = embeddedResources()) : mSource(&source) {}
    virtual ~ResourceContext();
    ResourceContext(const ResourceContext&) = delete;
    ResourceContext& operator=(const ResourceContext&) = delete;

    // A stream over one resource, or null.
    virtual std::unique_ptr<BinaryStream> openResource(uint32_t id, const char* type) const;
    // True at once when open. On failure nothing is left behind.
    virtual bool open(uint32_t pictureMapId, uint32_t fontMapId);
    // Fonts go first: they hold pictures of the picture cache.
    virtual void close();

    bool isOpen() const { return mOpen; }
    // Why the last open failed or found a damaged map; empty when all was well.
    const std::string& lastError() const { return mLastError; }
    PictureCache* pictureCache() const { return mPictures.get(); }
    FontCache* fontCache() const { return mFonts.get(); }

protected:
    virtual std::unique_ptr<PictureCache> createPictureCache();
    virtual std::unique_ptr<FontCache> createFontCache(PictureCache* pictures);

private:
    const ResourceSource* mSource;
    bool mOpen = false;
    std::string mLastError;
    std::unique_ptr<PictureCache> mPictures;
    std::unique_ptr<FontCache> mFonts;
};

} // namespace vgl
