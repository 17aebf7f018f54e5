/*
 * Holds a position together with the settings that decide how it is drawn, dragged, stepped and
 * reset. The position is the state; value, step index, frame and handle place are computed from it
 * on request. Most inline setters only store their argument, while the setters defined elsewhere
 * also limit the default, refit the rectangle or request a redraw. User changes go out as a Change
 * record, but setValue() and setPosition() send none.
 */
#pragma once

#include "vgl/Control.h"
#include "vgl/LookElement.h"
#include "vgl/ResourceRef.h"

#include <cstdint>

namespace vgl {

// The continuous control: a knob drawn as one frame of a strip, or a slider
// whose handle moves along a track. It holds a position from 0 to 1 that
// maps onto a value range with a number of steps.
class Selector : public Control {
public:
    static constexpr uint32_t kOldestVersion = 7;
    static constexpr uint32_t kVersion = 12;
    // Applies to setValue() and the wheel; drags compare positions exactly.
    static constexpr float kMinChange = 0.0001f;
    static constexpr float kWheelFraction = 0.1f;
    // Serves as both centre distance and scale in rotary(). With the default offsets of 2 the
    // centre is 14 pixels right of and below the corner.
    static constexpr int32_t kRotaryUnit = 16;

    enum DragMode : uint32_t { kRelative = 0, kAbsolute = 1, kRotary = 2 };
    enum ResetMode : uint32_t { kResetToZero = 0, kNoReset = 1, kResetDoubleClick = 2, kResetCtrl = 3,
                                kResetRight = 4 };

    // The record of kCommit.
    struct Change {
        uint32_t code; // kMouseButton, kMouseMove, kMouseWheel or kKeyDown
        // The event passed to send(), not a copy of it.
        void* event;
        // A position below 0 wraps here; a cast to int32_t restores the sign.
        uint32_t step;
        float value;
    };

    static const char* kindName() { return "Selector"; }
    static void registerKinds();

    Selector();

    bool handleEvent(uint32_t code, void* data) override;
    bool isTransparent() const override;
    // The disabled look is a frame of the handle picture, so without a picture there is none.
    bool drawsDisabledLook() const override { return mHasDisabledFrame && mHandle.picture(); }
    bool opaqueRegion(Region& region) const override;
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;

    float value() const;
    uint32_t stepIndex() const;
    void setValue(float v);
    void setMinimum(float v);
    void setMaximum(float v);
    void setDefaultValue(float v);
    void setResetMode(uint32_t mode) { mResetMode = mode; }
    void setHandlePicture(int32_t id);
    // Never stores 0, because key() and value() work with the reciprocal of the steps.
    void setSteps(uint32_t steps) { mSteps = steps > 0 ? steps : 1; }
    // The rectangle follows this flag and the direction only when refit() next runs, so set both
    // before the handle picture.
    void setFrameMode(bool on) { mFrameMode = on; }
    void setVertical(bool on) { mVertical = on; }
    void setKeysEnabled(bool on) { mKeysEnabled = on; }
    void setDisabledFrame(bool on) { mHasDisabledFrame = on; }
    void setDragMode(uint32_t mode) { mDragMode = mode; }
    void setSensitivity(float s) { mSensitivity = s; }
    // Scales mouse movement while Shift is held, in relative drags only.
    void setFineFactor(float f) { mFineFactor = f; }
    void setInset(uint32_t inset) { mInset = inset; }
    void setEndless(bool on) { mEndless = on; }
    void setRotaryOffset(int32_t x, int32_t y)
    {
        mRotaryOffsetX = x;
        mRotaryOffsetY = y;
    }
    // Stored as given: no clamping, no redraw and no commit.
    void setPosition(float p) { mPosition = p; }
    BackgroundElement& background() { return mBackground; }

    float position() const { return mPosition; }
    float minimum() const { return mMinimum; }
    float maximum() const { return mMaximum; }
    float defaultValue() const { return mDefaultValue; }
    uint32_t steps() const { return mSteps; }
    uint32_t dragMode() const { return mDragMode; }
    bool vertical() const { return mVertical; }
    bool frameMode() const { return mFrameMode; }
    int32_t handlePictureId() const { return mHandle.id(); }
    // The strip frame drawn now (frame mode), or the handle frame (slider).
    uint32_t currentFrame() const;
    Point handlePosition() const;

private:
    void refit();
    void send(uint32_t code, void* data);
    bool resetByMouse(const MouseButtonEvent& e);
    bool resetTarget(float& target) const;
    void startRelative(int32_t x, int32_t y);
    float relative(int32_t x, int32_t y, float factor);
    float absolute(int32_t x, int32_t y) const;
    float rotary(int32_t x, int32_t y) const;
    // Returns the new position without storing it; handleEvent() compares, stores and reports.
    // Only a relative drag changes state here, namely its anchor.
    float dragTo(int32_t x, int32_t y, float factor, bool start);
    bool key(const KeyDownEvent& e);

    BackgroundElement mBackground;
    PictureRef mHandle;
    // Normally 0..1, but setValue() and setPosition() can put it outside.
    float mPosition = 0.0f;
    float mMinimum = 0.0f;
    float mMaximum = 1.0f;
    // One step still means two places, the minimum and the maximum.
    uint32_t mSteps = 1;
    bool mFrameMode = false;
    bool mVertical = true;
    bool mKeysEnabled = false;
    bool mHasDisabledFrame = false;
    // Kept as a plain number because it comes from the stream; code that switches on it needs a
    // default case.
    uint32_t mDragMode = kRelative;
    float mSensitivity = 1.0f;
    uint32_t mInset = 8;
    int32_t mRotaryOffsetX = 2;
    int32_t mRotaryOffsetY = 2;
    bool mEndless = false;
    float mFineFactor = 0.2f;
    uint32_t mResetMode = kResetToZero;
    float mDefaultValue = 0.0f;
    // This and mAnchor have meaning only during a relative drag, which sets them at the press.
    int32_t mLastMouse = 0;
    float mAnchor = 0.0f;
};

} // namespace vgl
