/*
 * Turns mouse input on a 61-key keyboard into MIDI for the current instrument and shows that
 * instrument's zones on the keys and on two strips. Mouse events enter at routeMouseEvent, which
 * serves zone drags through hover and runDrag; control events arrive at onControlEvent, which
 * plays keys and sends wheel values. Notes and wheel values to be displayed are only recorded at
 * first, and takePendingDisplay shows them later. Both paths share mBaseKey, the MIDI key of the
 * first switch, and the key states, where a pressed key has its plain state plus kPressed.
 */
#include "DorvelUI/MainPanel/KeyboardForm.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/KeyStrips.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "vgl/GuiEvents.h"
#include "vgl/Label.h"
#include "vgl/Menu.h"
#include "vgl/Picture.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace dorvel {

namespace {

// The key switches' control ids by key index.
constexpr int32_t kKeyIds[KeyboardForm::kKeys] = {
    5,  6,  7,  8,  9,  11, 10, 12, 13, 14, 15, 16, 17, 18, 19, 22, 20, 21, 23, 24, 25,
    26, 27, 28, 29, 30, 31, 52, 32, 33, 53, 34, 54, 35, 55, 36, 37, 56, 38, 57, 39, 40,
    58, 41, 59, 42, 60, 43, 44, 61, 45, 62, 46, 47, 63, 48, 64, 49, 65, 50, 51,
};

// A key is black when its switch is lower than this.
constexpr int32_t kBlackKeyHeight = 75;
constexpr int32_t kVelocity = 100;
constexpr uint32_t kZoneColour = 0xffd0d0e0;
constexpr uint32_t kSelectedZoneColour = 0xffff0000;
constexpr int32_t kRemoveZoneCommand = 1000;
constexpr int32_t kCopyZoneCommand = 1001;
constexpr int32_t kPasteZoneCommand = 1002;
constexpr uint32_t kPendingPitch = 1;
constexpr uint32_t kPendingMod = 2;
constexpr uint32_t kPendingNotes = 4;

enum CursorIds : int32_t { kArrowCursor = 1, kSizeWestEast = 5, kSizeAll = 6, kHandCursor = 10 };

} // namespace

int32_t KeyboardForm::keyControlId(int32_t index)
{
    return index >= 0 && index < kKeys ? kKeyIds[index] : -1;
}

int32_t KeyboardForm::keyIndexOfControl(int32_t controlId)
{
    for (int32_t i = 0; i < kKeys; ++i)
        if (kKeyIds[i] == controlId)
            return i;
    return -1;
}

void KeyboardForm::bindControls()
{
    EditorForm::bindControls();
    for (int32_t i = 0; i < kKeys; ++i) {
        mKeys[size_t(i)] = bindAs<vgl::Switch>(kKeyIds[i], "KeyboardForm");
        mKeys[size_t(i)]->setPressedFrames(false);
    }
    mHideSwitch = bindAs<vgl::Switch>(kHideSwitch, "KeyboardForm");
    mOctaveDownSwitch = bindAs<vgl::Switch>(kOctaveDown, "KeyboardForm");
    mOctaveUpSwitch = bindAs<vgl::Switch>(kOctaveUp, "KeyboardForm");
    mOctaveLabel = bindAs<vgl::Label>(kOctaveLabel, "KeyboardForm");
    mPitchWheel = bindAs<vgl::Selector>(kPitchWheel, "KeyboardForm");
    mModWheel = bindAs<vgl::Selector>(kModWheel, "KeyboardForm");
    mOptionsSwitch = bindAs<vgl::Switch>(kOptionsSwitch, "KeyboardForm");
    mLatchSwitch = bindAs<vgl::Switch>(kLatchSwitch, "KeyboardForm");
    // The strips are drawn by this form over their controls' areas.
    mRootKeyStrip = controlById(kRootKeyStrip);
    mZoneStrip = controlById(kZoneStrip);
    for (vgl::Control* strip : {mRootKeyStrip, mZoneStrip})
        if (auto* keyStrip = dynamic_cast<KeyStripControl*>(strip)) {
            keyStrip->bindTo(this, engine());
            keyStrip->addListener(this);
        }
    mPitchWheel->setValue(0.0f);
    mModWheel->setMinimum(0.0f);
    mModWheel->setMaximum(1.0f);
}

