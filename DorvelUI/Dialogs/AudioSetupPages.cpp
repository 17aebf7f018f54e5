/*
 * Fills two setup pages with rows for channels and ports, and turns presses on those rows into
 * changes of working arrays. Each change goes through connect or toggle, which update an array and
 * rebuild the rows with refresh. Row numbers double as channel or port indices, so the rows must
 * be added in index order to a cleared list. The pages only read from the host; the owner sets the
 * host and the arrays before calling fill, and collects the arrays afterwards.
 */
#include "DorvelUI/Dialogs/AudioSetupPages.h"

#include "DorvelUI/Dialogs/AudioSetupWindow.h"

#include "EngineClient/EngineAudioClient.h"
#include "audio/StandaloneHost.h"
#include "vgl/GuiEvents.h"
#include "vgl/Switch.h"

#include <algorithm>
#include <string>

namespace dorvel {

namespace {

constexpr const char* kNotConnected = "- not connected -";
constexpr const char* kNoMidiInput = "No MIDI input device";
constexpr const char* kNoMidiOutput = "No MIDI output device";

// A press on a row's second or third column: the row, else -1.
int32_t pressedRow(uint32_t code, const void* data)
{
    if (code != vgl::kItemPress || !data)
        return -1;
    const auto* n = static_cast<const vgl::List::Notification*>(data);
    // Column 0 holds the name and the header is no row, so neither counts as a press on a setting.
    if (n->code != vgl::kMouseButton || !n->event || n->row < 0 || n->column <= 0 || n->onHeader)
        return -1;
    const auto* mouse = static_cast<const vgl::MouseButtonEvent*>(n->event);
    // Ignoring the release makes one click act once; otherwise a MIDI port would be toggled on and
    // straight back off.
    return mouse->action == vgl::kActionReleased ? -1 : n->row;
}

vgl::List* listOf(const vgl::Form& form, int32_t id)
{
    // The result is null both for a missing control and for one that is not a list, so callers
    // test it once.
    return dynamic_cast<vgl::List*>(form.controlById(id));
}

} // namespace

void AudioRoutingList::registerKind()
{
    // Registers a factory under the kind name, by which a form can ask for this list type.
    vgl::registerControlKind(kindName(), [] { return new AudioRoutingList; });
}

void AudioMidiList::registerKind()
{
    vgl::registerControlKind(kindName(), [] { return new AudioMidiList; });
}

// --- Routing page ---

RoutingPage::RoutingPage()
{
    // The arrays have no initial values of their own; -1 marks a channel as not connected.
    inputSelection.fill(-1);
    outputSelection.fill(-1);
    // The menu's choices come back through onControlEvent, which knows them by this id.
    mMenu.setId(kPortMenu);
    mMenu.addListener(this);
}

RoutingPage::~RoutingPage()
{
    // An open menu still refers to this page as its owner, so it is closed before the page goes
    // away.
    if (mMenu.isOpen())
        mMenu.closeTree();
    mMenu.removeListener(this);
}

void RoutingPage::setHost(audio::StandaloneHost* host, EngineAudioClient* client, int32_t device)
{
    // The page keeps plain pointers and does not own them. Nothing is redrawn here; fill or
    // refresh has to follow.
    mHost = host;
    mClient = client;
    mDevice = device;
}

vgl::List* RoutingPage::list() const
{
    return listOf(*this, kList);
}

int32_t RoutingPage::inputChannelCount() const
{
    // The cap keeps channel numbers inside the 32-entry selection arrays. Without a client the
    // count is 0, so no code goes on to ask it for names.
    return mClient ? std::min(mClient->inputChannelCount(), kChannels) : 0;
}

int32_t RoutingPage::outputChannelCount() const
{
    return mClient ? std::min(mClient->outputChannelCount(), kChannels) : 0;
}

void RoutingPage::setShowInputs(bool on)
{
    // The two switches act as a pair with opposite states, and the list is rebuilt for the chosen
    // direction.
    mShowInputs = on;
    if (auto* inputs = static_cast<vgl::Switch*>(controlById(kInputsSwitch)))
        inputs->setState(on ? 1 : 0);
    if (auto* outputs = static_cast<vgl::Switch*>(controlById(kOutputsSwitch)))
        outputs->setState(on ? 0 : 1);
    refresh();
}

void RoutingPage::fill()
{
    for (int32_t id : {kList, kOutputsSwitch, kInputsSwitch})
        if (vgl::Control* c = controlById(id))
            c->addListener(this);
    const int32_t inputs = inputChannelCount();
    const int32_t outputs = outputChannelCount();
    // A direction without channels gets its switch disabled, and the page turns to the other one.
    // With 0 inputs and 2 outputs it shows outputs; with 2 inputs and 0 outputs it shows inputs.
    // With neither, it shows an empty output list.
    if (inputs == 0 || outputs == 0) {
        if (vgl::Control* c = controlById(kOutputsSwitch))
            c->setEnabled(outputs != 0);
        if (vgl::Control* c = controlById(kInputsSwitch))
            c->setEnabled(inputs != 0);
        mShowInputs = inputs != 0;
    }
    setShowInputs(mShowInputs);
}

void RoutingPage::refresh()
{
    vgl::List* rows = list();
    if (!rows)
        return;
    rows->clear();
    rows->column(0).width = 150;
    rows->column(1).width = 150;
    rows->column(2).width = 18;
    // The columns have no titles: an empty header bar looked like a blank
    // selected row.
    rows->setHideHeader(true);
    const int32_t count = mShowInputs ? inputChannelCount() : outputChannelCount();
    const auto& selection = mShowInputs ? inputSelection : outputSelection;
    // Starting from a cleared list, row n belongs to channel n. A later press relies on this when
    // its row is passed to connect as the channel.
    for (int32_t channel = 0; channel < count; ++channel) {
        const int32_t row = rows->addRow();
        const std::string name =
            mShowInputs ? mClient->inputChannelName(channel) : mClient->outputChannelName(channel);
        rows->setCellText(row, 0, name.c_str(), nullptr);
        std::string port;
        const int32_t selected = selection[size_t(channel)];
        // A stored port whose name the host cannot give is shown as not connected, but the
        // selection itself is kept.
        if (selected < 0 || !mHost || !mHost->portName(mDevice, !mShowInputs, selected, port))
            port = kNotConnected;
        rows->setCellText(row, 1, (" " + port).c_str(), nullptr);
    }
    rows->invalidate();
}

void RoutingPage::resetForDevice(int32_t device)
{
    mDevice = device;
    // The flag of countPorts is true for outputs. Without a host both counts are 0 and every
    // channel becomes unconnected.
    const int32_t devicesOut = mHost ? mHost->countPorts(device, true) : 0;
    const int32_t devicesIn = mHost ? mHost->countPorts(device, false) : 0;
    for (int32_t k = 0; k < kChannels; ++k) {
        // With 2 device ports and 8 program channels, channels 0 and 1 get ports 0 and 1, and
        // channels 2 to 31 get -1.
        outputSelection[size_t(k)] = k < devicesOut && k < outputChannelCount() ? k : -1;
        inputSelection[size_t(k)] = k < devicesIn && k < inputChannelCount() ? k : -1;
    }
    refresh();
}

void RoutingPage::connect(int32_t channel, int32_t port)
{
    auto& selection = mShowInputs ? inputSelection : outputSelection;
    if (channel < 0 || channel >= kChannels)
        return;
    // A port serves one channel per direction, so its former holder is cleared before the new one
    // is set. If channel 0 has port 3, connect(2, 3) sets channel 0 to -1 and then channel 2 to 3.
    // For -1 the search is skipped, as many channels may be unconnected.
    if (port >= 0)
        for (int32_t& s : selection)
            if (s == port)
                s = -1;
    selection[size_t(channel)] = std::max(port, -1);
    refresh();
}

bool RoutingPage::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (controlId == kInputsSwitch && code == vgl::kCommit) {
        setShowInputs(true);
        return true;
    }
    if (controlId == kOutputsSwitch && code == vgl::kCommit) {
        setShowInputs(false);
        return true;
    }
    if (controlId == kPortMenu && code == vgl::kCommit) {
        const auto* choice = static_cast<const vgl::PopupList::Choice*>(data);
        // Item 0 is the "not connected" entry, so ports start at item 1: index 0 becomes -1 and
        // index 3 becomes port 2. A negative index leaves the connection as it is.
        if (choice && choice->index >= 0)
            connect(mMenuRow, choice->index - 1);
        return true;
    }
    if (controlId == kList) {
        const int32_t row = pressedRow(code, data);
        vgl::List* rows = list();
        const int32_t ports = mHost ? mHost->countPorts(mDevice, !mShowInputs) : 0;
        if (row < 0 || !rows || ports <= 0)
            return false;
        // The choice arrives later as an event of its own that carries no channel, so the pressed
        // row is remembered until then.
        mMenuRow = row;
        mMenu.clear();
        mMenu.addItem(kNotConnected, nullptr, -1);
        for (int32_t p = 0; p < ports; ++p) {
            std::string name;
            mHost->portName(mDevice, !mShowInputs, p, name);
            mMenu.addItem(name, nullptr, p);
        }
        const vgl::Rect cell = rows->cellRect(row, 1);
        mMenu.popup(cell.x1, cell.y1, this, true, false);
        return true;
    }
    return false;
}

