/*
 * Lets the user connect one parameter to a MIDI controller or a host automation id, by picking a
 * row or by moving the controller itself. AutDialog loads the form, hands it the parameter through
 * openFor and listens to some of the same controls. The form turns control events into result,
 * selectedRow and its other public fields, and the dialog then decides whether to close. Timer
 * ticks drive learnStep, which fills in the same fields as an assignment by hand and closes
 * through the close request. No connection is changed here: the choice just stays in the form's
 * fields.
 */
#include "DorvelUI/Dialogs/AutDialog.h"

#include "DorvelUI/Forms/EditorForm.h"
#include "DorvelUI/Shell/MessageBoxRequest.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/ParameterIds.h"
#include "vgl/Font.h"
#include "vgl/Label.h"
#include "vgl/List.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <cmath>
#include <string>

namespace dorvel {

namespace {

constexpr int32_t kAutDialogFrm = 25;
constexpr const char* kAutDialogName = "AutDialog";
constexpr const char* kNoSource = "please specify a source from the list";
constexpr const char* kTitleText = "MIDI CC#";
// The list's 268 pixels: the columns and the scroll bar.
constexpr int32_t kNumberColumnWidth = 34;
constexpr int32_t kTargetColumnWidth = 166;
// 34 + 166 + 48 makes 248, which leaves 20 of the 268 pixels for the scroll bar.
constexpr int32_t kGroupColumnWidth = 48;
// Start values outside the 0..127 of a controller, so the first value seen replaces both. Until
// then the span is -1 - 129 = -130, far below kLearnSpan, and an untouched controller cannot be
// learned.
constexpr int16_t kUnseenMax = -1;
constexpr int16_t kUnseenMin = 129;

} // namespace

AutDialogForm::AutDialogForm()
{
    maxValue.fill(kUnseenMax);
    minValue.fill(kUnseenMin);
}

// Both tests are id ranges with their ends included, so they depend on the order of the ids: one
// inserted between these names loses its smoothing as well.
bool AutDialogForm::takesNoSmoothing(int32_t id)
{
    return (id >= ParameterId::atkCurve && id <= ParameterId::release)
           || (id >= ParameterId::decay1 && id <= ParameterId::decay2);
}

void AutDialogForm::bindControls()
{
    vgl::Form::bindControls();
    auto bind = [&](int32_t id, const char* kind) { return requireControl(*this, id, kind, kAutDialogName, __LINE__); };
    mList = static_cast<vgl::List*>(bind(kList, "List"));
    mCloseButton = static_cast<vgl::Switch*>(bind(kCloseButton, "Switch"));
    mSetButton = static_cast<vgl::Switch*>(bind(kSetButton, "Switch"));
    mRemoveButton = static_cast<vgl::Switch*>(bind(kRemoveButton, "Switch"));
    mSoftTakeOverSwitch = static_cast<vgl::Switch*>(bind(kSoftTakeOverSwitch, "Switch"));
    mSmoothingField = static_cast<vgl::ValueEdit*>(bind(kSmoothingField, "ValueEdit"));
    mSmoothingFrame = static_cast<vgl::Label*>(bind(kSmoothingFrame, "Label"));
    mSmoothingCaption = static_cast<vgl::Label*>(bind(kSmoothingCaption, "Label"));
    mTitle = static_cast<vgl::Label*>(bind(kTitle, "Label"));
    for (vgl::Control* c : std::initializer_list<vgl::Control*>{mList, mCloseButton, mSetButton, mRemoveButton,
                                                                mSoftTakeOverSwitch, mSmoothingField})
        c->addListener(this);
    // Binding puts the choice back to its defaults, so openFor has to run afterwards or the values
    // it took from the current connection would be lost.
    result = kNothing;
    softTakeOver = 1;
    smoothing = kDefaultSmoothing;
    selectedRow = -1;
}

void AutDialogForm::unbindControls()
{
    // fillList, entryOfRow and fieldSmoothing test these pointers, so null keeps them off the
    // controls once the form is unbound.
    mList = nullptr;
    mCloseButton = mSetButton = mRemoveButton = mSoftTakeOverSwitch = nullptr;
    mSmoothingField = nullptr;
    mSmoothingFrame = mSmoothingCaption = mTitle = nullptr;
    vgl::Form::unbindControls();
}

void AutDialogForm::openFor(EngineEditor* e, int32_t s, int32_t g, int32_t i, int32_t id)
{
    engine = e;
    slot = s;
    group = g;
    index = i;
    parameterId = id;
    midiControllerMode = 1;
    if (takesNoSmoothing(id) && mSmoothingField) {
        mSmoothingField->setVisible(false);
        mSmoothingField->setEnabled(false);
        mSmoothingField->setValue(0.0f);
        mSmoothingFrame->setVisible(false);
        mSmoothingCaption->setVisible(false);
    }
    // Any source is accepted here, because the entry found decides whether the list shows
    // controllers or host ids. A parameter without a connection keeps controller mode and the
    // defaults.
    currentEntry = engine ? engine->findAutomation(slot, group, index, kAutomationAnySource, parameterId) : nullptr;
    if (currentEntry) {
        midiControllerMode = currentEntry->sourceType == kAutomationHost ? 0 : 1;
        softTakeOver = currentEntry->softTakeOver;
        smoothing = currentEntry->delayMS;
    }
    if (mSoftTakeOverSwitch)
        mSoftTakeOverSwitch->setState(softTakeOver ? 1 : 0);
    // Skipped for parameters without smoothing, whose hidden field keeps the 0 set above.
    if (mSmoothingField && !takesNoSmoothing(id))
        mSmoothingField->setValue(smoothing);
    if (mTitle) {
        // The title names the parameter, in the short form where the long
        // one does not fit.
        const vgl::Font* font = mTitle->look().font().font();
        std::string title = std::string(kTitleText) + " - " + targetText();
        if (font && font->textWidth(title.c_str()) > mTitle->rect().width())
            title = std::string(kTitleText) + " - " + describeAutomationTarget(parameterId, group, index, false);
        mTitle->setText(title);
    }
    // Needs the mode and currentEntry from above: they choose which rows are listed and which one
    // is selected.
    fillList();
    // Drops a controller move that arrived before the dialog opened, so learning starts from what
    // the user moves now.
    if (engine)
        engine->clearPendingController(slot);
}

std::string AutDialogForm::targetText() const
{
    return describeAutomationTarget(parameterId, group, index, true);
}

// Null means either a row out of range or a row listed as unused, since fillList stores a null
// entry for those.
AutomationEntry* AutDialogForm::entryOfRow(int32_t row) const
{
    if (!mList || row < 0 || row >= mList->rowCount())
        return nullptr;
    return static_cast<AutomationEntry*>(mList->row(row).data);
}

// Rebuilds the list with one row per source number, 128 controllers or 15 host ids. The list is
// cleared first and rows are added in order, so a row's index is also its controller number or id;
// selectedRow relies on that.
void AutDialogForm::fillList()
{
    if (!engine || !mList)
        return;
    mList->clear();
    mList->column(0).width = kNumberColumnWidth;
    mList->column(0).title = midiControllerMode ? "CC#" : "ID";
    mList->column(1).width = kTargetColumnWidth;
    mList->column(1).title = "mapped to";
    mList->column(2).width = kGroupColumnWidth;
    mList->column(2).title = "group";
    const int32_t source = midiControllerMode ? kAutomationMidiController : kAutomationHost;
    const int32_t rows = midiControllerMode ? kControllers : kHostAutomationIds;
    for (int32_t n = 0; n < rows; ++n) {
        const int32_t row = mList->addRow();
        mList->setCellText(row, 0, std::to_string(n).c_str(), nullptr);
        AutomationEntry* entry = nullptr;
        // The search covers the whole multi and stops at the first slot with an entry for this
        // number. If slots 1 and 3 both use controller 7, row 7 shows the connection of slot 1.
        for (int32_t s = 0; s < kNumSlots && !entry; ++s)
            if (const Instrument* instrument = engine->instrument(s))
                entry = instrument->findAutomationEntry(n, source);
        if (entry) {
            mList->setCellText(row, 1, entry->describeTarget(true), nullptr);
            // A negative group index is the instrument level, which has no group number to show.
            const std::string g = entry->groupIndex >= 0 ? std::to_string(entry->groupIndex) : std::string();
            mList->setCellText(row, 2, g.c_str(), nullptr);
        } else {
            mList->setCellText(row, 1, "unused", nullptr);
            mList->setCellText(row, 2, "", nullptr);
        }
        // The row keeps the bare pointer for entryOfRow, so the list must be filled again after
        // connections are added or removed.
        mList->setRowData(row, entry);
    }
    selectedRow = -1;
    // The entry's number is used as a row index, so it is checked against the rows of the mode
    // shown before anything is selected.
    if (currentEntry && currentEntry->sourceType == source && currentEntry->midiCC >= 0 && currentEntry->midiCC < rows) {
        selectedRow = currentEntry->midiCC;
        mList->selectRow(selectedRow, true, false);
        mList->scrollToRow(selectedRow, true);
    } else {
        mList->scrollToRow(0, false);
    }
    mList->invalidate();
}

bool AutDialogForm::acting() const
{
    // The instrument level (group -1) is a parameter's place as much as a group.
    return engine && slot >= 0 && group >= -1 && engine->instrument(slot);
}

float AutDialogForm::fieldSmoothing() const
{
    if (!mSmoothingField)
        return smoothing;
    const float v = mSmoothingField->value();
    // A field that is not of the real type yields whole numbers: 75.8 is taken as 75.
    return mSmoothingField->type() == vgl::ValueEdit::kReal ? v : std::trunc(v);
}

bool AutDialogForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    // Without an instrument to act on, events are swallowed and result stays as it was, even for
    // the close button.
    if (!acting())
        return true;
    switch (controlId) {
    case kSmoothingField: smoothing = fieldSmoothing(); break;
    case kSoftTakeOverSwitch: softTakeOver = mSoftTakeOverSwitch->state() == 1 ? 1 : 0; break;
    case kList: {
        const auto* n = static_cast<const vgl::List::Notification*>(data);
        if (code != vgl::kItemPress || !n || n->onHeader)
            break;
        const int32_t row = mList->firstSelectedRow();
        if (row < 0)
            break;
        selectedRow = row;
        // The notification's event is a mouse event only under this code, so the code is tested
        // before the cast.
        const auto* e = n->code == vgl::kMouseButton && n->event ? static_cast<const vgl::MouseButtonEvent*>(n->event)
                                                                  : nullptr;
        // A single press just selects the row; a double-click also counts as pressing the set
        // button.
        if (e && e->action == vgl::kActionDoubleClick)
            result = kAssign;
        break;
    }
    case kSetButton: result = kAssign; break;
    case kRemoveButton: {
        if (!mList || mList->firstSelectedRow() < 0 || selectedRow < 0)
            break;
        // A removal takes over the place and parameter of the row's connection, which may differ
        // from those the dialog was opened for. Hence the opener has to read these fields again,
        // with removeSlot for the slot.
        if (const AutomationEntry* entry = entryOfRow(selectedRow)) {
            removeSlot = entry->slot;
            group = entry->groupIndex;
            index = entry->modIdx;
            parameterId = entry->tag;
            result = kRemove;
        } else {
            // An unused row has nothing to remove. Clearing the selection makes the dialog's
            // handler ask for a source instead of closing.
            selectedRow = -1;
        }
        break;
    }
    case kCloseButton: result = kClose; break;
    default: break;
    }
    return true;
}

