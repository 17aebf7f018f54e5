#pragma once

#include "vgl/Geometry.h"
#include "vgl/GuiEvents.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class BinaryStream;

namespace vgl {

class Form;
class FormContainer;
class FontCache;
class FontRef;
class LookElement;
class Picture;
class PictureCache;
class PictureRef;
class Region;

// True when the stream exists and is neither closed nor failed.
bool streamIsGood(const BinaryStream& stream);

// Hears what the user did with a control.
class ControlListener {
public:
    virtual ~ControlListener() = default;
    virtual bool onControlEvent(int32_t controlId, uint32_t code, void* data) = 0;
};

// The record of kRelease sent to listeners when the keyboard focus changes.
struct KeyFocusChange {
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    uint8_t hasKeyFocus = 0;
};

// The record of kValueChanged.
struct ValueChange {
    int32_t part;
    int32_t value;
};

// The base of every element a form shows: a rectangle in its form with an
// id, a layer, enabled and visible flags, dirty flags and listeners.
class Control : public GuiObject {
public:
    static constexpr uint32_t kMaxLayer = 7;
    static constexpr uint32_t kClampedLayer = 6;
    static constexpr uint32_t kDefaultLayer = 3;
    static constexpr uint32_t kAllDirty = 0xffff;
    static constexpr uint32_t kRecordVersion = 6;
    // A stored rectangle reaching beyond this is refused as damaged, so that
    // controls can add margins, gaps and offsets to their edges freely.
    static constexpr int32_t kMaxCoordinate = 1 << 20;

    Control() = default;
    ~Control() override = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    bool handleEvent(uint32_t code, void* data) override;

    virtual void setId(int32_t id) { mId = id; }
    virtual void setLayer(uint32_t layer);
    virtual void raise();
    virtual void setRect(const Rect& r);
    virtual bool isTransparent() const { return mTransparent; }
    virtual bool opaqueRegion(Region& region) const;
    virtual void setEnabled(bool on);
    virtual void setVisible(bool on);
    virtual int32_t userValue() const { return mUserValue; }
    virtual void setUserValue(int32_t value) { mUserValue = value; }
    virtual uint32_t invalidate(uint32_t mask = 0);
    virtual bool getUpdateRect(Region& region, uint32_t flags) const;
    virtual void attach(Form* owner) { mOwner = owner; }
    virtual void detach() { mOwner = nullptr; }
    virtual void formLayoutChanged() {}
    virtual void draw(Picture& picture);
    // Draws the control clipped to the region. A disabled control is drawn
    // faded over what lies below it (Chrome::kDisabledOpacity), unless it
    // shows a disabled look of its own.
    virtual bool paint(Picture& picture, const Region& region);
    // Whether the control draws its disabled state itself (a disabled frame
    // of its picture strip).
    virtual bool drawsDisabledLook() const { return false; }
    virtual void grabReleased() {}
    virtual void addListener(ControlListener* listener);
    virtual void removeListener(ControlListener* listener);
    virtual bool read(BinaryStream& in);
    virtual bool write(BinaryStream& out) const;
    virtual FormContainer* asContainer() { return nullptr; }
    virtual bool notify(uint32_t code, void* data, bool stopAtFirst);
    virtual bool notifyValueChanged(int32_t part, int32_t value);

    void takeFocus();
    void releaseFocus();
    bool hasFocus() const;
    void setKeyFocus(bool on);
    void grabKeyboard();
    void releaseKeyboard();
    void setCursor(int32_t cursorId);
    void clearCursor();
    Point pointToScreen(Point p) const;
    uint32_t takeDirtyFlags();
    void startFormTimer(int32_t key, int32_t ticks);
    void stopFormTimer(int32_t key);

    PictureCache* pictureCache() const;
    FontCache* fontCache() const;
    Picture* acquirePicture(int32_t id);
    void releasePicture(int32_t id);
    bool bindPicture(PictureRef& ref);
    bool bindFont(FontRef& ref);
    void unbindPicture(PictureRef& ref);
    void unbindFont(FontRef& ref);
    void setPictureId(PictureRef& ref, int32_t id);
    void setFontId(FontRef& ref, int32_t id);
    bool bindElement(LookElement& element);
    void unbindElement(LookElement& element);

    const std::string& kind() const { return mKind; }
    const std::string& subKind() const { return mSubKind; }
    void setKind(std::string name) { mKind = std::move(name); }
    void setSubKind(std::string name) { mSubKind = std::move(name); }
    const Rect& rect() const { return mRect; }
    int32_t id() const { return mId; }
    uint32_t layer() const { return mLayer; }
    int32_t anchor() const { return mAnchor; }
    void setAnchor(int32_t anchor) { mAnchor = anchor; }
    void setTransparent(bool on) { mTransparent = on; }
    bool acceptsKeyFocus() const { return mAcceptsKeyFocus; }
    bool hasKeyFocus() const { return mHasKeyFocus; }
    uint32_t dirtyFlags() const { return mDirtyFlags; }
    bool isEnabled() const { return mEnabled; }
    bool isVisible() const { return mVisible; }
    Form* owner() const { return mOwner; }
    size_t listenerCount() const { return mListeners.size(); }

protected:
    void setAcceptsKeyFocus(bool on) { mAcceptsKeyFocus = on; }

private:
    std::string mKind;
    std::string mSubKind;
    Rect mRect;
    int32_t mId = 0;
    uint32_t mLayer = kDefaultLayer;
    bool mTransparent = true;
    int32_t mAnchor = 0;
    bool mAcceptsKeyFocus = false;
    bool mHasKeyFocus = false;
    uint32_t mDirtyFlags = 0;
    bool mEnabled = false;
    bool mVisible = false;
    int32_t mUserValue = -1;
    Form* mOwner = nullptr;
    std::vector<ControlListener*> mListeners;
};

using ControlFactory = std::function<Control*()>;

// The process-wide registry of control kinds, searched by exact name; the
// first registration of a name wins.
void registerControlKind(const std::string& name, ControlFactory factory);
void registerControlKindBy(const char* (*nameFunction)(), ControlFactory factory);
Control* createControlByKind(const std::string& name);
void clearControlKinds();

} // namespace vgl
