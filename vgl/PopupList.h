#pragma once

#include "vgl/Control.h"
#include "vgl/ResourceRef.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vgl {

class Font;
class PopupList;

// One entry of a popup list.
struct PopupItem {
    enum Check : int32_t { kNotCheckable = 0, kChecked = 1, kUnchecked = 2 };

    std::string text;
    std::string altText;
    int32_t value = -1;
    bool separator = false;
    int32_t check = kNotCheckable;
    std::unique_ptr<PopupList> submenu;
};

// The colours and font every new popup list takes.
struct PopupListStyle {
    int32_t fontId = 1;
    uint32_t backgroundColour = 0xffb0b0b0;
    uint32_t hoverColour = 0xffffffff;
    uint32_t shadowColour = 0xff0f0f0f;
    uint32_t lineColour = 0xfff0f0f0;
    bool highlightText = false;
};
void setPopupListStyle(const PopupListStyle& style);
const PopupListStyle& popupListStyle();

// The skinned popup menu: a floating list of items with separators, check
// marks, nested submenus and a scroll bar when it is taller than its form.
// It reports the chosen item to its listeners. One popup tree is open at a
// time in the process.
class PopupList : public Control {
public:
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kLayer = 7;
    // A stored menu with more items than this is refused as damaged.
    static constexpr uint32_t kMaxStoredItems = 4096;
    static constexpr int32_t kMinThumb = 4;
    static constexpr int32_t kThumbHitLength = 16;
    static constexpr int32_t kNoFontHeight = 10;

    enum Trigger : int32_t { kLeftOrRight = 0, kLeft = 1, kRight = 2, kCodeOnly = 3 };

    // The record of kCommit: the chosen item.
    struct Choice {
        uint32_t code; // always 0
        void* event;
        int32_t index;
        PopupList* list;
    };

    PopupList();
    ~PopupList() override;

    bool handleEvent(uint32_t code, void* data) override;
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;
    virtual Rect homeRect() const { return mHomeRect; }
    virtual void contentSize(int32_t& width, int32_t& height) const;

    int32_t appendItem();
    int32_t addItem(const std::string& text, const char* altText, int32_t value);
    int32_t addSeparator();
    bool makeSeparator(int32_t index);
    bool setItemText(int32_t index, const std::string& text, const char* altText);
    bool setItemValue(int32_t index, int32_t value);
    bool setItemCheck(int32_t index, int32_t check);
    bool setSubmenu(int32_t index, std::unique_ptr<PopupList> list);
    void clear();

    // Opens the list at (x, y) of ownerForm (null for a submenu or a list that
    // opens over its own form).
    void popup(int32_t x, int32_t y, Form* ownerForm, bool overlay, bool takeFocus);
    void close(bool endTree);
    // Closes this list's open submenus, then the list.
    void closeTree();

    PopupList* selectedList();
    bool selectionPath(std::string& out) const;

    int32_t itemCount() const { return static_cast<int32_t>(mItems.size()); }
    const PopupItem& item(int32_t index) const { return *mItems[size_t(index)]; }
    PopupList* submenu(int32_t index) const { return mItems[size_t(index)]->submenu.get(); }
    int32_t selection() const { return mSelection; }
    void setSelection(int32_t index) { mSelection = index; }
    int32_t lastChosen() const { return mLastChosen; }
    int32_t hover() const { return mHover; }
    bool isOpen() const { return mOpen; }
    bool chosen() const { return mChosen; }
    bool hasScrollBar() const { return mHasScrollBar; }
    int32_t scrollY() const { return mScrollY; }
    const Rect& popupRect() const { return mPopupRect; }
    const Rect& itemArea() const { return mItemArea; }
    int32_t itemHeight() const;
    void setTrigger(int32_t trigger) { mTrigger = trigger; }
    void setFixedWidth(int32_t width) { mFixedWidth = width; }
    void setMaxHeight(int32_t height) { mMaxHeight = height; }
    PopupList* root() { return mParent ? mParent : this; }

    // The open root list of the process, null when none is open.
    static PopupList* openRoot();

private:
    struct Closed {
        uint32_t code;
        void* event;
    };

    bool leftPress(const MouseButtonEvent& e);
    bool rightPress(const MouseButtonEvent& e);
    bool releaseAt(const MouseButtonEvent& e);
    bool mouseMove(const MouseMoveEvent& e);
    bool wheel(const MouseWheelEvent& e);
    bool choose(int32_t x, int32_t y, void* event);
    PopupList* openListAt(int32_t x, int32_t y);
    int32_t itemAt(int32_t x, int32_t y) const;
    void clearTreeSelection();
    void invalidateTree();
    void growParentRects();
    void clampScroll();
    int32_t contentHeight() const;
    Rect thumbRect() const;
    void drawOpen(Picture& picture);
    void sendClosed(uint32_t code, void* event);
    Form* layoutForm() const;
    Font* font() const { return mFont.font(); }

    PopupList* mParent = nullptr;
    int32_t mItemPadding = 2;
    int32_t mBorder = 4;
    int32_t mIndent = 3;
    int32_t mShadow = 1;
    int32_t mFixedWidth = -1;
    int32_t mMaxHeight = -1;
    bool mOverlay = false;
    int32_t mScrollBarWidth = 12;
    int32_t mScrollX = 0;
    int32_t mScrollY = 0;
    bool mThumbDrag = false;
    int32_t mThumbStartY = 0;
    int32_t mThumbStartOffset = 0;
    bool mHasScrollBar = false;
    std::vector<std::unique_ptr<PopupItem>> mItems;
    int32_t mSelection = -1;
    int32_t mLastChosen = -1;
    int32_t mHover = -1;
    int32_t mTrigger = kLeft;
    Rect mPopupRect;
    Rect mItemArea;
    bool mOpen = false;
    Rect mHomeRect;
    bool mChosen = false;
    PopupListStyle mStyle;
    FontRef mFont;
    Form* mLayoutForm = nullptr;
};

} // namespace vgl