// Takes at most one pending controller value per call and widens that controller's range. The
// ranges last from tick to tick, so a slow move adds up. Host automation mode never learns.
bool AutDialogForm::learnStep()
{
    if (!midiControllerMode || !engine || slot < 0 || !engine->instrument(slot))
        return false;
    uint8_t value = 0;
    const int number = engine->takePendingController(slot, value);
    // Other numbers would index past the arrays. Numbers 123 to 127 are recorded too, but the scan
    // below stops before them.
    if (number >= 0 && number < kControllers) {
        maxValue[size_t(number)] = std::max<int16_t>(maxValue[size_t(number)], value);
        minValue[size_t(number)] = std::min<int16_t>(minValue[size_t(number)], value);
    }
    for (int32_t n = 0; n < kFirstUnlearned; ++n) {
        // Values 40, 55 and 70 give a span of 30 and are learned; 40 to 69 gives 29 and waits.
        // When two controllers qualify in the same step, the lower number wins.
        if (maxValue[size_t(n)] - minValue[size_t(n)] < kLearnSpan)
            continue;
        // Learning ends the dialog without a press on the set button, so the switch and the field
        // are read here.
        if (mSoftTakeOverSwitch)
            softTakeOver = mSoftTakeOverSwitch->state() == 1 ? 1 : 0;
        smoothing = fieldSmoothing();
        selectedRow = n;
        result = kAssign;
        return true;
    }
    return false;
}