// The strips give up this form and its listener while their pointers are still held; clearing
// mRootKeyStrip and mZoneStrip earlier would leave them bound to it.
void KeyboardForm::unbindControls()
{
    mKeys.fill(nullptr);
    mHideSwitch = mOptionsSwitch = mOctaveDownSwitch = mOctaveUpSwitch = mLatchSwitch = nullptr;
    mOctaveLabel = nullptr;
    mPitchWheel = mModWheel = nullptr;
    for (vgl::Control* strip : {mRootKeyStrip, mZoneStrip})
        if (auto* keyStrip = dynamic_cast<KeyStripControl*>(strip)) {
            keyStrip->unbind();
            keyStrip->removeListener(this);
        }
    mRootKeyStrip = mZoneStrip = nullptr;
    EditorForm::unbindControls();
}

// Told from the switch's height, not from the note, so a new key layout must keep black switches
// under kBlackKeyHeight. Indexes off the keyboard and unbound keys count as white.
bool KeyboardForm::isBlack(int32_t index) const
{
    return index >= 0 && index < kKeys && mKeys[size_t(index)]
           && mKeys[size_t(index)]->rect().height() < kBlackKeyHeight;
}

// Needs a bound form and an index from 0 to kKeys - 1; neither is checked.
const vgl::Rect& KeyboardForm::keyRect(int32_t index) const
{
    return mKeys[size_t(index)]->rect();
}

// Finds the key by column alone, whatever the pointer's height. A key is cut back to the part its
// black neighbours leave free: one from x 20 to 40 whose black right neighbour starts at 34
// answers to 20 to 34. Where two ranges share an edge, the lower key wins.
int32_t KeyboardForm::keyAtX(int32_t x) const
{
    if (!bound())
        return -1;
    for (int32_t i = 0; i < kKeys; ++i) {
        const int32_t start = i > 0 && isBlack(i - 1) ? keyRect(i - 1).x2 : keyRect(i).x1;
        const int32_t end = i + 1 < kKeys && isBlack(i + 1) ? keyRect(i + 1).x1 : keyRect(i).x2;
        if (x >= start && x <= end)
            return i;
    }
    return -1;
}

// Black keys lie over the white ones, so they are tried first; otherwise a click on a black key
// would find the white key beneath.
int32_t KeyboardForm::keyAtPoint(int32_t x, int32_t y) const
{
    if (!bound())
        return -1;
    for (int32_t i = 0; i < kKeys; ++i)
        if (isBlack(i) && keyRect(i).containsPoint(x, y))
            return i;
    for (int32_t i = 0; i < kKeys; ++i)
        if (keyRect(i).containsPoint(x, y))
            return i;
    return -1;
}

// Left end of the spot, m to m + 6, that hover and runDrag test for a root marker. A black key's
// marker sits around the left edge of the next key, others around the middle of their own: a key
// at x 10 that is 14 wide gives 10 + 7 - 3 = 14.
int32_t KeyboardForm::markerX(int32_t index) const
{
    if (isBlack(index) && index + 1 < kKeys)
        return keyRect(index + 1).x1 - 3;
    const vgl::Rect& r = keyRect(index);
    return r.x1 + r.width() / 2 - 3;
}

uint32_t KeyboardForm::keyState(int32_t index) const
{
    return bound() && index >= 0 && index < kKeys ? mKeys[size_t(index)]->state() : 0;
}

void KeyboardForm::setKeyState(int32_t index, uint32_t state)
{
    if (index >= 0 && index < kKeys && mKeys[size_t(index)]->state() != state)
        mKeys[size_t(index)]->setState(state);
}

int32_t KeyboardForm::pressedKeyCount() const
{
    int32_t count = 0;
    for (int32_t i = 0; i < kKeys && bound(); ++i)
        count += keyState(i) >= kPressed ? 1 : 0;
    return count;
}

