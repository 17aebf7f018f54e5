/*
 * Builds the main window's nine panes and holds the editing context they share: the slot, the
 * group and the key the selection stands on. createForms hands the engine to each form and so
 * expects it to be set already; selectSlot then settles which zone and group are edited and
 * refreshes the panes. Notes and wheel moves are left with the keyboard form and shown at the
 * timer tick, while edits go to the engine and its parameters. mForms owns the forms; the typed
 * form pointers are borrowed from it, and destroyForms clears them.
 */
#include "DorvelUI/MainPanel/MainPanel.h"

#include "DorvelUI/Dialogs/AboutDialog.h"
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/Effects/EffectsForm.h"
#include "DorvelUI/MainPanel/KeyboardForm.h"
#include "DorvelUI/Dialogs/KeyboardOptionsDialog.h"
#include "DorvelUI/Shell/MessageBoxRequest.h"
#include "DorvelUI/Modulation/ModulationForm.h"
#include "DorvelUI/Modulation/ModulationHeadForm.h"
#include "DorvelUI/Dialogs/OptionsDialog.h"
#include "DorvelUI/MainPanel/PaneBars.h"
#include "DorvelUI/Source/SourceForm.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Import/SaveOptions.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/BinaryStream.h"
#include "gp/DirectoryScanner.h"
#include "gp/FileSelector.h"
#include "gp/LocationPath.h"
#include "gp/SettingsStore.h"
#include "platform/Simd.h"
#include "vgl/GuiEvents.h"
#include "vgl/ResourceCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace dorvel {

namespace {

// One row of kPanes, whose index is the pane role: createForms passes row i to loadPane for role
// i. The rows must therefore keep the order of the roles, or a form would be loaded from another
// pane's resource.
struct PaneSpec {
    int32_t frmId;
    bool shown;
};

// Form resources of the nine panes, in their stacking order.
constexpr PaneSpec kPanes[MainPanel::kPaneCount] = {
    {3, true}, {2, true}, {1, true}, {21, false}, {18, true}, {20, true}, {19, false}, {4, true}, {7, false},
};

// Parameter ids of the three insert effects' places.
constexpr int32_t kPlaceParameters[3] = {ParameterId::filter_order, ParameterId::lowfi_order, ParameterId::dist_order};

// The fallback goes in both as the start value and as the default of the read, so without a
// settings store the caller gets its own value back.
bool readFlag(const char* name, bool fallback)
{
    SettingsStore* store = globalSettingsStore;
    int32_t value = fallback ? 1 : 0;
    if (store)
        store->readBool(name, value, value, SettingsScope::UserThenMachine);
    return value != 0;
}

// Without a settings store the flag is dropped silently; the next readFlag then gives its
// fallback.
void writeFlag(const char* name, bool on)
{
    if (SettingsStore* store = globalSettingsStore)
        store->writeBool(name, on ? 1 : 0, 0);
}

} // namespace

MainPanel::MainPanel() = default;

// The engine lets go of its editor first, because destroyForms sets mEngine to null and it could
// not be told afterwards.
MainPanel::~MainPanel()
{
    if (mEngine)
        mEngine->detachEditor();
    destroyForms();
    mHeldKeys.clear();
}

// Creates the form of each role, loads it as a pane and then makes the first selection.
// mFormsCreated has to be set before selectSlot, since refresh returns at once while it is false.
void MainPanel::createForms()
{
    for (int32_t role = 0; role < kPaneCount; ++role) {
        std::unique_ptr<EditorForm> form;
        if (role == kSourcePane)
            form = std::make_unique<SourceForm>();
        else if (role == kKeyboardPane)
            form = std::make_unique<KeyboardForm>();
        else if (role == kEfxHeadPane)
            form = std::make_unique<EfxHeadForm>();
        else if (role == kEffectsPane)
            form = std::make_unique<EffectsForm>();
        else if (role == kModulationPane)
            form = std::make_unique<ModulationForm>();
        else if (role == kModulationHeadPane)
            form = std::make_unique<ModulationHeadForm>();
        else if (role == kModulationPlaceholderPane)
            form = std::make_unique<ModulationPlaceholderForm>();
        else if (role == kEffectsPlaceholderPane)
            form = std::make_unique<EffectsPlaceholderForm>();
        else if (role == kKeyboardBarPane)
            form = std::make_unique<KeyboardBarForm>();
        else
            form = std::make_unique<PlaceholderForm>();
        // The form has its engine before its pane is loaded, so code that runs during the load can
        // already reach it.
        form->setEngine(mEngine);
        loadPane(form.get(), kPanes[role].frmId, kPanes[role].shown);
        mForms[size_t(role)] = std::move(form);
    }
    // These casts hold because the loop above made exactly these types for these roles; change
    // both together.
    mSourceForm = static_cast<SourceForm*>(mForms[kSourcePane].get());
    mKeyboardForm = static_cast<KeyboardForm*>(mForms[kKeyboardPane].get());
    mEfxHeadForm = static_cast<EfxHeadForm*>(mForms[kEfxHeadPane].get());
    mEffectsForm = static_cast<EffectsForm*>(mForms[kEffectsPane].get());
    mEffectsForm->loadPresetLists();
    mSourceForm->createSourcePanels();
    mSourceForm->attachToPanel();
    mFormsCreated = true;
    // Read before the first refresh, which ends in applyShowFlags and swaps the panes to match.
    // The present members serve as fallbacks, so a flag that was never stored keeps its value.
    if (kEditionConfig.hostKind == 1) {
        mShowBrowser = readFlag("ShowTheBrowser", mShowBrowser);
        mShowKeyboard = readFlag("ShowKeyboard", mShowKeyboard);
        mShowEffects = readFlag("ShowEffects", mShowEffects);
        mShowModulation = readFlag("ShowModulation", mShowModulation);
    }
    // The panel's forms add groups without cloning, whatever was stored.
    appSettings().cloneNewGroup = false;
    selectSlot(0);
    // selectSlot returns without a refresh when slot 0 has no instrument; this call makes sure the
    // panes and their show flags are brought up to date in that case too.
    refresh(kRefreshAll);
}