bool AutDialogForm::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kTimerTickEvent && learnStep()) {
        // result is already kAssign at this point, so the opener finds a complete choice once the
        // dialog has closed.
        if (mCloseRequest)
            mCloseRequest();
        return true;
    }
    return vgl::Form::handleEvent(code, data);
}

AutDialog::AutDialog(vgl::ResourceContext& context, EngineEditor* engine, int32_t slot, int32_t group, int32_t index,
                     int32_t parameterId)
{
    setFormWindow(&mWindow, false);
    setContext(&context);
    mForm.setResourceContext(&context);
    mWindow.loadPane(&mForm, kAutDialogFrm, true);
    // The pane is loaded first so that openFor has controls to fill.
    mForm.openFor(engine, slot, group, index, parameterId);
    mForm.setCloseRequest([this] { closeDialog(); });
    for (const int32_t id : {AutDialogForm::kCloseButton, AutDialogForm::kSetButton, AutDialogForm::kRemoveButton,
                             AutDialogForm::kList})
        if (vgl::Control* c = mForm.controlById(id))
            c->addListener(this);
    setDefaultButton(AutDialogForm::kSetButton);
    setCancelButton(AutDialogForm::kCloseButton);
}

// The form is destroyed before the window, and both before the dialog's base. Detaching them here
// leaves neither the base nor the window with a pointer to a destroyed member.
AutDialog::~AutDialog()
{
    setFormWindow(nullptr, false);
    mWindow.removeAllPanes();
}

