#pragma once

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

    enum class TextStyle { Normal, Disabled, OnAccent };

    static const Chrome& get();
    ~Chrome();

    // Text left-aligned at x, centred in a row of the given height.
    void drawText(Picture& target, int32_t x, int32_t y, int32_t rowHeight, std::string_view text,
                  TextStyle style) const;
    int32_t textWidth(std::string_view text) const;
    int32_t textHeight() const;

private:
    Chrome();
    std::unique_ptr<ResourceContext> mContext;
    Font* mNormal = nullptr;
    Font* mDisabled = nullptr;
    Font* mOnAccent = nullptr;
};

} // namespace vgl