// Can be called twice: the second call finds mFormsCreated false and leaves. The flags are written
// first, then the panes leave the window before their forms are deleted.
void MainPanel::destroyForms()
{
    if (!mFormsCreated)
        return;
    if (kEditionConfig.hostKind == 1) {
        writeFlag("ShowKeyboard", mShowKeyboard);
        writeFlag("ShowEffects", mShowEffects);
        writeFlag("ShowModulation", mShowModulation);
        writeFlag("ShowTheBrowser", mShowBrowser);
    }
    removeAllPanes();
    // The borrowed pointers go before the forms they point to, so anything called back while a
    // form is destroyed meets null and not a dead object.
    mSourceForm = nullptr;
    mKeyboardForm = nullptr;
    mEffectsForm = nullptr;
    mEfxHeadForm = nullptr;
    for (auto& form : mForms)
        form.reset();
    mEngine = nullptr;
    mFormsCreated = false;
}

void MainPanel::refreshSourceForm()
{
    if (mSourceForm)
        mSourceForm->markForRefresh();
}

// The argument is one request compared as a whole, not a set of bits to combine. The three
// switches run one after another because a request can concern several panes: kRefreshMasterFilter
// reaches the effects form and the head form, kRefreshEffect1 just the effects form, and
// kRefreshAll goes through all three.
void MainPanel::refresh(int32_t flags)
{
    if (!mFormsCreated)
        return;
    switch (flags) {
    case kRefreshEffect1:
    case kRefreshEffect2:
    case kRefreshEffect3:
    case kRefreshEffect4:
    case kRefreshAll:
    case kRefreshMasterFilter:
    case kRefreshSelection:
        mEffectsForm->refreshPart(flags);
        break;
    default:
        break;
    }
    switch (flags) {
    case kRefreshAll:
    case kRefreshMasterFilter:
    case kRefreshSelection:
    case kRefreshStrip1:
    case kRefreshStrip2:
    case kRefreshStrip3:
    case kRefreshStrip4:
        mEfxHeadForm->refreshPart(flags);
        break;
    default:
        break;
    }
    switch (flags) {
    case kRefreshAll:
        mSourceForm->refresh(kRefreshAll);
        refreshModulationPanes();
        mKeyboardForm->refresh();
        static_cast<KeyboardBarForm*>(mForms[kKeyboardBarPane].get())->refresh();
        for (PaneRole role : {kEfxHeadPane, kEffectsPane})
            mForms[role]->invalidateAll();
        mKeyboardForm->refresh();
        // Comes last so that the panes are swapped after their contents were refreshed; it also
        // brings flags read by loadGuiState onto the screen.
        applyShowFlags();
        break;
    case kRefreshKeyboard:
        mKeyboardForm->refresh();
        break;
    case kRefreshSelection:
        mSourceForm->refresh(kRefreshSelection);
        refreshModulationPanes();
        for (PaneRole role : {kEfxHeadPane, kEffectsPane})
            mForms[role]->invalidateAll();
        // A new selection leaves the key layout alone, so the strips are enough here and the full
        // keyboard refresh is spared.
        mKeyboardForm->refreshStrips();
        break;
    case kRefreshKeyboardAndSource:
        mSourceForm->refresh(kRefreshKeyboardAndSource);
        mKeyboardForm->refresh();
        break;
    case kRefreshSampleEditor:
        mSourceForm->refresh(kRefreshSampleEditor);
        break;
    default:
        break;
    }
}

// Exchanges an editor pane with the placeholder that stands in for it. Testing isActive first
// makes repeated calls harmless: asking for an editor that is already up does nothing, so
// applyShowFlags can run on each full refresh. Before the forms exist both pointers are null and
// the call ends.
void MainPanel::swapPanes(bool on, PaneRole shown, PaneRole placeholder)
{
    vgl::Form* editor = mForms[shown].get();
    vgl::Form* bar = mForms[placeholder].get();
    if (!editor || !bar)
        return;
    if (on && !editor->isActive()) {
        switchPanes(bar, editor);
        editor->invalidateAll();
    } else if (!on && !bar->isActive()) {
        switchPanes(editor, bar);
    }
}