bool AutDialog::run(const vgl::WindowParams& params)
{
    return open(params, vgl::kDialogModal);
}

bool AutDialog::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    AutDialogForm& f = mForm;
    switch (controlId) {
    case AutDialogForm::kSetButton:
    case AutDialogForm::kRemoveButton:
        // The form may already have set kAssign for this press, so result is taken back along with
        // the message and the dialog stays open.
        if (f.selectedRow < 0) {
            MessageBoxRequest{}.show(kNoSource, kIconInformation | kButtonsOk);
            f.result = AutDialogForm::kNothing;
            return true;
        }
        closeDialog();
        return true;
    case AutDialogForm::kCloseButton: closeDialog(); return true;
    case AutDialogForm::kList: {
        const auto* n = static_cast<const vgl::List::Notification*>(data);
        const auto* e = code == vgl::kItemPress && n && !n->onHeader && n->code == vgl::kMouseButton && n->event
                            ? static_cast<const vgl::MouseButtonEvent*>(n->event)
                            : nullptr;
        // The kAssign tested here is the form's own answer to the double-click, so the form must
        // have handled the event before the dialog does.
        if (e && e->action == vgl::kActionDoubleClick && f.result == AutDialogForm::kAssign)
            closeDialog();
        return true;
    }
    default: return true;
    }
}

} // namespace dorvel