void KeyboardForm::updateKeyStates()
{
    if (!bound())
        return;
    // The new states are gathered here and written to the switches at the end. Keys without a zone
    // keep 0, and later steps overwrite earlier ones: zones in index order, then start keys, then
    // the selection.
    std::array<uint32_t, kKeys> states{};
    MainPanel* panel = mainPanel();
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    if (instrument && appSettings().showKeyboardMapping) {
        for (int32_t z = 0; z < instrument->numZones; ++z) {
            const Zone* zone = instrument->zone(z);
            if (!zone || !zone->group)
                continue;
            const bool linked = eng->linkedZoneMaster(slot, z) != nullptr;
            uint32_t state = kSamplerZone;
            switch (zone->group->grain.type) {
            case kGrainToneMachine:
            case kGrainTimeMachine:
            case kGrainTimeMachine2:
                state = kMachineZone;
                break;
            case kGrainSliceMachine:
                state = kSliceZone;
                break;
            default:
                state = linked ? kSliceCopyZone : kSamplerZone;
                break;
            }
            const bool playing = !linked && eng->isZonePlaying(slot, z);
            // Zones may reach past the keys shown, and those keys are skipped. With mBaseKey 36,
            // key 40 is index 4 and key 30 is index -6.
            for (int32_t key = zone->lowKey; key <= zone->highKey; ++key) {
                const int32_t index = key - mBaseKey;
                if (index < 0 || index >= kKeys)
                    continue;
                const bool held = playing && panel && panel->isHeldKey(key);
                states[size_t(index)] = state + (held ? kPressed : 0);
            }
        }
        // Keys that start a group are marked too, over whatever a zone put there and without the
        // pressed offset.
        for (int32_t g = 0; g < instrument->numGroups; ++g) {
            const Group* group = instrument->group(g);
            if (!group || group->startCriteria[0].mode != kStartOnKey)
                continue;
            for (int32_t key = group->startCriteria[0].key_min; key <= group->startCriteria[0].key_max; ++key)
                if (key - mBaseKey >= 0 && key - mBaseKey < kKeys)
                    states[size_t(key - mBaseKey)] = kSamplerZone;
        }
    }
    // A negative start, or an end before the start, marks nothing; an end past the last key is
    // cut. Dragging a zone wholly out of view gives such a reversed range.
    if (mSelectionStart >= 0 && mSelectionStart <= mSelectionEnd)
        for (int32_t i = mSelectionStart; i <= std::min(mSelectionEnd, kKeys - 1); ++i)
            states[size_t(i)] = kSelected;
    for (int32_t i = 0; i < kKeys; ++i)
        setKeyState(i, states[size_t(i)]);
}

void KeyboardForm::setOctaveText()
{
    if (!mOctaveLabel)
        return;
    char text[16];
    // Octaves are counted from key 36: 36 / 12 - 3 gives "+0", 24 gives "-1" and 60 gives "+2".
    const int32_t n = mBaseKey / 12 - 3;
    std::snprintf(text, sizeof(text), n >= 0 ? "+%d" : "%d", int(n));
    mOctaveLabel->setText(text);
}

void KeyboardForm::refresh()
{
    if (bound() && isActive()) {
        setOctaveText();
        updateKeyStates();
        invalidateAll();
    }
    if (mLatchSwitch)
        mLatchSwitch->setState(appSettings().latchMidiMode ? 1 : 0);
}

void KeyboardForm::refreshStrips()
{
    if (!isActive())
        return;
    for (vgl::Control* strip : {mZoneStrip, mRootKeyStrip})
        if (strip)
            invalidateRect(strip->rect());
}

void KeyboardForm::clearSelection()
{
    if (mSelectionStart < 0 && mSelectionEnd < 0)
        return;
    mSelectionStart = mSelectionEnd = -1;
    updateKeyStates();
    invalidateAll();
}

void KeyboardForm::showSelection()
{
    updateKeyStates();
    invalidateAll();
}

// Channels count from 1 to 16; other values, or no instrument, fall back to 1. Callers subtract 1
// when they add the channel to a status byte.
int32_t KeyboardForm::midiChannel() const
{
    EngineEditor* eng = const_cast<KeyboardForm*>(this)->engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    const int32_t channel = instrument ? instrument->midiChannel : 1;
    return channel >= 1 && channel <= 16 ? channel : 1;
}

void KeyboardForm::send(uint8_t status, uint8_t data1, uint8_t data2)
{
    if (EngineEditor* eng = engine())
        eng->queueMidiEvent(status, data1, data2, 0);
}

// Lights or darkens the key, tells the panel whether it sounds and, unless silent, queues the
// note. With latch on, a press toggles the key and a release is swallowed while it is lit: the
// first click sends a note on and its release nothing, the second click sends a note off and so
// does its release. Returns false for an unbound form, no current slot or a key out of view.
bool KeyboardForm::playKey(int32_t key, bool on, bool ignoreLatch, bool select, bool silent)
{
    if (!bound() || currentSlot() < 0)
        return false;
    const int32_t channel = midiChannel();
    const bool latch = !ignoreLatch && appSettings().latchMidiMode;
    // Key -1 means all keys: every lit switch goes dark, whatever the latch setting, and
    // controller 123, all notes off, is sent.
    if (key == -1) {
        for (int32_t i = 0; i < kKeys; ++i)
            if (keyState(i) >= kPressed)
                setKeyState(i, keyState(i) - kPressed);
        // Every lit note stops on the instrument's own channel.
        send(uint8_t(0xb0 + channel - 1), 123, 0);
        return true;
    }
    const int32_t index = key - mBaseKey;
    if (index < 0 || index >= kKeys)
        return false;
    const bool lit = keyState(index) >= kPressed;
    bool sounding;
    if (on && latch) {
        sounding = !lit;
        setKeyState(index, lit ? keyState(index) - kPressed : keyState(index) + kPressed);
    } else if (on) {
        if (!lit)
            setKeyState(index, keyState(index) + kPressed);
        sounding = true;
    } else if (latch) {
        if (lit)
            return true;
        sounding = false;
    } else {
        if (lit)
            setKeyState(index, keyState(index) - kPressed);
        sounding = false;
    }
    MainPanel* panel = mainPanel();
    if (panel)
        panel->updateHeldKey(key, sounding);
    if (!silent) {
        const uint8_t status = uint8_t((sounding ? 0x90 : 0x80) + channel - 1);
        send(status, uint8_t(key), sounding ? kVelocity : 0);
        if (panel)
            panel->signalActivity();
    }
    if (select && sounding && panel)
        panel->selectZoneAtKey(key);
    return true;
}

