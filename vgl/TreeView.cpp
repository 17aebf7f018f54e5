/*
 * Keeps a tree of named nodes under a built-in root and shows its open part as one row per node.
 * rows() turns the tree into a flat list of positioned rows, and measuring, hit testing and
 * drawing all work from that list, so a change to the layout belongs there. A mouse press goes
 * from handleEvent() through hit() to click(), which changes the node flags and reports through
 * send(). The stream record carries the settings of the control, not its nodes.
 */
#include "vgl/TreeView.h"

#include "vgl/Font.h"
#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

#include <algorithm>

namespace vgl {

namespace {

// Larger spacings from a damaged record would only push rows out of reach
// and overflow the row arithmetic.
constexpr uint32_t kMaxSpacing = 1024;

// Drawn and counted as open: the children show.
bool showsChildren(const TreeNode& node)
{
    // The second case opens a node without touching expanded, so merely selecting or deselecting
    // it can add or remove rows and move those below.
    return node.expanded || (node.showChildrenWhenSelected && node.selected);
}

} // namespace

// The parent owns the new node. The returned pointer survives later additions, since the vector
// moves unique_ptrs and not the nodes. Depth is fixed here from the parent's, so moving a node
// elsewhere would need it recomputed for the whole subtree.
TreeNode* TreeNode::add(std::string childName)
{
    auto child = std::make_unique<TreeNode>();
    child->name = std::move(childName);
    child->depth = depth + 1;
    children.push_back(std::move(child));
    return children.back().get();
}

void TreeView::registerKind()
{
    registerControlKindBy(&TreeView::kindName, [] { return new TreeView; });
}

TreeView::TreeView()
{
    mRoot.name = "<root>";
    // The root is a row itself; expanded from the start, it lets the first level show.
    mRoot.expanded = true;
}

TreeView::~TreeView()
{
    // Deep trees would recurse once per level; take them apart in a loop.
    std::vector<std::unique_ptr<TreeNode>> pending;
    pending.swap(mRoot.children);
    while (!pending.empty()) {
        std::unique_ptr<TreeNode> node = std::move(pending.back());
        pending.pop_back();
        // Emptying the node before it dies at the end of this pass leaves its own destructor
        // nothing to recurse into.
        for (auto& child : node->children)
            pending.push_back(std::move(child));
    }
}

void TreeView::setFontId(int32_t id)
{
    Control::setFontId(mFont, id);
    invalidate();
}

void TreeView::setIndent(uint32_t pixels)
{
    mIndent = std::min(pixels, kMaxSpacing);
    invalidate();
}

void TreeView::setIconPicture(int32_t id)
{
    setPictureId(mIconPicture, id);
    invalidate();
}

Point TreeView::iconCell() const
{
    if (const Picture* p = mIconPicture.picture())
        return {p->frameWidth(), p->frameHeight()};
    return {kNoIconSide, kNoIconSide};
}

// The distance between row tops as well: with a font 12 high, icons 16 high and a spacing of 2,
// rows are 18 apart.
int32_t TreeView::scrollStep() const
{
    const Font* f = mFont.font();
    return std::max(f ? f->height() : kNoFontHeight, iconCell().y) + int32_t(mLineSpacing);
}

int32_t TreeView::textOffset() const
{
    const Font* f = mFont.font();
    const int32_t d = iconCell().y - (f ? f->height() : 0);
    // Rounds down for both signs, where plain division would round towards zero: an icon 3 taller
    // than the font gives 1, one 3 shorter gives -2.
    return d >= 0 ? d / 2 : -((-d + 1) / 2);
}

int32_t TreeView::nameWidth(const TreeNode& node) const
{
    const Font* f = mFont.font();
    return f ? f->textWidth(node.name) : 0;
}

// Walks the tree in display order with an explicit stack, so depth costs no recursion. Positions
// already include the scroll offset. The rows point into the tree and are a snapshot: build them
// again after a change to nodes, selection or scrolling.
std::vector<TreeView::Row> TreeView::rows() const
{
    std::vector<Row> out;
    const int32_t step = scrollStep();
    std::vector<const TreeNode*> stack{&mRoot};
    while (!stack.empty()) {
        const TreeNode* node = stack.back();
        stack.pop_back();
        const int32_t k = int32_t(out.size());
        out.push_back({const_cast<TreeNode*>(node), inner().x1 + scrollX() + int32_t(mIndent) * node->depth,
                       inner().y1 + scrollY() + k * step});
        // Pushed last to first, so that the first child is popped next.
        if (showsChildren(*node))
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
                stack.push_back(it->get());
    }
    return out;
}

// With an indent of 16, a name 40 wide at depth 1 needs 56 and one 30 wide at depth 2 needs 62; a
// gap of 4 and an icon of 16 make the width 82.
void TreeView::contentSize(int32_t& width, int32_t& height) const
{
    const auto all = rows();
    height = int32_t(all.size()) * scrollStep();
    int32_t widest = 0;
    if (mFont.font())
        for (const Row& r : all)
            widest = std::max(widest, std::max(nameWidth(*r.node) + int32_t(mIndent) * r.node->depth, 0));
    width = widest + int32_t(mIconGap) + iconCell().x;
}

TreeNode* TreeView::hit(int32_t x, int32_t y, bool& onIcon) const
{
    onIcon = false;
    if (inner().isEmpty() || !inner().containsPoint(x, y))
        return nullptr;
    const int32_t step = scrollStep();
    const int32_t iconSpan = iconCell().x + int32_t(mIconGap);
    for (const Row& r : rows()) {
        // The box starts at the icon and ends with the name, so the indent and the space after the
        // name hit nothing. The gap counts as icon.
        const Rect box{r.x, r.y, r.x + iconSpan + nameWidth(*r.node), r.y + step};
        if (box.containsPoint(x, y)) {
            onIcon = x < r.x + iconSpan;
            return r.node;
        }
    }
    return nullptr;
}

// Without an event the record carries code 0. It is a local, so its address is good only until
// this returns.
void TreeView::send(uint32_t code, void* event, int32_t x, int32_t y, TreeNode* node)
{
    Notification n{event ? uint32_t(kMouseButton) : 0u, event, x, y, node};
    notify(code, &n, false);
}

// Covers collapsed branches too. The nodes are gathered before the first notification, so they
// must stay alive until the last one.
void TreeView::deselectAll()
{
    std::vector<TreeNode*> stack{&mRoot};
    std::vector<TreeNode*> order;
    while (!stack.empty()) {
        TreeNode* node = stack.back();
        stack.pop_back();
        order.push_back(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(it->get());
    }
    for (TreeNode* node : order)
        if (node->selected) {
            node->selected = false;
            send(kItemDeselected, nullptr, 0, 0, node);
        }
}

// Needs a non-null node. The icon toggles expansion and leaves the selection alone; the root's
// name clears the selection. A plain click on a node already selected changes nothing, even if
// others are selected with it.
void TreeView::click(const MouseButtonEvent& e, TreeNode* node, bool onIcon)
{
    void* event = const_cast<MouseButtonEvent*>(&e);
    if (onIcon) {
        node->expanded = !node->expanded;
        send(node->expanded ? kItemActivated : kItemClosed, event, e.x, e.y, node);
    } else if (node == &mRoot) {
        deselectAll();
    } else if (mMultiSelect && (uint32_t(e.modifiers) & kModShift)) {
        node->selected = !node->selected;
        send(node->selected ? kItemSelected : kItemDeselected, event, e.x, e.y, node);
    } else if (!node->selected) {
        // Must come before the new flag is set, or it would clear that too.
        deselectAll();
        node->selected = true;
        send(kItemSelected, event, e.x, e.y, node);
    }
    invalidate();
}

bool TreeView::handleEvent(uint32_t code, void* data)
{
    if (ScrollControl::handleEvent(code, data))
        return true;
    if (code == kDragOver || code == kDragEnd)
        return true;
    if (code != kMouseButton || !data)
        return false;
    const auto& e = *static_cast<const MouseButtonEvent*>(data);
    bool onIcon = false;
    TreeNode* node = hit(e.x, e.y, onIcon);
    // Reported for every button and action that gets this far, with a null node on a miss.
    send(kItemPress, const_cast<MouseButtonEvent*>(&e), e.x, e.y, node);
    if (e.button != kButtonLeft)
        return false;
    if (e.action == kActionPressed) {
        if (!node)
            return false;
        click(e, node, onIcon);
        return true;
    }
    if (e.action == kActionDoubleClick && node && !onIcon) {
        // Sent before the flip, so the code is chosen from the old state; click() flips first.
        send(node->expanded ? kItemClosed : kItemActivated, const_cast<MouseButtonEvent*>(&e), e.x, e.y, node);
        node->expanded = !node->expanded;
        invalidate();
        return true;
    }
    return false;
}

void TreeView::drawRow(Picture& picture, const Row& row, const Rect& clip) const
{
    const Font* f = mFont.font();
    if (!f)
        return;
    PictureClipScope scope(picture, clip);
    const TreeNode& node = *row.node;
    const Point cell = iconCell();
    // Differs from showsChildren(): an expanded node without children gets the closed frame.
    const bool open = (node.expanded && !node.children.empty()) || (node.showChildrenWhenSelected && node.selected);
    const int32_t frame = open ? node.openIconFrame : node.iconFrame;
    if (frame >= 0) {
        if (const Picture* strip = mIconPicture.picture())
            picture.drawFrame(row.x, row.y, *strip, uint32_t(frame));
    } else if (f->height() < cell.y) {
        // A negative frame means a plus sign, centred in the cell: 6 wide in a cell of 16, it
        // starts 5 in.
        const int32_t w = f->textWidth("+");
        const int32_t x = w < cell.x ? row.x + (cell.x - w) / 2 : row.x;
        f->drawText(picture, x, row.y + (cell.y - f->height()) / 2, 0, 0, std::max(w, 1), f->height(), "+");
    }
    const int32_t left = row.x + cell.x + int32_t(mIconGap);
    const int32_t top = row.y + textOffset();
    const int32_t width = nameWidth(node);
    if (node.selected)
        picture.fillArea(left, top, width, f->height(), mSelectionColour);
    // Painted after the selection, so the mark colour wins when both are set.
    if (node.marked)
        picture.fillArea(left, top, width, f->height(), mMarkColour);
    if (node.selected || node.marked)
        f->drawHighlighted(picture, left, top, 0, 0, width, f->height(), node.name);
    else
        f->drawText(picture, left, top, 0, 0, width, f->height(), node.name);
}

void TreeView::draw(Picture& picture)
{
    picture.fillArea(rect(), backgroundColour());
    ScrollControl::draw(picture);
    const Rect clip = (picture.clipActive() ? picture.clip() : rect()).intersected(inner());
    if (clip.isEmpty())
        return;
    for (const Row& row : rows()) {
        // Rows run downwards, so the first one below the clip ends the loop.
        if (row.y >= clip.y2)
            break;
        if (row.y + scrollStep() > clip.y1)
            drawRow(picture, row, clip);
    }
}

void TreeView::attach(Form* form)
{
    ScrollControl::attach(form);
    // read() sets the ids without calling the bind functions; that happens here.
    if (mFont.id() != 0 && !mFont.font())
        bindFont(mFont);
    if (mIconPicture.id() != 0)
        bindPicture(mIconPicture);
}

void TreeView::detach()
{
    unbindFont(mFont);
    unbindPicture(mIconPicture);
    Control::detach();
}

bool TreeView::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    const uint32_t version = in.readUInt32();
    // A version outside the range leaves the fields below as they were.
    if (version < 2 || version > kVersion)
        return streamIsGood(in);
    mMultiSelect = in.readUInt8() != 0;
    mLineSpacing = std::min(in.readUInt32(), kMaxSpacing);
    mIconGap = std::min(in.readUInt32(), kMaxSpacing);
    mIndent = std::min(in.readUInt32(), kMaxSpacing);
    mIconPicture.setId(in.readInt32());
    const uint32_t background = in.readUInt32();
    const uint32_t frame = in.readUInt32();
    ScrollControl::setColours(background, frame);
    mSelectionColour = in.readUInt32();
    mMarkColour = in.readUInt32();
    // A version above 4 that still stores this byte needs the test widened, or every later field
    // is read one byte off.
    if (version == 4)
        mStoredFlag = in.readUInt8() != 0;
    if (version >= 3) {
        // Read and dropped to reach the font id behind it; write() puts a 1 here.
        in.readInt32();
        mFont.setId(in.readInt32());
    }
    return streamIsGood(in);
}

// The order and widths must match what read() expects for kVersion.
bool TreeView::write(BinaryStream& out) const
{
    Control::write(out);
    out.writeUInt32(kVersion);
    out.writeBool(mMultiSelect);
    out.writeUInt32(mLineSpacing);
    out.writeUInt32(mIconGap);
    out.writeUInt32(mIndent);
    out.writeUInt32(uint32_t(mIconPicture.id()));
    out.writeUInt32(backgroundColour());
    out.writeUInt32(frameColour());
    out.writeUInt32(mSelectionColour);
    out.writeUInt32(mMarkColour);
    out.writeBool(mStoredFlag);
    out.writeUInt32(1);
    out.writeUInt32(uint32_t(mFont.id()));
    return streamIsGood(out);
}

} // namespace vgl