// dynamic_cast turns a null entry into null, so this does nothing for a pane that has not been
// created.
void MainPanel::refreshModulationPanes()
{
    if (auto* editor = dynamic_cast<ModulationForm*>(mForms[kModulationPane].get()))
        editor->refresh();
    if (auto* head = dynamic_cast<ModulationHeadForm*>(mForms[kModulationHeadPane].get()))
        head->refresh();
}

// The flag is kept even when no pane could be swapped, so a choice made before createForms is
// applied by its first full refresh, unless a stored setting replaces it.
void MainPanel::showModulation(bool on)
{
    swapPanes(on, kModulationPane, kModulationPlaceholderPane);
    mShowModulation = on;
    if (mFormsCreated)
        refreshModulationPanes();
}

// The keyboard bar is refreshed whichever way the switch goes, and after mShowKeyboard has its new
// value.
void MainPanel::showKeyboard(bool on)
{
    swapPanes(on, kKeyboardPane, kKeyboardBarPane);
    if (on && mKeyboardForm)
        mKeyboardForm->refresh();
    mShowKeyboard = on;
    if (auto* bar = dynamic_cast<KeyboardBarForm*>(mForms[kKeyboardBarPane].get()))
        bar->refresh();
}

void MainPanel::showEffects(bool on)
{
    swapPanes(on, kEffectsPane, kEffectsPlaceholderPane);
    if (on && mEffectsForm)
        mEffectsForm->refresh();
    mShowEffects = on;
}

void MainPanel::applyShowFlags()
{
    showModulation(mShowModulation);
    showKeyboard(mShowKeyboard);
    showEffects(mShowEffects);
}

void MainPanel::notifyOptionsChanged()
{
    for (PaneRole role : {kSourcePane, kModulationPane, kEffectsPane})
        if (auto* form = static_cast<EditorForm*>(mForms[role].get()))
            form->onOptionsChanged();
}

void MainPanel::arrangePanes(vgl::Form* from)
{
    if (kEditionFlag)
        FormWindow::arrangePanes(from);
}

bool MainPanel::handleEvent(uint32_t code, void* data)
{
    // The source form learns the button state before the base class dispatches the event, so
    // handlers called from there see the new state. Every action other than a release counts as
    // down.
    if (code == vgl::kMouseButton && mSourceForm && data)
        mSourceForm->setMouseDown(static_cast<vgl::MouseButtonEvent*>(data)->action != vgl::kActionReleased);
    return FormWindow::handleEvent(code, data);
}

// --- The editing context ---

const Instrument* MainPanel::currentInstrument() const
{
    // A slot of 0 or more from currentSlot implies an engine, which is why mEngine is used here
    // without a test of its own.
    const int32_t slot = currentSlot();
    return slot < 0 ? nullptr : mEngine->instrument(slot);
}

// The slot if it can be edited now: an engine, a slot in range and an instrument loaded in it.
// Otherwise -1, which callers take as nothing to edit.
int32_t MainPanel::currentSlot() const
{
    if (!mEngine || mSlot < 0 || mSlot >= kEditableSlots || !mEngine->instrument(mSlot))
        return -1;
    return mSlot;
}

// Unlike currentSlot this does not ask for a loaded instrument, so it still names the slot after
// its instrument has gone.
int32_t MainPanel::selectedSlot() const
{
    return mEngine && mSlot >= 0 && mSlot < kEditableSlots ? mSlot : -1;
}

// mGroup keeps its value while no instrument is there; it is merely hidden behind -1.
int32_t MainPanel::currentGroup() const
{
    return currentSlot() < 0 ? -1 : mGroup;
}

// The engine hears of a group just when it changes. Code that needs the engine told again for the
// same group has to call it directly.
void MainPanel::setCurrentGroup(int32_t group)
{
    if (!currentInstrument() || group == mGroup)
        return;
    mGroup = group;
    mEngine->setActiveGroup(mSlot, group);
}

// The index lives in the instrument, not in the panel, so a change made by the engine is seen here
// at once.
int32_t MainPanel::currentZone() const
{
    const Instrument* instrument = currentInstrument();
    return instrument ? instrument->currentZoneIdx : -1;
}

// Null clears the current zone whatever the settings say. A real zone is taken when keyFollow is
// on or the caller forces it; otherwise the call leaves the current zone as it was.
void MainPanel::setCurrentZone(int32_t slot, const Zone* zone, bool force)
{
    const Instrument* instrument = mEngine ? mEngine->instrument(slot) : nullptr;
    if (!instrument)
        return;
    if (!zone)
        mEngine->setCurrentZone(slot, -1);
    else if (appSettings().keyFollow || force)
        mEngine->setCurrentZone(slot, instrument->indexOfZone(zone));
}

