#pragma once

// Form source: resources/forms/4.form
#include "DorvelUI/Forms/EditorForm.h"
#include "vgl/Cursors.h"

#include <array>
#include <cstdint>

class Zone;

namespace vgl {
class Label;
class Picture;
class Selector;
class Switch;
} // namespace vgl

namespace dorvel {

// The bottom pane of the main panel: a 61-key keyboard that shows the zones
// of the current instrument as key colours, plays notes with the mouse,
// lights the notes that arrive by MIDI, shows and sends the wheels, and
// edits zones on two strips (the zone strip above the keys, the root-key
// strip along their bottom edge).
class KeyboardForm : public EditorForm {
public:
    static constexpr int32_t kKeys = 61;
    static constexpr int32_t kPressed = 6; // added to a key's state while it sounds

    enum ControlId : int32_t {
        kPitchWheel = 3,
        kModWheel = 4,
        kHideSwitch = 66,
        kZoneStrip = 68,
        kOctaveDown = 69,
        kLatchSwitch = 70,
        kOctaveUp = 71,
        kOctaveLabel = 74,
        kOptionsSwitch = 75,
        kRootKeyStrip = 76,
    };
    enum KeyState : uint32_t {
        kNoZone = 0,
        kSamplerZone = 1,
        kSelected = 2,
        kMachineZone = 3,
        kSliceZone = 4,
        kSliceCopyZone = 5,
    };
    enum DragMode : int32_t { kIdle, kMoveZone, kLowEdge, kHighEdge, kPlaceZone, kRootKey };

    // The key switch's control id of each key index, and the reverse.
    static int32_t keyControlId(int32_t index);
    static int32_t keyIndexOfControl(int32_t controlId);

    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void bindControls() override;
    void unbindControls() override;
    bool routeMouseEvent(uint32_t code, void* data) override;
    bool draw(vgl::Picture& picture, const vgl::Region& region) override;

    void refresh();
    void refreshStrips();
    void clearSelection();
    // The incoming MIDI's displays, recorded as the panel takes them from
    // the audio client's queue; takePendingDisplay shows what they left at
    // the tick (a key that went down and up since shows up).
    void showNote(int32_t key, bool on);
    void showPitchBend(float value);
    void showModWheel(float value);
    void takePendingDisplay();
    bool playKey(int32_t key, bool on, bool ignoreLatch, bool select, bool silent);
    int32_t pressedKeyCount() const;
    void sendPitchBend();

    int32_t baseKey() const { return mBaseKey; }
    uint32_t keyState(int32_t index) const;
    int32_t dragMode() const { return mDragMode; }
    // Key geometry (form coordinates).
    int32_t keyAtX(int32_t x) const;
    int32_t keyAtPoint(int32_t x, int32_t y) const;
    int32_t markerX(int32_t index) const;

    // What the zone and root-key strips show, painted for them.
    void paintZones(vgl::Picture& picture);
    void paintRootKeys(vgl::Picture& picture);

private:
    bool bound() const { return mKeys[0] != nullptr; }
    bool isBlack(int32_t index) const;
    const vgl::Rect& keyRect(int32_t index) const;
    void updateKeyStates();
    void setKeyState(int32_t index, uint32_t state);
    void showSelection();
    int32_t midiChannel() const;
    void send(uint8_t status, uint8_t data1, uint8_t data2);
    void setOctaveText();
    bool zoneSpan(const Zone& zone, int32_t& left, int32_t& right, bool& leftClipped, bool& rightClipped) const;
    const Zone* zoneHolding(int32_t key) const;
    void moveZoneTo(const Zone& zone, int32_t low, int32_t high, int32_t root);
    // How far a zone dragged by keys moves: no further than 0 or 127.
    static int32_t zoneShift(const Zone& zone, int32_t keys);
    void copyZoneIntoNewGroup(const Zone& zone, int32_t low, int32_t high);
    void hover(uint32_t code, const vgl::MouseButtonEvent* button, int32_t x, int32_t y, int32_t modifiers);
    void runDrag(uint32_t code, const vgl::MouseButtonEvent* button, int32_t x, int32_t y, int32_t modifiers);
    void showZoneMenu(int32_t x, int32_t y);
    void setCursorId(int32_t id);

    std::array<vgl::Switch*, kKeys> mKeys{};
    vgl::Switch* mHideSwitch = nullptr;
    vgl::Switch* mOptionsSwitch = nullptr;
    vgl::Switch* mOctaveDownSwitch = nullptr;
    vgl::Switch* mOctaveUpSwitch = nullptr;
    vgl::Switch* mLatchSwitch = nullptr;
    vgl::Label* mOctaveLabel = nullptr;
    vgl::Selector* mPitchWheel = nullptr;
    vgl::Selector* mModWheel = nullptr;
    vgl::Control* mRootKeyStrip = nullptr;
    vgl::Control* mZoneStrip = nullptr;
    int32_t mRootDragKey = -1;
    int32_t mDragMode = kIdle;
    int32_t mSelectionStart = -1;
    int32_t mSelectionEnd = -1;
    int32_t mDragStartKey = 0;
    int32_t mBaseKey = 36;
    int32_t mCursorId = 1;
    vgl::CursorScope mCursor;

    // What the displays leave for the next tick: per MIDI key +1 on, -1
    // off, 0 nothing; the wheels as positions.
    std::array<int8_t, 128> mPendingNotes{};
    bool mPendingAllOff = false;
    float mPendingPitch = 0.0f;
    float mPendingMod = 0.0f;
    uint32_t mPendingFlags = 0;
};

} // namespace dorvel