// Keeps one change per key, so the last one before the tick wins: an on followed by an off leaves
// -1 and the key does not light. Key -1 drops the changes recorded before it, while later ones
// still count.
void KeyboardForm::showNote(int32_t key, bool on)
{
    if (key == -1) {
        mPendingAllOff = true;
        mPendingNotes.fill(0);
    } else if (key >= 0 && key < 128) {
        mPendingNotes[size_t(key)] = on ? 1 : -1;
    }
    mPendingFlags |= kPendingNotes;
}

void KeyboardForm::showPitchBend(float value)
{
    mPendingPitch = value;
    mPendingFlags |= kPendingPitch;
}

void KeyboardForm::showModWheel(float value)
{
    mPendingMod = value;
    mPendingFlags |= kPendingMod;
}

// Each record is cleared as it is read, so a change is shown once. The wheels follow even on an
// inactive form, but the keys need an active one.
void KeyboardForm::takePendingDisplay()
{
    const uint32_t flags = std::exchange(mPendingFlags, 0u);
    if (!flags || !bound())
        return;
    if (flags & kPendingPitch)
        mPitchWheel->setValue(mPendingPitch);
    if (flags & kPendingMod)
        mModWheel->setValue(mPendingMod);
    if (!(flags & kPendingNotes) || !isActive())
        return;
    // All-off goes first, so that notes recorded after it still light up. While latch is on, lit
    // keys stay lit.
    if (std::exchange(mPendingAllOff, false) && !appSettings().latchMidiMode)
        for (int32_t i = 0; i < kKeys; ++i)
            if (keyState(i) >= kPressed)
                setKeyState(i, keyState(i) - kPressed);
    for (int32_t key = 0; key < 128; ++key) {
        const int8_t change = std::exchange(mPendingNotes[size_t(key)], int8_t(0));
        const int32_t index = key - mBaseKey;
        if (!change || index < 0 || index >= kKeys)
            continue;
        const uint32_t state = keyState(index);
        // Checking the present state keeps kPressed from being added or taken away twice, which
        // would leave a state that no longer matches the zone.
        if (change > 0 && state < kPressed)
            setKeyState(index, state + kPressed);
        else if (change < 0 && state >= kPressed)
            setKeyState(index, state - kPressed);
    }
}

void KeyboardForm::sendPitchBend()
{
    if (!mPitchWheel || currentSlot() < 0)
        return;
    // The wheel's -1 to 1 becomes the 14-bit MIDI bend: 0 gives 8192, the centre, sent as 0 and
    // 64, low seven bits first. At 1 the product is 16384, one too many for 14 bits, hence the
    // limit of 16383.
    const int32_t v = std::min(int32_t((mPitchWheel->value() + 1.0f) * 8192.0f), 16383);
    send(uint8_t(0xe0 + midiChannel() - 1), uint8_t(v & 0x7f), uint8_t((v >> 7) & 0x7f));
    if (MainPanel* panel = mainPanel())
        panel->signalActivity();
}

