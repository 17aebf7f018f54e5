#pragma once

#include "vgl/Control.h"
#include "vgl/LookElement.h"

#include <cstdint>
#include <string>

namespace vgl {

// The numeric value field: a number shown through a printf-style format (or
// as a MIDI note name or channel), changed by a vertical mouse drag, by keys
// or by typing a new value in place.
class ValueEdit : public Control {
public:
    static constexpr uint32_t kVersion = 3;
    // Longest text a format may produce; longer output is cut.
    static constexpr size_t kMaxText = 255;
    static constexpr int32_t kCaretTicks = 10;
    static constexpr int32_t kCommitKey = 159;
    static constexpr const char* kDefaultFormat = "%3.0f";

    enum Type : uint32_t { kReal = 0, kInteger = 1, kNote = 2, kChannel = 3 };
    enum DragMode : uint32_t { kNoDrag = 0, kLinear = 1, kLogarithmic = 2 };
    enum EditState : uint32_t { kIdle = 0, kEditing = 1, kSelecting = 2, kDragging = 3 };

    // The record of kCommit.
    struct Change {
        uint32_t code;
        void* event;
        float value;
        uint8_t commit; // 0 while dragging
    };

    static const char* kindName() { return "ValueEdit"; }
    static void registerKind();
    // The name of MIDI note n (0 is "C-2", 60 "C3"); "???" outside 0..127.
    static std::string noteName(int32_t note);

    ValueEdit();

    bool handleEvent(uint32_t code, void* data) override;
    bool isTransparent() const override { return mLook.BackgroundElement::isTransparent(); }
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    void grabReleased() override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;
    // The text of a value as this field shows it.
    virtual std::string format(float value) const;

    void setValue(float v, bool notify = false, uint32_t code = 0, void* event = nullptr, bool commit = true);
    void setType(uint32_t type);
    void setMinimum(float v);
    void setMaximum(float v);
    void setText(const std::string& text);
    void setDragMode(uint32_t mode) { mDragMode = mode; }
    // Only the first floating-point conversion of a format converts; every
    // other '%' shows as itself, so that a damaged resource cannot make the
    // formatting read arguments that are not there.
    void setFormat(const std::string& format);
    void setDragSensitivity(float s) { mDragSensitivity = s; }
    void setKeysEnabled(bool on) { mKeysEnabled = on; }
    void setClickToEdit(bool on) { mClickToEdit = on; }
    void setBlankZero(bool on) { mBlankZero = on; }
    void setInvalid(bool on);
    LookElement& look() { return mLook; }

    float value() const;
    const std::string& text() const { return mLook.text(); }
    uint32_t type() const { return mType; }
    uint32_t editState() const { return mEditState; }
    int32_t caret() const { return mCaret; }
    float minimum() const { return mMinimum; }
    float maximum() const { return mMaximum; }
    const std::string& formatText() const { return mFormat; }

private:
    void sendChange(uint32_t code, void* event, bool commit);
    bool mouseButton(const MouseButtonEvent& e);
    bool mouseMove(const MouseMoveEvent& e);
    bool valueKey(const KeyDownEvent& e);
    bool editKey(const KeyDownEvent& e);
    void beginEditing();
    void selectAll();
    void placeCaret(int32_t x);
    void commit(uint32_t code, void* event);
    void cancel();
    bool hasSelection() const { return mSelectionStart >= 0 && mSelectionStart != mSelectionEnd; }
    void clearSelection() { mSelectionStart = mSelectionEnd = -1; }
    void deleteSelection();
    void editText(const std::string& text);

    LookElement mLook;
    std::string mFormat = kDefaultFormat;
    std::string mPrintFormat = kDefaultFormat;
    std::string mSavedText;
    uint32_t mEditState = kIdle;
    int32_t mCaret = -1;
    int32_t mFirstVisible = 0;
    int32_t mSelectionStart = -1;
    int32_t mSelectionEnd = -1;
    bool mCaretShown = false;
    bool mCaretTimerRunning = false;
    bool mKeysEnabled = false;
    bool mClickToEdit = false;
    uint32_t mType = kReal;
    float mValue = 0.0f;
    float mMinimum = 0.0f;
    float mMaximum = 1.0f;
    bool mFine = false;
    int32_t mAnchorX = 0;
    int32_t mAnchorY = 0;
    float mAnchorValue = 0.0f;
    uint32_t mDragMode = kLinear;
    bool mBlankZero = false;
    float mDragSensitivity = 0.2f;
    bool mInvalid = false;
};

} // namespace vgl
