#pragma once

#include "vgl/LookElement.h"
#include "vgl/ScrollControl.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vgl {

class Font;

// The text field: one text edited in place with a caret, a selection, cut,
// copy and paste through the library's own clipboard, and a commit or
// cancel reported to its listeners. Single-line by default; the scrollable
// layout wraps the text at word boundaries and scrolls it vertically.
class TextEdit : public ScrollControl {
public:
    static constexpr uint32_t kVersion = 4;
    static constexpr int32_t kCaretTicks = 10;
    // The scroll bars' auto-repeat runs on the form timer with key 0; the
    // caret blinks on its own key so that ending a repeat leaves it running.
    static constexpr int32_t kCaretTimer = 1;
    static constexpr int32_t kNoFontCharWidth = 8;
    static constexpr int32_t kNoFontLineHeight = 8;

    enum EditState : int32_t { kIdle = 0, kEditing = 1, kSelecting = 2 };

    // The record of kCommit.
    struct Committed {
        uint32_t code; // the key event that committed, or 0
        void* event;
        const char* text;
    };
    // The record of kEditBegin and kEditEnd.
    struct Edit {
        uint32_t code;
        void* event;
    };
    // One line of the scrollable layout: characters start .. end - 1 (a line
    // feed and trailing spaces included), width without them.
    struct Line {
        int32_t start;
        int32_t end;
        int32_t width;
    };

    static const char* kindName() { return "TextEdit"; }
    static void registerKind();
    // The process-wide clipboard of every text field.
    static std::string& clipboard();

    TextEdit();

    bool handleEvent(uint32_t code, void* data) override;
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    void grabReleased() override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;
    void contentSize(int32_t& width, int32_t& height) const override;
    int32_t scrollStep() const override;

    void setText(std::string_view text);
    void updateText(const char* value);
    const std::string& text() const { return mLook.text(); }
    void setScrollable(bool on);
    void setReadOnly(bool on);
    void setFontId(int32_t id);
    bool beginEditAt(Point p);
    LookElement& look() { return mLook; }

    // The lines of the scrollable layout.
    std::vector<Line> lines() const;
    int32_t editState() const { return mEditState; }
    int32_t caret() const { return mCaret; }
    bool caretAtLineEnd() const { return mCaretAtLineEnd; }
    int32_t firstVisible() const { return mFirstVisible; }
    int32_t selectionStart() const { return mSelectionStart; }
    int32_t selectionEnd() const { return mSelectionEnd; }
    bool scrollable() const { return mScrollable; }
    bool readOnly() const { return mReadOnly; }
    // A text's width in the field's font, and the width a line has to show
    // (for a text fitted to the field).
    int32_t textWidth(std::string_view text) const;
    int32_t availableWidth() const;

private:
    Font* font() const { return mLook.font().font(); }
    int32_t charWidth(char c) const;
    int32_t hitTest(std::string_view text, int32_t x) const;
    Line lineFrom(int32_t start) const;
    int32_t caretLine(const std::vector<Line>& all) const;
    std::string_view lineText(const Line& line) const;
    void makeLineVisible(int32_t index);
    void relayout();
    bool hasSelection() const { return mSelectionStart >= 0 && mSelectionStart != mSelectionEnd; }
    void clearSelection() { mSelectionStart = mSelectionEnd = -1; }
    void selectAll();
    void beginKeyboardEditing();
    void startEdit();
    void caretFromPoint(int32_t x, int32_t y);
    bool mouse(uint32_t code, void* data);
    bool key(const KeyDownEvent& e);
    bool character(uint8_t c);
    void insert(std::string_view what);
    void deleteSelection();
    void paste();
    void commit(uint32_t code, void* event);
    void cancel();
    void editText(std::string text);
    void anchor(bool shift);
    void extend(bool shift);
    bool horizontalStep(bool right, bool shift);
    bool verticalStep(bool down, bool shift);
    void drawRun(Picture& picture, int32_t x, int32_t y, int32_t w, int32_t h, std::string_view text, int32_t a,
                 int32_t b) const;

    LookElement mLook;
    bool mScrollable = false;
    bool mReadOnly = false;
    std::string mSavedText;
    int32_t mEditState = kIdle;
    int32_t mCaret = -1;
    int32_t mFirstVisible = 0;
    int32_t mSelectionStart = -1;
    int32_t mSelectionEnd = -1;
    bool mCaretShown = false;
    bool mCaretAtLineEnd = false;
    bool mTimerStarted = false;
    bool mPendingCaret = false;
    int32_t mPendingAltGlyphs = 0;
    int32_t mPendingColour = 0;
    int32_t mPendingCaretPicture = 0;
};

} // namespace vgl
