/*
 * Declares a scrolling, multi-column list control together with the row record it stores. Rows
 * live in one vector and column settings in a fixed array, and the same column index picks a width
 * there and a text inside each row. Selection and marks belong to the row itself, while the
 * edited, anchor, drop and resized places are kept in the list as positions, with -1 for none.
 * Virtual hooks for sizes, rows and cells let a derived list change the painting, and two
 * LookElement members carry the header and cell appearance.
 */
#pragma once

#include "vgl/LookElement.h"
#include "vgl/ResourceRef.h"
#include "vgl/ScrollControl.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vgl {

// A forward declaration is enough because the class only stores and returns a pointer; code that
// calls the editor needs the full type.
class TextEdit;

// One row of a list: a text per column, user data and its marks.
struct ListRow {
    static constexpr int kColumns = 24;

    // Both arrays have full size in every row, even when few columns are in use, so memory grows
    // with the rows and not with the columns shown.
    std::array<std::string, kColumns> texts;
    std::array<std::string, kColumns> altTexts;
    void* data = nullptr; // not owned
    // Kept in the row, not in a list of indices, so the flags stay with their row when the
    // pointers in mRows change places.
    bool selected = false;
    bool marked = false;
    int32_t selectionOrder = 0;
    int32_t icon1Frame = -1;
    int32_t icon2Frame = -1;
};

// The multi-column list: rows of text cells under an optional header, with
// single or multiple selection, sortable and resizable columns, row icons,
// in-place cell editing through a hidden text field, drag out and drop in.
class List : public ScrollControl, public ControlListener {
public:
    // Taken from ListRow so that one index, 0 to 23, is valid for both mColumns and the texts of a
    // row.
    static constexpr int kColumns = ListRow::kColumns;
    static constexpr uint32_t kOldestVersion = 1;
    static constexpr uint32_t kVersion = 9;
    // Cell texts and titles are drawn from at most this many characters.
    static constexpr size_t kMaxDrawnText = 1023;
    static constexpr int32_t kAutoScrollZone = 16;
    static constexpr int32_t kAutoScrollBias = 20;
    static constexpr int32_t kDropBarHeight = 3;
    // Alpha sits in the top byte: 0x80 here is below the 0xff of an opaque colour.
    static constexpr uint32_t kDropBarColour = 0x80ff0000;
    static constexpr int32_t kEditorTimer = 1;
    // The topmost bit of a 32-bit id; the same id held as int32_t is negative.
    static constexpr uint32_t kEditorIdBit = 0x80000000u;

    enum SelectionMode : int32_t { kNoSelection = 0, kSingle = 1, kMultiple = 2 };
    // The values are not consecutive: kCursorBand is 4, past the last index (3) of mCursorIds, so
    // a state cannot serve directly as an index there.
    enum CursorState : int32_t { kCursorDefault = 0, kCursorHeader = 1, kCursorResize = 2, kCursorBand = 4 };

    // A default-made Column is absent. Since mColumns has a fixed size, columns come and go by a
    // change of width, not by resizing the array.
    struct Column {
        int32_t width = -1; // -1: the column is absent
        int32_t minimumWidth = 0;
        int32_t sortDirection = 1;
        int32_t user = -1;
        std::string title;
        int32_t editable = 0;
    };

    // The record of every list notification.
    struct Notification {
        // The fields have no defaults, unlike those of Hit, so code that builds a record must set
        // each one.
        uint32_t code;
        void* event;
        int32_t row;
        int32_t column;
        uint8_t onHeader;
        uint8_t onIcon;
    };

    // Row 0 and column 0 are real positions, so a miss is told by -1.
    struct Hit {
        int32_t row = -1;
        int32_t column = -1;
        bool onHeader = false;
        bool onIcon = false;
        bool onSeparator = false;
    };

    static const char* kindName() { return "List"; }
    static void registerKind();

    List();
    ~List() override;

    bool handleEvent(uint32_t code, void* data) override;
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;
    void contentSize(int32_t& width, int32_t& height) const override;
    int32_t scrollStep() const override { return rowHeight(); }
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    // A derived list can replace the five virtual functions from here on. cellRect and hitTest are
    // not declared virtual, so a changed drawRow has to keep to the cell places they report.
    virtual int32_t rowWidth() const;
    virtual int32_t iconHeight() const;
    virtual int32_t iconAreaWidth() const;
    virtual void drawRow(Picture& picture, int32_t x, int32_t y, int32_t row, const Rect& clip);
    virtual void drawCellText(Picture& picture, int32_t row, int32_t column, const Rect& cell,
                              const std::string& text, bool highlighted);

    int32_t addRow();
    void clear();
    bool setCellText(int32_t row, int32_t column, const char* text, const char* altText);
    bool setRowData(int32_t row, void* data);
    int32_t firstSelectedRow() const;
    void selectRow(int32_t row, bool select, bool notify, bool iconHit = false);
    void deselectAll(bool notify);
    void scrollToRow(int32_t row, bool centre);
    void sortByColumn(int32_t column);
    Rect cellRect(int32_t row, int32_t column) const;
    Hit hitTest(int32_t x, int32_t y) const;
    void editCell(int32_t row, int32_t column);
    // The text shortened with "~" until it fits width (whole when it fits).
    std::string fitText(const std::string& text, int32_t width, const Font* font) const;

