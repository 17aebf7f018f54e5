#pragma once

#include "vgl/Control.h"
#include "vgl/FormContainer.h"
#include "vgl/LookElement.h"
#include "vgl/Region.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>

class BinaryStream;

namespace vgl {

class ResourceContext;

// Why reading or loading a form resource stopped.
enum class FormResult {
    Ok,
    Truncated,          // the data end inside the header or an entry
    UnsupportedVersion, // version 0, or newer than this program writes
    UnknownKind,        // an entry names a control kind that is not registered
    BadControlRecord,   // a control refused its record (a version it does not read)
    BadStringLength,    // a text's stored length is 0xFFFFFFFF, which no text has
    MissingResource,    // no FRM resource of that id
    NoResourceContext,  // the form has no resource context to load from
};
const char* formResultText(FormResult result);

// One skinned panel: a background and controls sorted by layer, read from an
// FRM resource. It owns its controls, routes events to them and collects
// what needs repainting; its container gives it a place in a window.
class Form : public GuiObject {
public:
    static constexpr uint32_t kFormVersion = 4;
    static constexpr int32_t kDefaultWidth = 300;
    static constexpr int32_t kDefaultHeight = 200;
    static constexpr uint32_t kDefaultColour = 0xffb0b0b0;
    static constexpr uint32_t kEntryMarker = 1;

    struct Timer {
        Control* control;
        int32_t key;
        int32_t ticks;
        int32_t countdown;
    };

    Form();
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    bool handleEvent(uint32_t code, void* data) override;
    virtual bool loadFromResource(int32_t frmId);
    virtual void setSize(Point size);
    virtual void setActive(bool on);
    virtual Point getSize() const { return {mWidth, mHeight}; }
    virtual void resize(Point size) { setSize(size); }
    virtual Point getNaturalSize() const { return {mNaturalWidth, mNaturalHeight}; }
    virtual void setNaturalSize(Point size);
    virtual bool isTransparent() const { return mTransparent; }
    virtual bool opaqueRegion(Region& region) const;
    virtual void setResourceContext(ResourceContext* context) { mResourceContext = context; }
    virtual void setHost(FormContainer* host) { mHost = host; }
    virtual void bindControls();
    virtual void unbindControls();
    virtual void invalidateAll(uint32_t = 0) { mFullRedraw = true; }
    virtual void invalidateRegion(const Region& region);
    virtual void invalidateRect(const Rect& r);
    virtual bool takeUpdateRegion(Region& out);
    virtual void addControl(Control* control);
    virtual void raiseControl(Control* control);
    virtual Control* removeControl(int32_t id);
    // Takes the control out of the form without deleting it, whatever its id
    // is now; false when the form does not hold it.
    bool releaseControl(Control* control);
    virtual void deleteControl(int32_t id);
    virtual void removeAllControls();
    virtual void relayerControl(Control* control);
    virtual void controlEnabledChanged(Control* control);
    virtual void controlVisibleChanged(Control* control);
    virtual void requestKeyFocus(Control* control, bool on);
    virtual bool requestKeyGrab(Control* control, bool on);
    virtual void setCursorControl(Control* control, int32_t cursorId);
    virtual void releaseCursor();
    virtual void notifyLayoutChanged();
    virtual bool draw(Picture& picture, const Region& region);
    virtual bool read(BinaryStream& in);
    virtual bool write(BinaryStream& out) const;
    virtual Point pointToScreen(Point p) const;
    virtual Point pointToWindow(Point p) const;
    virtual Rect rectToScreen(const Rect& r) const;
    virtual Rect rectToWindow(const Rect& r) const;
    virtual Control* controlAt(int32_t x, int32_t y) const;
    virtual Control* findByUserValue(int32_t value) const;
    virtual bool routeMouseEvent(uint32_t code, void* data);
    virtual void layoutControls(Point oldSize);
    virtual void drawBackgroundPart(Picture& picture, const Rect& area, const Rect& clip);
    virtual void drawBackground(Picture& picture, const Region& region);

    Control* controlById(int32_t id) const;
    void setFocus(Control* control);
    void clearFocus();
    void checkControlState(Control* control);
    void layoutChanged();
    void addTimer(Control* control, int32_t key, int32_t ticks);
    void removeTimer(Control* control, int32_t key);
    void setResizable(bool on, Point minimum);
    void setBackgroundMode(int32_t mode);
    void setBackgroundPicture(int32_t id);
    PictureCache* pictureCache() const;
    FontCache* fontCache() const;

    bool isBound() const { return mBound; }
    bool isActive() const { return mActive; }
    bool isResizable() const { return mResizable; }
    int32_t resourceId() const { return mResourceId; }
    // How the last read or load went, and the index of the control entry it
    // stopped at (-1 when it did not stop inside the entries).
    FormResult lastReadResult() const { return mLastReadResult; }
    int32_t lastReadEntry() const { return mLastReadEntry; }
    Point minimumSize() const { return {mMinWidth, mMinHeight}; }
    const BackgroundElement& background() const { return mBackground; }
    BackgroundElement& background() { return mBackground; }
    ResourceContext* resourceContext() const { return mResourceContext; }
    FormContainer* host() const { return mHost; }
    const std::list<Control*>& controls() const { return mControls; }
    Control* focus() const { return mFocus; }
    Control* hover() const { return mHover; }
    Control* cursorControl() const { return mCursorControl; }
    const std::list<Timer>& timers() const { return mTimers; }

private:
    FormResult readControl(BinaryStream& in, bool oldLayout);
    bool readFailed(FormResult result, int32_t entry);
    void insertByLayer(Control* control);
    void forgetControl(Control* control);
    Control* takeOut(std::list<Control*>::iterator at);
    void tickTimers(void* data);

    bool mBound = false;
    int32_t mResourceId = -1;
    FormResult mLastReadResult = FormResult::Ok;
    int32_t mLastReadEntry = -1;
    int32_t mWidth = kDefaultWidth;
    int32_t mHeight = kDefaultHeight;
    int32_t mMinWidth = 0;
    int32_t mMinHeight = 0;
    int32_t mNaturalWidth = 0;
    int32_t mNaturalHeight = 0;
    BackgroundElement mBackground;
    bool mActive = false;
    bool mResizable = false;
    bool mTransparent = false;
    ResourceContext* mResourceContext = nullptr;
    FormContainer* mHost = nullptr;
    std::list<Control*> mControls;
    Control* mFocus = nullptr;
    Control* mHover = nullptr;
    Control* mHit = nullptr;
    Control* mCursorControl = nullptr;
    bool mFullRedraw = true;
    Region mDirtyRegion;
    std::list<Timer> mTimers;
};

using FormFactory = std::function<Form*()>;

// The process-wide registry of form kinds, searched by exact name.
void registerFormKind(const std::string& name, FormFactory factory);
Form* createFormByKind(const std::string& name);
void clearFormKinds();

} // namespace vgl