// Makes a slot the edited one, or sets mSlot to -1 if there is nothing in it. A zone index that no
// longer fits is repaired before it is used.
void MainPanel::selectSlot(int32_t slot)
{
    if (!mEngine || slot < 0 || slot >= kEditableSlots || !mEngine->instrument(slot)) {
        mSlot = -1;
        return;
    }
    mSlot = slot;
    const Instrument& instrument = *mEngine->instrument(slot);
    // With 3 zones an index of 5 or -1 becomes 0; with no zones it becomes -1. The reference is to
    // the engine's own instrument, so the test below reads the index after this repair.
    if (instrument.currentZoneIdx < 0 || instrument.currentZoneIdx >= instrument.numZones)
        mEngine->setCurrentZone(slot, instrument.numZones > 0 ? 0 : -1);
    if (instrument.currentZoneIdx >= 0) {
        // Reached with no usable zone: a group left over from another instrument that this one
        // does not have falls back to group 0. With a zone, selectZone sets the group instead.
        selectZone(instrument.currentZoneIdx);
    } else if (mGroup < 0 || mGroup >= instrument.numGroups) {
        setCurrentGroup(0);
        mEngine->setEditGroup(slot, mGroup);
        if (mSourceForm)
            mSourceForm->applyGroupSelection(false);
    }
    mInactive = false;
    refresh(kRefreshAll);
}

// True for a zone that has no source zone itself and whose group plays in slice machine mode.
// applySliceRule relies on this check, as it uses the zone and its group without testing them.
bool MainPanel::isSliceSourceZone(int32_t slot, int32_t zone) const
{
    const Instrument* instrument = mEngine ? mEngine->instrument(slot) : nullptr;
    const Zone* z = instrument ? instrument->zone(zone) : nullptr;
    return z && z->sourceZoneIdx < 0 && z->group && z->group->grain.type == kGrainSliceMachine;
}

// Chooses the groups to edit for a slice source zone, starting from none. Linked zones already
// selected win; failing that, all linked zones are selected; failing that, the source's own group
// is taken. chosen ends as the last match by index. With source 0 and linked zones 1 to 4, of
// which 2 and 3 are selected, the groups of 2 and 3 are edited and chosen is 3. With none selected
// it is all four, and chosen is 4.
void MainPanel::applySliceRule(const Instrument& instrument, int32_t source, int32_t& chosen)
{
    const Zone* master = instrument.zone(source);
    // The master is excluded explicitly, so that it is not counted as one of its own slices even
    // if the engine names it as its own master.
    auto isLinked = [&](const Zone& z) {
        return mEngine->linkedZoneMaster(mSlot, instrument.indexOfZone(&z)) == master && &z != master;
    };
    for (int32_t i = 0; i < instrument.numZones; ++i)
        if (const Zone* z = instrument.zone(i); z && z->group)
            mEngine->setGroupSelectedForEdit(mSlot, z->groupIdx, false);
    bool anyFlagged = false;
    for (int32_t i = 0; i < instrument.numZones; ++i) {
        const Zone* z = instrument.zone(i);
        if (z && z->group && isLinked(*z) && z->selected) {
            mEngine->setGroupSelectedForEdit(mSlot, z->groupIdx, true);
            chosen = i;
            anyFlagged = true;
        }
    }
    if (anyFlagged)
        return;
    bool anyLinked = false;
    for (int32_t i = 0; i < instrument.numZones; ++i) {
        const Zone* z = instrument.zone(i);
        if (z && z->group && isLinked(*z)) {
            mEngine->setGroupSelectedForEdit(mSlot, z->groupIdx, true);
            mEngine->setZoneSelected(mSlot, i, true);
            chosen = i;
            anyLinked = true;
        }
    }
    // Slices not mapped to zones yet: the zone's own group is edited.
    if (!anyLinked)
        selectOnlyGroup(mSlot, master->groupIdx);
}

// Makes a zone the edited one: edit groups first, then current zone and group. It does not redraw,
// so callers such as selectSlot and selectZoneAtKey refresh afterwards.
void MainPanel::selectZone(int32_t zone)
{
    const Instrument* instrument = currentInstrument();
    const Zone* z = instrument ? instrument->zone(zone) : nullptr;
    if (!z)
        return;
    // The middle of the zone's range, rounded down: keys 60 to 71 give 65. stepZone starts its
    // walk from here.
    mCurrentKey = (int32_t(z->lowKey) + int32_t(z->highKey)) / 2;
    int32_t chosen = zone;
    const int32_t mode = mSourceForm ? mSourceForm->editMode() : 0;
    if (mode == 0 || mode == 1) {
        if (isSliceSourceZone(mSlot, zone)) {
            applySliceRule(*instrument, zone, chosen);
        } else if (z->groupIdx >= 0) {
            // In edit mode 1 a second pressed key adds its group to those being edited; with fewer
            // than two keys down the group replaces them.
            const bool keepOthers = mode == 1 && mKeyboardForm && mKeyboardForm->pressedKeyCount() >= 2;
            if (keepOthers) {
                mEngine->setGroupSelectedForEdit(mSlot, z->groupIdx, true);
            } else {
                selectOnlyGroup(mSlot, z->groupIdx);
            }
        }
    }
    // chosen is either the zone tested above or an index applySliceRule found in this instrument,
    // so it is not null. Because the zone is not forced, keyFollow decides whether it becomes
    // current; the group follows either way.
    const Zone* chosenZone = instrument->zone(chosen);
    setCurrentZone(mSlot, chosenZone, false);
    setCurrentGroup(chosenZone->groupIdx);
}

