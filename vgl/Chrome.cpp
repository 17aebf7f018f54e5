/*
 * Loads the skin's fonts and message icons once and draws with them for the library's own menus
 * and message boxes. The first call of get builds the one instance, whose context stays open
 * because the font and picture pointers come from its caches. Missing resources leave null
 * pointers, which each method checks.
 */
#include "vgl/Chrome.h"

#include "vgl/Font.h"
#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"

namespace vgl {

namespace {
// Fonts of font map 1: regular text, captions (dim) and text on the accent.
constexpr uint32_t kRegularFont = 1;
constexpr uint32_t kDimFont = 3;
constexpr uint32_t kOnAccentFont = 8;
// Picture map 1's strip of message box icons, in the order of MessageIcon
// after None.
constexpr uint32_t kMessageIconsPicture = 42;
} // namespace

const Chrome& Chrome::get()
{
    static const Chrome chrome;
    return chrome;
}

Chrome::Chrome() : mContext(std::make_unique<ResourceContext>())
{
    if (mContext->open(1, 1) && mContext->fontCache()) {
        mNormal = mContext->fontCache()->acquire(kRegularFont);
        mDisabled = mContext->fontCache()->acquire(kDimFont);
        mOnAccent = mContext->fontCache()->acquire(kOnAccentFont);
    }
    if (mContext->pictureCache())
        mMessageIcons = mContext->pictureCache()->acquire(kMessageIconsPicture);
}

// Defined here because the header only declares ResourceContext, and unique_ptr needs the full
// type to delete it.
Chrome::~Chrome() = default;

void Chrome::drawText(Picture& target, int32_t x, int32_t y, int32_t rowHeight, std::string_view text,
                      TextStyle style) const
{
    const Font* font = style == TextStyle::Disabled ? mDisabled : style == TextStyle::OnAccent ? mOnAccent : mNormal;
    // A missing dim or accent font falls back to the regular one.
    if (!font)
        font = mNormal;
    if (!font || text.empty())
        return;
    const int32_t h = font->height();
    // A 13 high font in a row of 20 starts 3 below y.
    const int32_t top = y + (rowHeight - h) / 2;
    font->drawText(target, x, top, 0, 0, font->textWidth(text), h, text);
}

int32_t Chrome::textWidth(std::string_view text) const
{
    // Without a font, 7 per byte and a height of 13 keep layouts usable.
    return mNormal ? mNormal->textWidth(text) : static_cast<int32_t>(text.size()) * 7;
}

bool Chrome::drawMessageIcon(Picture& target, int32_t x, int32_t y, platform::MessageIcon icon) const
{
    if (!mMessageIcons || icon == platform::MessageIcon::None)
        return false;
    // Frames count from 0 but None takes the enum's first place, hence the 1 less.
    target.drawFrame(x, y, *mMessageIcons, static_cast<uint32_t>(icon) - 1);
    return true;
}

int32_t Chrome::textHeight() const
{
    return mNormal ? mNormal->height() : 13;
}

} // namespace vgl
