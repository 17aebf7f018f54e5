#pragma once

#include "vgl/ResourceRef.h"
#include "vgl/ScrollControl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vgl {

class Font;

// One row of a tree; a node owns its children.
struct TreeNode {
    std::string name;
    int32_t user = 0;
    int32_t depth = 0;
    int32_t iconFrame = -1;     // -1: a "+" sign
    int32_t openIconFrame = -1; // -1: as while closed
    std::vector<std::unique_ptr<TreeNode>> children;
    uint8_t userFlag = 0;
    bool expanded = false;
    bool selected = false;
    bool marked = false;
    bool showChildrenWhenSelected = false;

    // Appends a child one level deeper and answers it.
    TreeNode* add(std::string childName);
};

// The tree control: nodes as indented rows with icons from a strip, opened
// and closed by clicks, with single or (Shift) multiple selection; every
// click is reported to the listeners.
class TreeView : public ScrollControl {
public:
    static constexpr uint32_t kVersion = 4;
    static constexpr int32_t kNoIconSide = 10;
    static constexpr int32_t kNoFontHeight = 10;

    // The record of every tree notification.
    struct Notification {
        uint32_t code; // kMouseButton, or 0 when a selection was replaced
        void* event;
        int32_t x, y;
        TreeNode* node;
    };
    struct Row {
        TreeNode* node;
        int32_t x, y;
    };

    static const char* kindName() { return "Tree View"; }
    static void registerKind();

    TreeView();
    ~TreeView() override;

    bool handleEvent(uint32_t code, void* data) override;
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;
    void contentSize(int32_t& width, int32_t& height) const override;
    int32_t scrollStep() const override;

    TreeNode& root() { return mRoot; }
    // The visible rows: the root, then the children of expanded nodes.
    std::vector<Row> rows() const;
    // The row under the point, null for none; onIcon tells whether the point
    // lies on its icon cell.
    TreeNode* hit(int32_t x, int32_t y, bool& onIcon) const;
    void setMultiSelect(bool on) { mMultiSelect = on; }
    void setFontId(int32_t id);
    void setIconPicture(int32_t id);
    void setColours(uint32_t selection, uint32_t mark)
    {
        mSelectionColour = selection;
        mMarkColour = mark;
    }
    // Pixels per depth level.
    void setIndent(uint32_t pixels);
    uint32_t indent() const { return mIndent; }
    bool multiSelect() const { return mMultiSelect; }
    int32_t fontId() const { return mFont.id(); }
    int32_t iconPictureId() const { return mIconPicture.id(); }
    uint32_t lineSpacing() const { return mLineSpacing; }

private:
    Point iconCell() const;
    int32_t textOffset() const;
    int32_t nameWidth(const TreeNode& node) const;
    void send(uint32_t code, void* event, int32_t x, int32_t y, TreeNode* node);
    void deselectAll();
    void click(const MouseButtonEvent& e, TreeNode* node, bool onIcon);
    void drawRow(Picture& picture, const Row& row, const Rect& clip) const;

    FontRef mFont;
    PictureRef mIconPicture;
    uint32_t mLineSpacing = 1;
    uint32_t mIconGap = 3;
    uint32_t mIndent = 4;
    uint32_t mSelectionColour = 0x80ffffff;
    uint32_t mMarkColour = 0x80800000;
    bool mStoredFlag = false;
    TreeNode mRoot;
    bool mMultiSelect = false;
};

} // namespace vgl