// --- MIDI page ---

void MidiPage::fill()
{
    for (int32_t id : {kOutputList, kInputList})
        if (vgl::Control* c = controlById(id))
            c->addListener(this);
    refresh();
}

void MidiPage::refresh()
{
    for (bool output : {false, true}) {
        vgl::List* rows = listOf(*this, output ? kOutputList : kInputList);
        if (!rows)
            continue;
        rows->clear();
        rows->column(0).width = 310;
        rows->column(1).width = 25;
        // The label above names the list; an empty header bar looked like a
        // blank selected row.
        rows->setHideHeader(true);
        // A nonzero count also proves that mHost is set, which the name lookup below depends on.
        const int32_t ports = portCount(output);
        const auto& enabled = output ? outputEnabled : inputEnabled;
        // An empty list would look broken: it says what is missing.
        if (ports == 0)
            rows->setCellText(rows->addRow(), 0, output ? kNoMidiOutput : kNoMidiInput, nullptr);
        for (int32_t p = 0; p < ports; ++p) {
            std::string name;
            mHost->portName(mDevice, output, p, name);
            const int32_t row = rows->addRow();
            rows->setCellText(row, 0, name.c_str(), nullptr);
            rows->setCellText(row, 1, enabled[size_t(p)] != 0 ? "on" : "off", nullptr);
        }
        rows->invalidate();
    }
}

int32_t MidiPage::portCount(bool output) const
{
    // The clamp turns a negative count into 0 and keeps port numbers within the 32 flags.
    return mHost && mDevice != -1 ? std::clamp(mHost->countPorts(mDevice, output), 0, kPorts) : 0;
}

void MidiPage::toggle(bool output, int32_t row)
{
    auto& enabled = output ? outputEnabled : inputEnabled;
    // Without a device's ports only what a port could be is switched (the
    // stored flags); the row that says there is none is not a port.
    const int32_t ports = mHost ? portCount(output) : kPorts;
    if (row < 0 || row >= ports)
        return;
    // Any nonzero flag counts as on, so it becomes 0, and 0 becomes 1.
    enabled[size_t(row)] = enabled[size_t(row)] == 0 ? 1 : 0;
    refresh();
}

bool MidiPage::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (controlId != kInputList && controlId != kOutputList)
        return false;
    const int32_t row = pressedRow(code, data);
    if (row < 0)
        return false;
    // A press on the "no device" row is consumed as well, but toggle leaves the flags alone
    // because the port count is 0.
    toggle(controlId == kOutputList, row);
    return true;
}

} // namespace dorvel