bool KeyboardForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    MainPanel* panel = mainPanel();
    const int32_t index = keyIndexOfControl(controlId);
    if (index >= 0) {
        const int32_t key = mBaseKey + index;
        if (panel) {
            const Zone* zone = panel->zoneAtKey(key);
            const Instrument* instrument = panel->currentInstrument();
            panel->setContextZone(zone && instrument ? instrument->indexOfZone(zone) : -1);
        }
        // The notification's second word points at the mouse record.
        const auto* words = static_cast<void* const*>(data);
        const auto* mouse = words ? static_cast<const vgl::MouseButtonEvent*>(words[1]) : nullptr;
        // The root-key strip runs along the keys' bottom edge, and a click there belongs to a root
        // drag, so it is used up without a note.
        if (mouse && mRootKeyStrip && mRootKeyStrip->rect().containsPoint(mouse->x, mouse->y))
            return true;
        // A double click counts as a press, or the second of two fast clicks would stay silent.
        // Any other event, also one without a mouse record, acts as a release.
        const bool on = mouse && mouse->button == vgl::kButtonLeft
                        && (mouse->action == vgl::kActionPressed || mouse->action == vgl::kActionDoubleClick);
        playKey(key, on, false, true, false);
        return true;
    }
    switch (controlId) {
    case kHideSwitch:
        if (panel)
            panel->showKeyboard(false);
        return true;
    case kOptionsSwitch:
        if (panel && code == vgl::kCommit)
            panel->runKeyboardOptions();
        return true;
    case kLatchSwitch:
        appSettings().latchMidiMode = mLatchSwitch->state() == 1;
        // Leaving latch mode releases all keys, since a latched note has no mouse release still to
        // come.
        if (mLatchSwitch->state() != 1)
            playKey(-1, false, false, true, false);
        return true;
    case kOctaveDown:
    case kOctaveUp:
        if (currentSlot() < 0)
            return true;
        // The base key stays between 0 and 60; at 60 the last key is 60 + 60 = 120, still a valid
        // MIDI key.
        mBaseKey = controlId == kOctaveDown ? std::max(mBaseKey - 12, 0) : std::min(mBaseKey + 12, 60);
        refresh();
        return true;
    case kPitchWheel:
        sendPitchBend();
        return true;
    case kModWheel:
        if (currentSlot() >= 0) {
            // The fraction is cut off, so 0.5 sends 63, as controller 1, the modulation wheel.
            const int32_t v = int32_t(mModWheel->value() * 127.0f);
            send(uint8_t(0xb0 + midiChannel() - 1), 1, uint8_t(v & 0x7f));
            if (panel)
                panel->signalActivity();
        }
        return true;
    default:
        return false;
    }
}

// --- The zone and root-key strips ---

const Zone* KeyboardForm::zoneHolding(int32_t key) const
{
    const MainPanel* panel = mainPanel();
    return panel ? panel->zoneAtKey(key) : nullptr;
}

// Finds both ends of the zone's bar in form coordinates. An end beside a black key outside the
// zone stops at that key's edge. With mBaseKey 36, a zone from 30 to 40 gives low -6 and high 4,
// so it is clipped on the left and starts at the first key's edge. Returns false, with the outputs
// untouched, when the zone is out of view.
bool KeyboardForm::zoneSpan(const Zone& zone, int32_t& left, int32_t& right, bool& leftClipped,
                            bool& rightClipped) const
{
    const int32_t low = zone.lowKey - mBaseKey;
    const int32_t high = zone.highKey - mBaseKey;
    if (high < 0 || low >= kKeys)
        return false;
    leftClipped = low < 0;
    rightClipped = high >= kKeys;
    if (leftClipped)
        left = keyRect(0).x1;
    else if (low > 0 && isBlack(low - 1))
        left = keyRect(low - 1).x2;
    else
        left = keyRect(low).x1 + (isBlack(low) ? 2 : 0);
    if (rightClipped) {
        right = keyRect(kKeys - 1).x2;
    } else if (high + 1 < kKeys && isBlack(high + 1)) {
        right = keyRect(high + 1).x1;
    } else {
        // Inside the key, also the last one, whose right edge is the form's.
        right = keyRect(high).x2 - 2;
    }
    return true;
}

void KeyboardForm::paintZones(vgl::Picture& picture)
{
    const MainPanel* panel = mainPanel();
    const Instrument* instrument = panel ? panel->currentInstrument() : nullptr;
    if (!instrument || !mZoneStrip)
        return;
    const int32_t y = mZoneStrip->rect().y1 + 3;
    for (int32_t z = 0; z < instrument->numZones; ++z) {
        const Zone* zone = instrument->zone(z);
        int32_t left = 0, right = 0;
        bool leftClipped = false, rightClipped = false;
        if (!zone || !zoneSpan(*zone, left, right, leftClipped, rightClipped))
            continue;
        const uint32_t colour = zone->group && zone->group->selectedForEdit ? kSelectedZoneColour : kZoneColour;
        picture.drawLine(left, y, right, y, colour);
        if (!leftClipped)
            picture.drawLine(left, y, left, y + 4, colour);
        if (!rightClipped)
            picture.drawLine(right, y, right, y + 4, colour);
    }
}