    // The index is not checked and must be 0 to 23; -1 would become a huge size_t.
    Column& column(int32_t index) { return mColumns[size_t(index)]; }
    // The index must be 0 to rowCount() - 1. The reference survives growth and reordering of
    // mRows, because only pointers move, but ends when the row is destroyed.
    ListRow& row(int32_t index) { return *mRows[size_t(index)]; }
    int32_t rowCount() const { return static_cast<int32_t>(mRows.size()); }
    int32_t rowHeight() const;
    int32_t headerHeight() const;
    LookElement& headerLook() { return mHeaderLook; }
    LookElement& cellLook() { return mCellLook; }
    Picture* iconPicture1() const { return mIcon1.picture(); }
    TextEdit* cellEditor() const { return mEditor; }
    int32_t editRow() const { return mEditRow; }
    int32_t editColumn() const { return mEditColumn; }
    int32_t anchorRow() const { return mAnchorRow; }
    int32_t dropRow() const { return mDropRow; }
    int32_t autoScroll() const { return mAutoScroll; }
    int32_t cursorState() const { return mCursorState; }
    // The inline setters from here on store the value and nothing more: rows already selected stay
    // selected after a change to kSingle, and no redraw is requested.
    void setSelectionMode(int32_t mode) { mSelectionMode = mode; }
    int32_t selectionMode() const { return mSelectionMode; }
    void setSortable(bool on) { mSortable = on; }
    void setHideHeader(bool on) { mHideHeader = on; }
    void setDragOut(bool on) { mDragOut = on; }
    void setAcceptDrops(bool on) { mAcceptDrops = on; }
    void setGridLines(bool on) { mGridLines = on; }
    void setHighlightFirst(bool on) { mHighlightFirst = on; }
    void setIconPictures(int32_t first, int32_t second);
    // Selected and marked rows, the rubber band and the grid lines.
    void setSelectColour(uint32_t colour) { mSelectColour = colour; }
    void setMarkColour(uint32_t colour) { mMarkColour = colour; }
    void setBandColour(uint32_t colour) { mBandColour = colour; }
    void setGridColour(uint32_t colour) { mGridColour = colour; }
    uint32_t selectColour() const { return mSelectColour; }
    uint32_t markColour() const { return mMarkColour; }
    uint32_t gridColour() const { return mGridColour; }

private:
    bool send(uint32_t code, int32_t row, int32_t column, bool onHeader = false, bool onIcon = false);
    bool mouseButton(const MouseButtonEvent& e);
    bool mouseMove(const MouseMoveEvent& e);
    bool dragOver(DragInfo& drag);
    void endEditing(bool notify);
    void endBandOrResize();
    void setCursorState(int32_t state);
    int32_t rowsTop() const;
    Rect rowsArea() const;
    int32_t textHeight(const LookElement& look) const;
    void drawClipped(Picture& picture, const Rect& clip);

    LookElement mHeaderLook;
    LookElement mCellLook;
    int32_t mSelectionMode = kSingle;
    bool mGridLines = false;
    bool mHighlightFirst = false;
    bool mSortable = true;
    bool mHideHeader = false;
    bool mDragOut = false;
    bool mAcceptDrops = false;
    int32_t mRowGap = 2;
    int32_t mColumnGap = 3;
    int32_t mIconGap = 1;
    PictureRef mIcon1;
    PictureRef mIcon2;
    uint32_t mMarkColour = 0x80000080;
    uint32_t mSelectColour = 0x80ffffff;
    uint32_t mBandColour = 0xc0000000;
    uint32_t mGridColour = 0xff808080;
    // The list is the sole owner: erasing an entry frees its row, and swapping two entries moves
    // pointers instead of 48 strings each.
    std::vector<std::unique_ptr<ListRow>> mRows;
    std::array<Column, kColumns> mColumns;
    int32_t mCursorState = kCursorDefault;
    std::array<int32_t, 4> mCursorIds{};
    // The row numbers kept here are positions. Once mRows is reordered or shortened, the same
    // number means another row or none, so such code must reset or recompute them.
    int32_t mEditRow = -1;
    int32_t mEditColumn = -1;
    int32_t mAnchorRow = -1;
    int32_t mDropRow = -1;
    int32_t mResizeColumn = -1;
    int32_t mResizeStartWidth = 0;
    int32_t mAutoScroll = 0;
    bool mBandActive = false;
    bool mClickPending = false;
    Rect mBandRect;
    Point mResizeStart;
    // Starts as null, and cellEditor() returns it as it is, so callers have to allow for null.
    TextEdit* mEditor = nullptr; // in the owner form while attached
};

} // namespace vgl
