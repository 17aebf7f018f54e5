#pragma once

#include "platform/UserMessages.h"
#include "vgl/PopupList.h"

#include <cstdint>
#include <memory>
#include <string_view>

// The look of what the GUI library draws itself (menus, the menu bar,
// message boxes): the skin's palette and its regular font, loaded once.
namespace vgl {

class Picture;
class Font;
class ResourceContext;

class Chrome {
public:
    static constexpr uint32_t kWindow = 0xff1b1e24;
    static constexpr uint32_t kPanel = 0xff232730;
    static constexpr uint32_t kPanelEdge = 0xff333945;
    static constexpr uint32_t kControl = 0xff2d323c;
    static constexpr uint32_t kAccent = 0xff3fb6c4;
    static constexpr uint32_t kAccentDim = 0xff23707a;
    static constexpr uint32_t kTextDim = 0xff8e98a5;
    // How much of a disabled control shows over what lies below it: the
    // controls without a disabled look of their own are drawn so, as the
    // skin draws its strips' disabled frames.
    static constexpr double kDisabledOpacity = 0.4;

    // Popup lists (and so button menus) in the skin's colours: the regular
    // font on the control colour, nearly opaque, accent dim under the hover
    // item and a soft black shadow. Check marks, submenu arrows, separators
    // and the scroll bar share one colour, which must stand out from both
    // the rows and the hover: text dim.
    static constexpr PopupListStyle popupListStyle()
    {
        PopupListStyle style;
        style.fontId = 1;
        style.backgroundColour = (kControl & 0xffffff) | 0xf8000000;
        style.hoverColour = kAccentDim;
        style.shadowColour = 0x60000000;
        style.lineColour = kTextDim;
        style.highlightText = false;
        return style;
    }

    enum class TextStyle { Normal, Disabled, OnAccent };

    static const Chrome& get();
    ~Chrome();

    // Text left-aligned at x, centred in a row of the given height.
    void drawText(Picture& target, int32_t x, int32_t y, int32_t rowHeight, std::string_view text,
                  TextStyle style) const;
    int32_t textWidth(std::string_view text) const;
    int32_t textHeight() const;

    // The message box's icons, square, of the skin's picture 42.
    static constexpr int32_t kMessageIconSide = 32;
    // Draws the icon with its top-left at x, y; nothing for none (or
    // without the skin). Answers whether it drew.
    bool drawMessageIcon(Picture& target, int32_t x, int32_t y, platform::MessageIcon icon) const;

private:
    Chrome();
    std::unique_ptr<ResourceContext> mContext;
    Picture* mMessageIcons = nullptr;
    Font* mNormal = nullptr;
    Font* mDisabled = nullptr;
    Font* mOnAccent = nullptr;
};

} // namespace vgl
