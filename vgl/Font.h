#pragma once

#include "vgl/Picture.h"
#include "vgl/ResourceRef.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

class BinaryStream;

namespace vgl {

// Draws and measures text of one glyph strip.
class FontRenderer {
public:
    virtual ~FontRenderer() = default;
    // Shows text in the w x h box at (x, y) of target, the first glyph dx
    // columns right of the box's left edge and the glyph rows dy further
    // down (both may be negative to scroll). Nothing lands outside the box
    // or the target's clip. With repeat the text starts again until the box
    // is full. The text ends at its end or at a zero byte.
    virtual void drawText(Picture& target, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w, int32_t h,
                          std::string_view text, bool repeat) const = 0;
    // The width of the first length characters; -1 measures all.
    virtual int32_t textWidth(std::string_view text, int32_t length = -1) const = 0;
    // The character boundary nearest to column x, the left one on a tie.
    virtual int32_t hitTest(std::string_view text, int32_t x) const = 0;
    virtual int32_t height() const = 0;
};

// A strip of 256 glyphs side by side, one per byte value. When the strip's
// top row holds exactly 256 non-zero pixels they mark where each glyph
// starts and the glyphs lie below that row; otherwise every glyph has the
// same width, the strip's width / 256.
class BitmapFontRenderer : public FontRenderer {
public:
    static constexpr int kGlyphCount = 256;

    // The strip is not owned and must outlive the renderer. Always true.
    bool setPicture(const Picture* strip);

    void drawText(Picture& target, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w, int32_t h,
                  std::string_view text, bool repeat) const override;
    int32_t textWidth(std::string_view text, int32_t length = -1) const override;
    int32_t hitTest(std::string_view text, int32_t x) const override;
    int32_t height() const override;

    bool fixedCells() const { return mFixedCells; }
    int32_t glyphOffset(uint8_t c) const { return mOffsets[c]; }
    int32_t glyphWidth(uint8_t c) const { return mWidths[c]; }

private:
    std::array<int32_t, kGlyphCount> mOffsets{};
    std::array<int32_t, kGlyphCount> mWidths{};
    const Picture* mStrip = nullptr;
    bool mFixedCells = true;
};

// Why a font could not be read or realised.
enum class FontResult {
    Ok,
    Truncated,      // the FNT record is shorter than its 40 bytes
    NoPictureCache, // a caret picture is named and there is no cache to bind it
};
const char* fontResultText(FontResult result);

// A bitmap font as an FNT resource describes it (40 bytes, little-endian):
//     u32 version (1), u32 kind (0 = glyph pictures), u32 1, u32 glyph picture,
//     u32 1, u32 alternate glyph picture, u32 1, u32 caret picture,
//     u32 highlight colour, u32 caret colour
// Its pictures come from a picture cache when it is realised.
class Font {
public:
    enum Kind : int32_t { kBitmapFont = 0 };
    static constexpr int kRecordBytes = 40;
    static constexpr uint32_t kDefaultHighlightColour = 0xffffffff;
    static constexpr uint32_t kDefaultCaretColour = 0xff000000;

    Font() = default;
    virtual ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Unrealises the font first. False when the record is cut short.
    bool read(BinaryStream& in);
    // Binds the pictures through cache and builds the renderers. A missing
    // glyph strip is no failure (the font then draws nothing and measures
    // 0); false only when a caret picture is named and there is no cache.
    bool realize(PictureCache* cache);
    // Releases the pictures and forgets the cache.
    void unrealize();

    void setKind(int32_t kind);
    void setGlyphPicture(int32_t id);
    void setAltGlyphPicture(int32_t id);
    void setCaretPicture(int32_t id);
    void setHighlightColour(uint32_t colour) { mHighlightColour = colour; }
    void setCaretColour(uint32_t colour) { mCaretColour = colour; }

    void drawText(Picture& target, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w, int32_t h,
                  std::string_view text, bool repeat = false) const;
    // Selected text: the alternate strip, or the highlight colour behind the
    // plain glyphs.
    void drawHighlighted(Picture& target, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w, int32_t h,
                         std::string_view text, bool repeat = false) const;
    void drawCaret(Picture& target, int32_t x, int32_t y) const;
    int32_t textWidth(std::string_view text, int32_t length = -1) const;
    // The text as it fits in width: whole, or cut with a "~" at its end.
    std::string fitText(std::string_view text, int32_t width) const;
    int32_t hitTest(std::string_view text, int32_t x) const;
    int32_t height() const;

    // How the last read or realise went.
    FontResult lastResult() const { return mLastResult; }
    int32_t kind() const { return mKind; }
    const PictureRef& glyphs() const { return mGlyphs; }
    const PictureRef& altGlyphs() const { return mAltGlyphs; }
    const PictureRef& caret() const { return mCaret; }
    uint32_t highlightColour() const { return mHighlightColour; }
    uint32_t caretColour() const { return mCaretColour; }
    PictureCache* cache() const { return mCache; }
    const BitmapFontRenderer* renderer() const { return mRenderer.get(); }

private:
    void changePicture(PictureRef& ref, int32_t id);

    int32_t mKind = kBitmapFont;
    FontResult mLastResult = FontResult::Ok;
    PictureCache* mCache = nullptr;
    PictureRef mGlyphs;
    PictureRef mAltGlyphs;
    PictureRef mCaret;
    uint32_t mHighlightColour = kDefaultHighlightColour;
    uint32_t mCaretColour = kDefaultCaretColour;
    std::unique_ptr<BitmapFontRenderer> mRenderer;
    std::unique_ptr<BitmapFontRenderer> mAltRenderer;
};

} // namespace vgl