void MainPanel::selectOnlyGroup(int32_t slot, int32_t group)
{
    if (mEngine)
        mEngine->selectOnlyGroupForEdit(slot, group);
}

void MainPanel::applyGroupSelection(int32_t slot)
{
    if (mSlot >= 0 && mEngine && mEngine->instrument(slot) && mSourceForm)
        mSourceForm->applyGroupSelection(false);
}

bool MainPanel::isEditAllGroups() const
{
    return currentSlot() >= 0 && mSourceForm && mSourceForm->isEditAll();
}

int32_t MainPanel::sourceViewMode() const
{
    return mSourceForm ? mSourceForm->viewMode() : 0;
}

// Both ends of a key range count as inside. Where zones overlap, the lowest index wins, and
// velocity plays no part.
const Zone* MainPanel::zoneAtKey(int32_t key) const
{
    const Instrument* instrument = currentInstrument();
    if (!instrument)
        return nullptr;
    for (int32_t i = 0; i < instrument->numZones; ++i) {
        const Zone* z = instrument->zone(i);
        if (z && key >= z->lowKey && key <= z->highKey)
            return z;
    }
    return nullptr;
}

void MainPanel::selectZoneAtKey(int32_t key)
{
    const Instrument* instrument = currentInstrument();
    // A zone found here implies an instrument, so the null test on z covers both pointers.
    const Zone* z = zoneAtKey(key);
    if (!z)
        return;
    selectZone(instrument->indexOfZone(z));
    if (appSettings().keyFollow)
        refresh(kRefreshSelection);
}

// Finds the next zone up or down the keyboard and returns its index without selecting it. Gives -1
// without a current zone, and the current index when there is no other zone to go to. A zone
// wholly covered by lower-indexed ones is passed over, since zoneAtKey does not report it.
int32_t MainPanel::stepZone(bool up)
{
    const Instrument* instrument = currentInstrument();
    const int32_t current = currentZone();
    if (!instrument || current < 0)
        return -1;
    if (instrument->numZones <= 1)
        return current;
    // 129 positions: the walk passes key 128 before it wraps.
    int32_t n = mCurrentKey;
    const Zone* from = zoneAtKey(n);
    // 128 steps over 129 positions visit each one but the start. Going up from 127 leads to 128
    // and then 0; going down from 0 leads to 128. If the start lies in a gap, from is null and the
    // first zone met is taken.
    for (int32_t step = 0; step < 128; ++step) {
        n += up ? 1 : -1;
        if (n < 0)
            n = 128;
        else if (n > 128)
            n = 0;
        const Zone* r = zoneAtKey(n);
        if (r && r != from)
            return instrument->indexOfZone(r);
    }
    return current;
}

// For a slice zone this is the zone it was cut from; a zone without a master stands for itself.
int32_t MainPanel::currentSourceZone() const
{
    const int32_t zone = currentZone();
    if (zone < 0)
        return -1;
    const Zone* master = mEngine->linkedZoneMaster(mSlot, zone);
    return master ? currentInstrument()->indexOfZone(master) : zone;
}

// The slot is held as a byte value, so -1 is stored as 255.
void MainPanel::setSelectedEffectSlot(int32_t slot)
{
    mSelectedEffectSlot = slot & 0xff;
    if (mEffectsForm)
        mEffectsForm->refresh();
}

bool MainPanel::isTextInputActive() const
{
    return (mSourceForm && mSourceForm->isEditing()) || (mEffectsForm && mEffectsForm->isEditing());
}

void MainPanel::signalActivity()
{
    if (mSourceForm)
        mSourceForm->signalActivity();
}

void MainPanel::selectAllSlices(int32_t slot, int32_t zone)
{
    if (slot >= 0 && mSourceForm)
        mSourceForm->selectAllSlices(slot, zone);
}

// --- Parameters ---

void MainPanel::getParameter(uint32_t& out, int32_t id, int32_t group, int32_t zone)
{
    const int32_t slot = currentSlot();
    // Without an instrument the result is 0, so out is written on both paths and callers need not
    // preset it.
    out = slot < 0 ? 0 : mEngine->parameters().get(slot, id, kReadRaw, -1, group, zone).word;
}

void MainPanel::setGroupParameter(int32_t id, uint32_t value, int32_t group, int32_t flags)
{
    const int32_t slot = currentSlot();
    if (slot < 0 || group < 0)
        return;
    // A zone whose slices are mapped: the value reaches the one group only.
    if (sourceViewMode() == 3)
        mEngine->setGroupParameterAlone(slot, id, value, group, flags);
    else
        mEngine->parameters().set(slot, id, value, -1, group, flags);
}

