#pragma once

#include "vgl/Geometry.h"
#include "vgl/ResourceRef.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class BinaryStream;

namespace vgl {

class Picture;

// What lies behind a control or form: nothing, a colour, one frame of a
// picture strip at its own size, or the frame stretched by nine-part
// drawing. Its record (20 bytes, little-endian):
//     u32 version (1), u32 mode, u32 colour, u32 1, u32 picture id
class BackgroundElement {
public:
    enum Mode : int32_t { kNone = 0, kSolid = 1, kFrame = 2, kNinePart = 3 };
    static constexpr uint32_t kDefaultColour = 0xffb0b0b0;

    virtual ~BackgroundElement() = default;
    virtual bool read(BinaryStream& in);
    virtual bool write(BinaryStream& out) const;

    bool bind(PictureCache* cache) { return mPicture.bind(cache); }
    void release(PictureCache* cache) { mPicture.release(cache); }

    // True when the value changed.
    bool setMode(int32_t mode);
    bool setColour(uint32_t colour);
    void setPictureId(int32_t id) { mPicture.setId(id); }

    // Whether what lies behind can show through.
    bool isTransparent() const;
    // Sizes rect to the picture where the mode draws it at its own size.
    void fitToPicture(Rect& rect) const;
    // rect is the owner's rectangle, clip the part being repainted (inside
    // rect), frame the strip frame to show.
    void draw(Picture& target, const Rect& rect, uint32_t frame, const Rect& clip) const;

    int32_t mode() const { return mMode; }
    uint32_t colour() const { return mColour; }
    const PictureRef& picture() const { return mPicture; }

private:
    PictureRef mPicture;
    int32_t mMode = kNone;
    uint32_t mColour = kDefaultColour;
};

// A text written with a bitmap font, aligned in its rectangle. Its record
// (24 bytes and the text, little-endian):
//     u32 version (1), u32 1, u32 font id, u32 horizontal alignment,
//     u32 vertical alignment, u32 length n, n bytes of text
class TextElement {
public:
    enum Align : int32_t { kStart = 0, kCentre = 1, kEnd = 2 };

    virtual ~TextElement() = default;
    virtual bool read(BinaryStream& in);
    virtual bool write(BinaryStream& out) const;

    // False, changing nothing, for the same text.
    bool setText(std::string_view text);
    // A changed id releases the old font; true when a font was acquired.
    bool setFont(int32_t id, FontCache* cache);
    bool bind(FontCache* cache) { return mFont.bind(cache); }
    void release(FontCache* cache) { mFont.release(cache); }
    void setAlignment(int32_t horizontal, int32_t vertical)
    {
        mHAlign = horizontal;
        mVAlign = vertical;
    }

    // otherText, when given, is shown in place of the element's own text.
    void draw(Picture& target, const Rect& rect, std::optional<std::string_view> otherText = std::nullopt,
              bool highlighted = false) const;

    const std::string& text() const { return mText; }
    bool hasText() const { return !mText.empty(); }
    const FontRef& font() const { return mFont; }
    int32_t hAlign() const { return mHAlign; }
    int32_t vAlign() const { return mVAlign; }

private:
    FontRef mFont;
    int32_t mHAlign = kStart;
    int32_t mVAlign = kStart;
    std::string mText;
};

// A background and a text inside four margins: the look of labels,
// switches, lists and text fields. Its record: u32 version (2), the
// background record, the text record, then (version 2) u32 margins left,
// right, top, bottom. Version 1 has no margins; other versions are refused.
class LookElement : public BackgroundElement, public TextElement {
public:
    static constexpr uint32_t kVersion = 2;
    static constexpr int32_t kDefaultMargin = 1;
    // The text's height when there is no font to ask.
    static constexpr int32_t kFallbackTextHeight = 8;

    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;

    // True when the font bind and the picture bind both succeeded.
    bool bind(PictureCache* pictures, FontCache* fonts);
    void release(PictureCache* pictures, FontCache* fonts);

    void draw(Picture& target, const Rect& rect, uint32_t frame, const Rect& clip,
              std::optional<std::string_view> otherText = std::nullopt, bool highlighted = false) const;
    int32_t preferredHeight() const;

    int32_t marginLeft() const { return mMarginLeft; }
    int32_t marginRight() const { return mMarginRight; }
    int32_t marginTop() const { return mMarginTop; }
    int32_t marginBottom() const { return mMarginBottom; }
    void setMarginLeft(int32_t v) { mMarginLeft = v; }
    void setMarginRight(int32_t v) { mMarginRight = v; }
    void setMarginBottom(int32_t v) { mMarginBottom = v; }
    void setMarginTop(int32_t v) { mMarginTop = v; }

private:
    int32_t mMarginLeft = kDefaultMargin;
    int32_t mMarginRight = kDefaultMargin;
    int32_t mMarginTop = kDefaultMargin;
    int32_t mMarginBottom = kDefaultMargin;
};

} // namespace vgl