void KeyboardForm::paintRootKeys(vgl::Picture& picture)
{
    const MainPanel* panel = mainPanel();
    const Instrument* instrument = panel ? panel->currentInstrument() : nullptr;
    if (!instrument || !mRootKeyStrip)
        return;
    const vgl::Rect& strip = mRootKeyStrip->rect();
    const int32_t c = strip.y1 + strip.height() / 2 - 2;
    const int32_t d = c + 3;
    for (int32_t z = 0; z < instrument->numZones; ++z) {
        const Zone* zone = instrument->zone(z);
        const int32_t index = zone ? zone->rootKey - mBaseKey : -1;
        if (index < 0 || index >= kKeys)
            continue;
        const int32_t m = markerX(index);
        picture.drawLine(m - 1, d, m + 2, c, kZoneColour);
        picture.drawLine(m + 2, c, m + 6, d, kZoneColour);
        picture.drawLine(m - 1, d, m + 6, d, kZoneColour);
    }
}

bool KeyboardForm::draw(vgl::Picture& picture, const vgl::Region& region)
{
    // The strips paint the zones and root keys through this form.
    return EditorForm::draw(picture, region);
}

// Expects a zone that lies within 0 to 127, as std::clamp needs its limits in order. A zone from
// 36 to 47 dragged up by 100 keys is held to 127 - 47 = 80 and ends at 116 to 127.
int32_t KeyboardForm::zoneShift(const Zone& zone, int32_t keys)
{
    // A zone moved as a whole keeps its width and stops at either end.
    return std::clamp(keys, -int32_t(zone.lowKey), 127 - int32_t(zone.highKey));
}

// A zone dragged on the strips: the editing side keeps the keys inside
// 0..127 and writes them under the edit lock when the render lets go.
void KeyboardForm::moveZoneTo(const Zone& zone, int32_t low, int32_t high, int32_t root)
{
    EngineEditor* eng = engine();
    const MainPanel* panel = mainPanel();
    const Instrument* instrument = panel ? panel->currentInstrument() : nullptr;
    if (eng && instrument)
        eng->moveZoneKeys(currentSlot(), instrument->indexOfZone(&zone), low, high, root);
}

void KeyboardForm::copyZoneIntoNewGroup(const Zone& zone, int32_t low, int32_t high)
{
    EngineEditor* eng = engine();
    MainPanel* panel = mainPanel();
    const Instrument* instrument = panel ? panel->currentInstrument() : nullptr;
    if (!eng || !instrument || !zone.sample)
        return;
    const int32_t slot = currentSlot();
    // The lock lives to the end of the function, so the new zone is made, looked up and selected
    // under it; if it cannot be had, nothing is changed.
    const FormEditLock lock = lockEngine();
    if (!lock)
        return;
    const int32_t created = eng->copyZoneIntoNewGroup(slot, instrument->indexOfZone(&zone), currentGroup(), low, high);
    if (const Zone* copy = created >= 0 ? instrument->zone(created) : nullptr) {
        panel->setCurrentZone(slot, copy, true);
        panel->setCurrentGroup(copy->groupIdx);
        panel->applyGroupSelection(0);
    }
}

void KeyboardForm::setCursorId(int32_t id)
{
    mCursorId = id;
    mCursor.set(id);
}

// Runs while no drag is active: picks the cursor for what lies under the pointer and, on a left
// press, arms the drag that runDrag carries on from the next event. Root markers are tested before
// the zone strip.
void KeyboardForm::hover(uint32_t code, const vgl::MouseButtonEvent* button, int32_t x, int32_t y,
                         int32_t modifiers)
{
    const bool press = button && button->button == vgl::kButtonLeft
                       && (button->action == vgl::kActionPressed || button->action == vgl::kActionDoubleClick);
    const int32_t index = keyAtX(x);
    const Zone* zone = index >= 0 ? zoneHolding(mBaseKey + index) : nullptr;
    if (mRootKeyStrip && mRootKeyStrip->rect().containsPoint(x, y) && index >= 0) {
        for (int32_t k = 0; k < kKeys; ++k) {
            const int32_t m = markerX(k);
            const Zone* owner = zoneHolding(mBaseKey + k);
            if (x >= m && x <= m + 6 && owner && owner->rootKey == mBaseKey + k) {
                setCursorId(kSizeWestEast);
                if (press) {
                    mRootDragKey = k;
                    mDragMode = kRootKey;
                }
                return;
            }
        }
    }
    if (zone && mZoneStrip && mZoneStrip->rect().containsPoint(x, y)) {
        int32_t left = 0, right = 0;
        bool leftClipped = false, rightClipped = false;
        zoneSpan(*zone, left, right, leftClipped, rightClipped);
        int32_t mode = kMoveZone;
        // An edge needs the pointer near the bar's end and on the zone's own end key, so an end
        // that is out of view cannot be grabbed. On a very narrow bar the low edge wins.
        if (x - left <= 3 && mBaseKey + index == zone->lowKey) {
            setCursorId(kSizeWestEast);
            mode = kLowEdge;
        } else if (right - x <= 3 && mBaseKey + index == zone->highKey) {
            setCursorId(kSizeWestEast);
            mode = kHighEdge;
        } else {
            const bool shift = modifiers & vgl::kModShift;
            setCursorId(shift ? kHandCursor : kSizeAll);
            mode = shift ? kPlaceZone : kMoveZone;
        }
        if (press) {
            mDragMode = mode;
            mDragStartKey = index;
            mSelectionStart = zone->lowKey - mBaseKey;
            mSelectionEnd = zone->highKey - mBaseKey;
            showSelection();
        }
        return;
    }
    (void)code;
    setCursorId(kArrowCursor);
}