// Drops an insert effect at x and rewrites the order of the three. which indexes kPlaceParameters.
// The places are handled as 0 to 2 here and stored as 1 to 3.
void MainPanel::moveInsertEffect(int32_t x, int32_t which)
{
    const int32_t slot = currentSlot();
    if (slot < 0 || which < 0 || which > 2)
        return;
    const int32_t group = mSourceForm && mSourceForm->editMode() == 2 ? 0 : mGroup;
    int32_t places[3];
    for (int32_t i = 0; i < 3; ++i) {
        uint32_t word = 0;
        getParameter(word, kPlaceParameters[i], group, -1);
        // Clamping keeps the table lookups below in range: a stored 0 is read as place 0, a stored
        // 7 as place 2.
        places[i] = std::clamp(int32_t(word), 1, 3) - 1;
    }
    // The two borders between places depend on where the first effect of kPlaceParameters stands.
    // With it at place 0 the borders are 206 and 318, so x = 260 means place 1; with it at place 2
    // they are 140 and 252, and the same x means place 2.
    static constexpr int32_t kBounds[3][2] = {{206, 318}, {140, 318}, {140, 252}};
    const int32_t* bounds = kBounds[places[0]];
    const int32_t target = x <= bounds[0] ? 0 : x <= bounds[1] ? 1 : 2;
    // Whoever held the target place takes the dragged effect's old place.
    static constexpr int32_t kOthers[3][2] = {{2, 1}, {2, 0}, {1, 0}};
    // With places {0, 1, 2}, moving effect 0 to place 2 gives effect 2 place 0, so the result is
    // {2, 1, 0}. A swap keeps three distinct places distinct; shifting one alone would leave two
    // effects on the same place.
    for (int32_t other : kOthers[which])
        if (places[other] == target) {
            places[other] = places[which];
            break;
        }
    places[which] = target;
    for (int32_t i = 0; i < 3; ++i)
        mEngine->parameters().set(slot, kPlaceParameters[i], uint32_t(places[i] + 1), -1, group, 0);
    setSelectedEffectSlot(0);
}

// --- Notes and keys ---

void MainPanel::onNote(int32_t key, bool on)
{
    // A note reported from within the calls below is dropped, which stops the panel from notifying
    // itself in a circle.
    if (mNotifyDepth > 0)
        return;
    ++mNotifyDepth;
    // Releases are not recorded: followLastNote is after the last key that went down.
    if (on)
        mLastNoteKey = key;
    if (mKeyboardForm)
        mKeyboardForm->showNote(key, on);
    if (mSourceForm)
        mSourceForm->signalActivity();
    --mNotifyDepth;
}

void MainPanel::onPitchBend(float value)
{
    if (mKeyboardForm)
        mKeyboardForm->showPitchBend(value);
    if (mSourceForm)
        mSourceForm->signalActivity();
}

void MainPanel::onModWheel(float value)
{
    if (mKeyboardForm)
        mKeyboardForm->showModWheel(value);
    if (mSourceForm)
        mSourceForm->signalActivity();
}

bool MainPanel::playKey(int32_t key, bool on, bool ignoreLatch, bool select)
{
    // Activity is signalled whether or not the key sounded; the result tells which it was.
    const bool played = mKeyboardForm && mKeyboardForm->playKey(key, on, ignoreLatch, select, false);
    signalActivity();
    return played;
}

void MainPanel::removeContextZone()
{
    if (!mEngine || !mSourceForm || currentSlot() < 0)
        return;
    // The lock declared in the condition lives until the end of the if statement, so it is held
    // during the whole removal. If it is refused, the zone stays.
    if (const FormEditLock lock = mSourceForm->lockEngine())
        mSourceForm->removeContextZone();
}

// Told the outcome of each attempt to lock the engine for an edit. A success arms the notice
// again: refused, refused, held, refused shows it at the first and the fourth attempt. The flag is
// set before the box opens, so refusals that arrive while it is up do not open another.
void MainPanel::noteEditLock(bool held)
{
    if (held) {
        mToldEditRefused = false;
        return;
    }
    // A render that did not let go once is likely not to the next time
    // either: one notice for the run.
    if (std::exchange(mToldEditRefused, true))
        return;
    MessageBoxRequest{}.show("The change was not made: the engine was busy.\nPlease try again.",
                             kIconExclamation | kButtonsOk);
}

void MainPanel::timerTick(void* data)
{
    // The queue is emptied first, so what it brings is shown by takePendingDisplay in this same
    // tick; the other way round it would wait for the next one.
    takeQueuedDisplays();
    if (mKeyboardForm)
        mKeyboardForm->takePendingDisplay();
    FormWindow::timerTick(data);
}

void MainPanel::followLastNote()
{
    // Taking the key out means a note is followed once; of several notes since the last call, the
    // latest counts.
    const int32_t key = std::exchange(mLastNoteKey, -1);
    if (key > 0)
        selectZoneAtKey(key);
}

// Keeps the list of held keys and tells whether the call concerned a key in it. True for a new
// press, a repeated press and the release of a held key; false for a release of a key not held or
// a key without a zone. A repeated press adds no second entry, so one release is enough.
bool MainPanel::updateHeldKey(int32_t key, bool held)
{
    if (currentSlot() < 0 || !zoneAtKey(key))
        return false;
    auto found = std::find(mHeldKeys.begin(), mHeldKeys.end(), key);
    if (found != mHeldKeys.end()) {
        if (!held)
            mHeldKeys.erase(std::remove(mHeldKeys.begin(), mHeldKeys.end(), key), mHeldKeys.end());
        return true;
    }
    if (!held)
        return false;
    mHeldKeys.push_back(key);
    return true;
}

