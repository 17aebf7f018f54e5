#pragma once

#include <cstdint>

namespace vgl {

class Font;
class FontCache;
class Picture;
class PictureCache;

// A picture named by id, bound to the cached picture while its owner is
// attached to a form. Id 0 is none.
class PictureRef {
public:
    explicit PictureRef(int32_t id = 0) : mId(id) {}
    virtual ~PictureRef() = default;

    // True with id 0, when bound already, and after an acquire (even one
    // that found no picture); false without a cache.
    bool bind(PictureCache* cache);
    void release(PictureCache* cache);

    int32_t id() const { return mId; }
    void setId(int32_t id) { mId = id; }
    Picture* picture() const { return mPicture; }

private:
    int32_t mId;
    Picture* mPicture = nullptr;
};

class FontRef {
public:
    explicit FontRef(int32_t id = 0) : mId(id) {}
    virtual ~FontRef() = default;

    bool bind(FontCache* cache);
    void release(FontCache* cache);

    int32_t id() const { return mId; }
    void setId(int32_t id) { mId = id; }
    Font* font() const { return mFont; }

private:
    int32_t mId;
    Font* mFont = nullptr;
};

} // namespace vgl