// Follows the drag that hover armed. Mouse moves only change the marked keys, and the zone is
// written on release; a root-key drag is the exception and writes as it goes. For the other drags
// the zone is looked up again at every event, through the key where the drag began.
void KeyboardForm::runDrag(uint32_t code, const vgl::MouseButtonEvent* button, int32_t x, int32_t y,
                           int32_t modifiers)
{
    const bool release = button && button->button == vgl::kButtonLeft && button->action == vgl::kActionReleased;
    const int32_t k = keyAtX(x);
    const Zone* zone = zoneHolding(mBaseKey + mDragStartKey);
    switch (mDragMode) {
    case kMoveZone: {
        if (release) {
            mDragMode = kIdle;
            if (zone && mSelectionStart >= 0) {
                if (modifiers & vgl::kModCtrl) {
                    copyZoneIntoNewGroup(*zone, mBaseKey + mSelectionStart, mBaseKey + mSelectionEnd);
                } else if (k >= 0) {
                    // Worked out from the zone's own keys, since the marked range is cut to the
                    // visible ones. A zone from 40 to 45 grabbed at index 5 and dropped at index 8
                    // gets a d of 3: it becomes 43 to 48, and its root moves by 3 too.
                    const int32_t d = zoneShift(*zone, k - mDragStartKey);
                    moveZoneTo(*zone, zone->lowKey + d, zone->highKey + d, zone->rootKey + d);
                }
            }
            clearSelection();
            updateKeyStates();
            break;
        }
        setCursorId(kSizeAll);
        if (k < 0 || !zone)
            break;
        const int32_t d = zoneShift(*zone, k - mDragStartKey);
        mSelectionStart = std::max(zone->lowKey + d - mBaseKey, 0);
        mSelectionEnd = std::min(zone->highKey + d - mBaseKey, kKeys - 1);
        showSelection();
        break;
    }
    case kLowEdge:
    case kHighEdge: {
        if (release) {
            mDragMode = kIdle;
            if (zone && mSelectionStart >= 0)
                moveZoneTo(*zone, mBaseKey + mSelectionStart, mBaseKey + mSelectionEnd, zone->rootKey);
            clearSelection();
            updateKeyStates();
            break;
        }
        setCursorId(kSizeWestEast);
        if (k < 0 || !zone)
            break;
        // The edge was grabbed on the zone's end key, so the sum comes out as the key under the
        // pointer. The opposite end is the limit: a zone can shrink to one key but not turn over.
        if (mDragMode == kLowEdge) {
            mSelectionEnd = zone->highKey - mBaseKey;
            mSelectionStart = std::min(k - mDragStartKey + zone->lowKey - mBaseKey, mSelectionEnd);
        } else {
            mSelectionStart = zone->lowKey - mBaseKey;
            mSelectionEnd = std::max(k - mDragStartKey + zone->highKey - mBaseKey, mSelectionStart);
        }
        mSelectionStart = std::max(mSelectionStart, 0);
        showSelection();
        break;
    }
    case kPlaceZone: {
        if (release) {
            mDragMode = kIdle;
            if (zone && mSelectionStart >= 0) {
                // Placing keeps the root at its distance from the low key: a zone from 36 with
                // root 40, placed at 60, gets root 64.
                if (modifiers & vgl::kModCtrl)
                    copyZoneIntoNewGroup(*zone, mBaseKey + mSelectionStart, mBaseKey + mSelectionEnd);
                else
                    moveZoneTo(*zone, mBaseKey + mSelectionStart, mBaseKey + mSelectionEnd,
                               mBaseKey + mSelectionStart + (zone->rootKey - zone->lowKey));
            }
            clearSelection();
            break;
        }
        const int32_t index = keyAtPoint(x, y);
        if (index < 0)
            break;
        const vgl::Rect& white = keyRect(isBlack(0) ? 1 : 0);
        // The pointer's height sets the zone's width, with h running from 0 at the bottom of a
        // white key to 100 at its top. The lower half gives 1 to 11 keys, as 22 * 50 / 100 is 11;
        // above it each step adds one key, from 51 - 39 = 12 up to 100 - 39 = 61, the whole
        // keyboard.
        const int32_t h = 100 - 100 * (y - white.y1) / std::max(int32_t(white.height()), 1);
        const int32_t width = std::max(h <= 50 ? 22 * h / 100 : h - 39, 1);
        mSelectionStart = index;
        mSelectionEnd = index + width - 1;
        showSelection();
        break;
    }
    case kRootKey: {
        if (release) {
            mDragMode = kIdle;
            break;
        }
        setCursorId(kSizeWestEast);
        int32_t under = -1;
        for (int32_t i = 0; i < kKeys && under < 0; ++i)
            if (x >= markerX(i) && x <= markerX(i) + 6)
                under = i;
        if (under < 0 || mRootDragKey < 0)
            break;
        const Zone* target = zoneHolding(mBaseKey + under);
        const Zone* dragged = zoneHolding(mBaseKey + mRootDragKey);
        // Both keys must find the same zone, so the root stays among that zone's keys. The drag
        // key then follows the root, so that the next step looks the zone up from its new place.
        if (target && target == dragged) {
            moveZoneTo(*target, target->lowKey, target->highKey, mBaseKey + under);
            mRootDragKey = under;
        }
        break;
    }
    default:
        break;
    }
    (void)code;
}