bool MainPanel::isHeldKey(int32_t key) const
{
    return std::find(mHeldKeys.begin(), mHeldKeys.end(), key) != mHeldKeys.end();
}

// --- State, quitting and dialogs ---

// The bytes the block takes: the tag's length byte, the tag, four flags.
int32_t MainPanel::guiStateSize() const
{
    return 1 + int32_t(std::strlen(kGuiStateTag)) + 4;
}

// The order of the four flags is the format: loadGuiState reads them back in the same order, so a
// new flag means changing both methods and guiStateSize.
int32_t MainPanel::saveGuiState(BinaryStream& out)
{
    out.writeShortString(kGuiStateTag);
    for (bool flag : {mShowKeyboard, mShowEffects, mShowModulation, mShowBrowser})
        out.writeUInt8(flag ? 1 : 0);
    return guiStateSize();
}

// Returns the bytes read, or 0 if the block does not start with the tag. In that case the flags
// keep their values, but the stream has already moved past what was read. The panes are not
// touched here; the next full refresh applies the flags.
int32_t MainPanel::loadGuiState(BinaryStream& in)
{
    const size_t length = std::strlen(kGuiStateTag);
    // The length is compared before the tag is read, so the number of bytes that goes into the
    // buffer comes from kGuiStateTag and not from the stream. The tag itself must not exceed 16
    // characters.
    if (in.readUInt8() != length)
        return 0;
    char tag[16] = {};
    static_assert(sizeof(tag) == 16);
    if (in.readBytes(tag, int(length)) != int(length) || std::memcmp(tag, kGuiStateTag, length) != 0)
        return 0;
    mShowKeyboard = in.readUInt8() != 0;
    mShowEffects = in.readUInt8() != 0;
    mShowModulation = in.readUInt8() != 0;
    mShowBrowser = in.readUInt8() != 0;
    return guiStateSize();
}

// True lets the program quit. No quits without saving, Cancel stays, and Yes depends on how the
// save ends.
bool MainPanel::confirmQuit()
{
    // Nothing to save but an edit: an instrument as loaded or saved is on disk.
    if (!mEngine || !mEngine->patchFiles().instrumentEdited(0))
        return true;
    const int32_t answer = MessageBoxRequest{}.show("Do you want to save your work before quitting?",
                                                    kIconQuestion | kButtonsYesNoCancel);
    if (answer == kReplyYes)
        // A save the user cancelled, or that failed, keeps the program running.
        return mSourceForm && mSourceForm->saveInstrument(0);
    return answer == kReplyNo;
}

void MainPanel::showOptions()
{
    vgl::ResourceContext* context = sharedResourceContext();
    if (!context)
        return;
    // Copies from before the dialog, because it changes the settings in place and the comparisons
    // below need the old values.
    const bool groupOutput = appSettings().useGroupOutput;
    const bool defaultClick = appSettings().enableDefaultClick;
    {
        OptionsDialog dialog(*context, mEngine);
        vgl::WindowParams params;
        params.setTitle("GENERAL OPTIONS");
        params.flags |= vgl::WindowParams::kParentGiven;
        params.parent = window();
        dialog.open(params, vgl::kDialogModal);
    }
    // The dialog has been destroyed by the end of the block above, so the engine receives the
    // settings as it left them.
    if (mEngine)
        applySettingsToEngine(*mEngine);
    if (mSourceForm)
        mSourceForm->resetSampleEditorView();
    if (appSettings().enableDefaultClick != defaultClick)
        notifyOptionsChanged();
    const int32_t slot = currentSlot();
    if (appSettings().useGroupOutput != groupOutput && slot >= 0 && mEngine) {
        // With the slices on outputs of their own the instrument's stereo
        // output is none, and its filter is bypassed.
        InstrumentParameters& parameters = mEngine->parameters();
        const bool on = appSettings().useGroupOutput;
        parameters.set(slot, ParameterId::output, parameterWord(int32_t(on ? kNoOutput : 0)), -1, -1, 0);
        if (on)
            parameters.set(slot, ParameterId::filter_bypass, 1, -1, -1, 0);
    }
    onReload();
}

void MainPanel::runKeyboardOptions()
{
    vgl::ResourceContext* context = sharedResourceContext();
    if (!context)
        return;
    KeyboardOptionsDialog dialog(*context, mEngine, currentSlot(), currentGroup());
    dialog.run(window());
}

void MainPanel::showAbout()
{
    // The About pages draw from maps of their own.
    vgl::ResourceContext context;
    // The context is declared outside the inner block because the dialog draws from it: the dialog
    // has to be gone before context.close() runs.
    if (!context.open(kAboutPictureMap, kAboutFontMap))
        return;
    {
        AboutDialog dialog(std::string("About ") + kProductName, context, nullptr,
                           platform::simdLevel() != platform::SimdLevel::Plain);
        vgl::WindowParams params;
        params.setTitle(dialog.title().c_str());
        dialog.open(params, vgl::kDialogModal);
    }
    context.close();
}

bool MainPanel::libraryContentFile(LocationPath& location) const
{
    location = libraryContainerPath();
    return true;
}

// Asks until the user picks a folder that holds the content file or cancels. False means
// cancelled, with the stored folder unchanged.
bool MainPanel::chooseLibraryFolder(bool askRestart)
{
    FileSelector selector;
    selector.setTitle("Select library folder");
    FilePath start;
    if (appSettings().contentDir != AppSettings::kContentDirNotSet)
        start.setDirectory(libraryFolderPath().toNativeText().c_str());
    vgl::WindowHandle* owner = window();
    for (;;) {
        selector.setStartPath(start);
        if (!selector.run(SelectorMode::ChooseFolder, owner ? reinterpret_cast<void*>(owner->hwnd()) : nullptr))
            return false;
        // The next pass starts where this one ended.
        start = selector.result();
        LocationPath folder;
        folder.setFromText(selector.result().folderText().c_str(), kStyleNative);
        folder.fileToDirectory();
        // The content file's path is appended to a copy, so folder remains the plain directory
        // that is stored below.
        LocationPath candidate = folder;
        candidate.append(libraryContentFilePath());
        if (!pathExists(candidate)) {
            MessageBoxRequest{}.show("No suitable contentfile was found at the selected location!",
                                     kIconStop | kButtonsOk);
            continue;
        }
        if (askRestart)
            MessageBoxRequest{}.show(std::string("Please restart ") + kProductName + "!", kIconInformation | kButtonsOk);
        // The folder is stored before the call below, which applies the settings to the engine and
        // rebuilds the lists from them.
        setLibraryFolder(folder);
        onLibraryFolderChanged();
        return true;
    }
}

void MainPanel::onLibraryFolderChanged()
{
    // The library's instruments and presets are listed from the new folder
    // at once; the loaders look there from now on.
    if (mEngine)
        applySettingsToEngine(*mEngine);
    if (mSourceForm)
        mSourceForm->rebuildInstrumentMenu();
    if (mEffectsForm)
        mEffectsForm->loadPresetLists();
}

// The slice loop's length in beats, with the note value of a beat in beatUnit. A complete metre in
// the zone is used as it is: 2 bars of 3/4 and 1 beat give 2 * 3 + 1 = 7, unit 4. Otherwise the
// length comes from playing time and tempo, in quarters; without a usable sample it is 0.
int32_t sliceLoopBeats(const Zone& zone, float songTempo, int32_t& beatUnit)
{
    const RetriggerInfo& sync = zone.mRetriggerInfo;
    if (sync.signNominator >= 1 && sync.signDenominator >= 1 && sync.bars >= 0 && sync.beats >= 0) {
        beatUnit = sync.signDenominator;
        return sync.bars * sync.signNominator + sync.beats;
    }
    beatUnit = 4;
    if (!zone.sample || zone.sample->sampleRate <= 0)
        return 0;
    // sampleEnd is added to the frame count, so it acts as an offset from the sample's end: -1000
    // drops the last 1000 frames. 88200 frames at 44100 Hz last 2 seconds, which at 120 beats a
    // minute makes 4 beats.
    const double frames = double(zone.sample->frameCount) + zone.sampleEnd - zone.sampleStart;
    const double minutes = frames / zone.sample->sampleRate / 60.0;
    double tempo = zone.origTempo;
    // The zone's own tempo comes first, then the song's, then 120. Written as a negated
    // comparison, the test also catches a tempo that is not a number.
    if (!(tempo > 0))
        tempo = songTempo > 0 ? songTempo : 120.0;
    // Halves go to the even beat count (the default rounding mode).
    return int32_t(std::nearbyint(std::max(minutes * tempo, 0.0)));
}

// Writes the slices of the current zone's source as a MIDI file. slot and zone merely have to be
// valid; what is exported follows the panel's selection. Cancelling the file choice ends it
// without writing.
void MainPanel::exportSliceMidiFile(int32_t slot, int32_t zone)
{
    if (slot < 0 || zone < 0 || !mEngine)
        return;
    const int32_t source = currentSourceZone();
    const Instrument* instrument = currentInstrument();
    const Zone* z = instrument && source >= 0 ? instrument->zone(source) : nullptr;
    if (!z)
        return;
    LocationPath chosen;
    String trackName;
    if (!chooseSliceMidiFile(*z, chosen, trackName))
        return;
    int32_t beatUnit = 4;
    const int32_t beats = sliceLoopBeats(*z, mEngine->songTempo(), beatUnit);
    // A negative key means no zone is linked to the source, so there are no keys to write notes
    // for and no file is made.
    const int32_t firstKey = mEngine->lowestLinkedKey(mSlot, source);
    if (firstKey >= 0)
        mEngine->exportSliceMidiFile(mSlot, source, chosen, trackName, firstKey, beats, beatUnit, 0.0f, 0.0);
}

} // namespace dorvel