// Opened when the right button is released, after its press has asked the panel to select the zone
// at that key; the menu works on the current zone.
void KeyboardForm::showZoneMenu(int32_t x, int32_t y)
{
    MainPanel* panel = mainPanel();
    if (!panel || currentSlot() < 0 || keyAtPoint(x, y) < 0)
        return;
    vgl::PopupMenu popup;
    if (currentZone() >= 0) {
        popup.menu().insertItem(-1, "Remove Zone", kRemoveZoneCommand, 0, 0);
        popup.menu().insertItem(-1, "Copy Zone", kCopyZoneCommand, 0, 0);
    }
    popup.menu().insertItem(-1, "Paste Zone", kPasteZoneCommand, 0, 0);
    const vgl::Point at = pointToWindow({x, y});
    const int32_t chosen = popup.track(this, panel->window(), false, &at);
    if (chosen == kRemoveZoneCommand) {
        panel->setContextZone(currentZone());
        panel->removeContextZone();
    }
}

bool KeyboardForm::routeMouseEvent(uint32_t code, void* data)
{
    if (!bound() || !data)
        return EditorForm::routeMouseEvent(code, data);
    const vgl::MouseButtonEvent* button =
        code == vgl::kMouseButton ? static_cast<const vgl::MouseButtonEvent*>(data) : nullptr;
    int32_t x = 0, y = 0, modifiers = 0;
    if (button) {
        x = button->x;
        y = button->y;
        modifiers = button->modifiers;
    } else if (code == vgl::kMouseMove) {
        const auto* move = static_cast<const vgl::MouseMoveEvent*>(data);
        x = move->x;
        y = move->y;
        modifiers = move->modifiers;
    } else {
        return EditorForm::routeMouseEvent(code, data);
    }
    // The pitch wheel springs back wherever the left button is released, on the wheel or not. The
    // centre is sent as well, or the bend would go on sounding.
    if (button && button->button == vgl::kButtonLeft && button->action == vgl::kActionReleased && mPitchWheel
        && mPitchWheel->value() != 0.0f) {
        mPitchWheel->setValue(0.0f);
        sendPitchBend();
    }
    if (button && button->button == vgl::kButtonRight) {
        if (button->action == vgl::kActionReleased) {
            showZoneMenu(x, y);
        } else if (const int32_t index = keyAtX(x); index >= 0) {
            if (MainPanel* panel = mainPanel()) {
                panel->selectZoneAtKey(mBaseKey + index);
                panel->refresh(kRefreshAll);
            }
        }
        return true;
    }
    // A running drag is served before hover, so the release that ends it also sets the cursor
    // afresh. Hover arms a drag only on a press, so that release cannot start a new one.
    if (mDragMode != kIdle)
        runDrag(code, button, x, y, modifiers);
    if (mDragMode == kIdle)
        hover(code, button, x, y, modifiers);
    refreshStrips();
    // While a zone drag is on, button events stop here, so the press that starts it plays no key.
    // A root drag's press goes on, as onControlEvent ignores key clicks inside the root-key strip.
    if (mDragMode != kIdle && mDragMode != kRootKey && button)
        return true;
    return EditorForm::routeMouseEvent(code, data);
}

} // namespace dorvel
