/*
 * Runs the setup window for an Open Sound Control port: the local socket, the table of peers, the
 * clock synchronisation and a monitor of incoming messages. User input goes through
 * OscSetupForm::onControlEvent to the TOSCPortManager, and the refresh methods bring the manager's
 * state back to the controls. The manager's callbacks touch no controls; they queue text under a
 * lock or set a flag, and timerWork picks both up at the next timer tick. Since the callbacks hold
 * the form's address, they must be removed before the form goes.
 */
#include "DorvelUI/Dialogs/OscSetupDialog.h"

#include "DorvelUI/Forms/EditorForm.h"

#include "osc/OSCPacket.h"
#include "osc/TOSCPortManager.h"
#include "platform/UserMessages.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/List.h"
#include "vgl/MessagePump.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/ValueEdit.h"

#include <cmath>
#include <sstream>

namespace dorvel {

namespace {

constexpr int32_t kSetupFrm = 1103;
constexpr int32_t kButtonBarFrm = 1102;
constexpr int32_t kMapId = 1100;
constexpr int32_t kOscOkButton = 1;
constexpr int32_t kOscCancelButton = 2;
constexpr const char* kOscSetupDialogName = "OscSetupForm";
// The cells of the peer list are read back by the copy, remove and send actions, so these numbers
// must agree with the column titles set in bindControls.
constexpr int32_t kPeerIdentColumn = 0;
constexpr int32_t kPeerAddressColumn = 1;
constexpr int32_t kPeerPortColumn = 2;
// The sync source menu's values.
constexpr int32_t kSourceOff = 0;
constexpr int32_t kSourceClockSync = 1;
// Shared by all peers in the menu; the text of the item tells which peer is meant.
constexpr int32_t kSourcePeer = 2;

void tell(const char* text)
{
    platform::UserMessage message;
    message.text = text;
    message.buttons = {"OK"};
    platform::showUserMessage(message);
}

// A field's value as a number: whole for the whole-number types.
double fieldNumber(const vgl::ValueEdit* field)
{
    if (!field)
        return 0.0;
    // The types up to kChannel round to the nearest whole number, so 9000.6 gives 9001. Types
    // beyond it give 0, as does a null field.
    const uint32_t type = field->type();
    if (type == vgl::ValueEdit::kReal)
        return field->value();
    return type <= vgl::ValueEdit::kChannel ? std::nearbyint(field->value()) : 0.0;
}

// Replaces each bar by an underscore, so "desk|left" becomes "desk_left". Both apply and addPeer
// pass identifiers through here, which keeps bars out of the local name and of the names entered
// for peers.
std::string withoutBars(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '|')
            c = '_';
    return out;
}

} // namespace

// Covers a form destroyed while still bound; after unbindControls the call does nothing.
OscSetupForm::~OscSetupForm()
{
    removeHandlers();
}

// May be called more than once, as the flag lets only the first call after a registration act.
// Each removal names the same function and form pointer that bindControls added.
void OscSetupForm::removeHandlers()
{
    if (!mHandlersAdded)
        return;
    mManager.messageHandlers().remove(&OscSetupForm::onMessage, this);
    mManager.peers().changeListeners().remove(&OscSetupForm::onPeersChanged, this);
    mHandlersAdded = false;
}

void OscSetupForm::bindControls()
{
    vgl::Form::bindControls();
    auto bind = [&](int32_t id, const char* kind) { return requireControl(*this, id, kind, kOscSetupDialogName, __LINE__); };
    for (int32_t id : {kOnSwitch, kClockMasterSwitch, kApplyButton, kRemoveButton, kAddButton, kPingButton,
                       kCopyButton, kSecondSyncSwitch})
        bind(id, "Switch")->addListener(this);
    // The two indicators are set by timerWork and not pressed by the user, so they get no
    // listener.
    bind(kSyncIndicator, "Switch");
    bind(kExchangeIndicator, "Switch");
    for (int32_t id : {kIdentField, kLocalAddressField, kRemoteHostField, kRemoteIdentField, kMonitorField,
                       kSendAddressField, kSyncStatusField})
        bind(id, "TextEdit")->addListener(this);
    for (int32_t id : {kTimeOffsetField, kLocalPortField, kRemotePortField, kMeasuredOffsetField})
        bind(id, "ValueEdit")->addListener(this);
    for (int32_t id : {kSyncSourceMenu, kMonitorModeMenu})
        bind(id, "ButtonMenu")->addListener(this);
    auto* peers = static_cast<vgl::List*>(bind(kPeerList, "List"));
    peers->addListener(this);
    peers->column(kPeerIdentColumn) = {100, 0, 1, -1, "Identifier", 0};
    peers->column(kPeerAddressColumn) = {60, 0, 1, -1, "IP Address", 0};
    peers->column(kPeerPortColumn) = {40, 0, 1, -1, "Port", 0};

    for (int32_t id : {kMonitorField, kSyncStatusField}) {
        auto* text = static_cast<vgl::TextEdit*>(controlById(id));
        text->setScrollable(true);
        text->setReadOnly(true);
        text->setText("");
    }
    static_cast<vgl::TextEdit*>(controlById(kLocalAddressField))->setReadOnly(true);
    for (int32_t id : {kSendAddressField, kRemoteIdentField, kRemoteHostField})
        static_cast<vgl::TextEdit*>(controlById(id))->setText("");
    static_cast<vgl::ValueEdit*>(controlById(kRemotePortField))->setValue(0.0f);
    auto* mode = static_cast<vgl::ButtonMenu*>(controlById(kMonitorModeMenu));
    // Emptied first, so that binding the form again does not double the entries.
    mode->menu().clear();
    mode->menu().addItem("New Line", nullptr, kNewLine);
    mode->menu().addItem("Append Line", nullptr, kAppendLine);
    mode->menu().addItem("Clear", nullptr, kClear);
    mode->menu().addItem("Off", nullptr, kMonitorOff);
    // This menu acts as a list of commands: it shows "select" in place of the last choice, and
    // onControlEvent puts that text back after a pick.
    mode->setShowSelection(false);
    mode->setText("select");
    auto* source = static_cast<vgl::ButtonMenu*>(controlById(kSyncSourceMenu));
    source->menu().clear();
    source->setShowSelection(false);
    source->setText("Off");
    // The flag prevents a second registration when the form is bound again, which would put each
    // message into the monitor twice.
    if (!mHandlersAdded) {
        mManager.messageHandlers().add(&OscSetupForm::onMessage, this);
        mManager.peers().changeListeners().add(&OscSetupForm::onPeersChanged, this);
        mHandlersAdded = true;
    }
    // Also fills the local fields and the peer list, so one call shows the manager's whole state.
    refreshSync();
}

void OscSetupForm::unbindControls()
{
    // The handlers go before the controls, so that no more messages are queued for a form that is
    // being taken apart.
    removeHandlers();
    vgl::Form::unbindControls();
}

// Overwrites the local fields with the manager's values, and anything typed but not applied is
// lost. After apply it shows what the manager really holds, such as an identifier whose bars were
// replaced.
void OscSetupForm::refreshLocal()
{
    static_cast<vgl::Switch*>(controlById(kOnSwitch))->setValue(mManager.isSocketOpen() ? 1 : 0);
    static_cast<vgl::ValueEdit*>(controlById(kLocalPortField))->setValue(float(mManager.localPort()));
    static_cast<vgl::TextEdit*>(controlById(kLocalAddressField))->setText(mManager.localAddressText().c_str());
    static_cast<vgl::TextEdit*>(controlById(kIdentField))->setText(mManager.ident().c_str());
}

// Rebuilds the peer list and the sync source menu from one collection, so that both name the same
// peers. Row numbers and the selection do not outlast the call, so a caller must read the selected
// row beforehand.
void OscSetupForm::refreshPeers()
{
    auto* list = static_cast<vgl::List*>(controlById(kPeerList));
    auto* source = static_cast<vgl::ButtonMenu*>(controlById(kSyncSourceMenu));
    list->clear();
    source->menu().clear();
    source->menu().addItem("Off", nullptr, kSourceOff);
    source->menu().addItem("Clock Sync", nullptr, kSourceClockSync);
    std::vector<TOSCPeer*> peers;
    mManager.peers().collectPeers(peers);
    for (TOSCPeer* peer : peers) {
        // Copied once, so that the address and port tested below are the ones printed.
        const UDP::Endpoint endpoint = peer->endpointCopy();
        const int32_t row = list->addRow();
        list->setCellText(row, kPeerIdentColumn, peer->ident.c_str(), nullptr);
        // Either half being zero counts as no endpoint. The row is still added, so such a peer can
        // be selected and removed by its identifier.
        if (endpoint.address != 0 && endpoint.port != 0) {
            char address[32];
            // The highest byte is printed first: a top byte of 0x0A starts the text with 10. Four
            // numbers up to 255 with three dots take at most 15 characters and the terminator,
            // which fits the buffer.
            std::snprintf(address, sizeof address, "%u.%u.%u.%u", endpoint.address >> 24 & 0xff,
                          endpoint.address >> 16 & 0xff, endpoint.address >> 8 & 0xff, endpoint.address & 0xff);
            list->setCellText(row, kPeerAddressColumn, address, nullptr);
            list->setCellText(row, kPeerPortColumn, std::to_string(endpoint.port).c_str(), nullptr);
        } else {
            list->setCellText(row, kPeerAddressColumn, "missing", nullptr);
            list->setCellText(row, kPeerPortColumn, "0", nullptr);
        }
        source->menu().addItem(peer->ident.c_str(), nullptr, kSourcePeer);
    }
}

void OscSetupForm::refreshSync()
{
    refreshLocal();
    // Must come before the menu's text and enabled state are set below, because it clears and
    // refills that menu.
    refreshPeers();
    // The manager counts in seconds and the field in milliseconds: 0.025 is shown as 25.
    static_cast<vgl::ValueEdit*>(controlById(kTimeOffsetField))->setValue(float(mManager.timeOffset() * 1000.0));
    auto* second = static_cast<vgl::Switch*>(controlById(kSecondSyncSwitch));
    auto* master = static_cast<vgl::Switch*>(controlById(kClockMasterSwitch));
    auto* source = static_cast<vgl::ButtonMenu*>(controlById(kSyncSourceMenu));
    const NetSyncState state = mManager.netSyncState();
    // Both switches are derived from the one state, so at most one of them is on.
    second->setValue(state == NetSyncState::SecondSync ? 1 : 0);
    master->setValue(state == NetSyncState::ClockMaster ? 1 : 0);
    const bool menuDisabled = state == NetSyncState::ClockMaster || state == NetSyncState::SecondSync;
    source->setEnabled(!menuDisabled);
    switch (state) {
    case NetSyncState::ClockMaster:
    case NetSyncState::SecondSync: source->setText("disabled"); break;
    case NetSyncState::FollowPeer: {
        TOSCPeer* peer = mManager.timeMaster();
        // The time master can be null or no longer valid while the state still says to follow it.
        source->setText(peer && peer->isValid() ? peer->ident.c_str() : "invalid");
        break;
    }
    case NetSyncState::ClockSync: source->setText("Clock Sync"); break;
    default: source->setText("Off"); break;
    }
}

// Hands over the identifier and port before start, so that a socket opened here begins with the
// values in the fields. An open socket is not started again. The Apply button comes here too and
// therefore also opens a closed socket.
bool OscSetupForm::apply()
{
    const std::string ident = withoutBars(static_cast<vgl::TextEdit*>(controlById(kIdentField))->text());
    mManager.setIdent(ident.c_str());
    mManager.setLocalPort(int32_t(fieldNumber(static_cast<vgl::ValueEdit*>(controlById(kLocalPortField)))));
    if (!mManager.isSocketOpen())
        mManager.start();
    return true;
}

// Works from the texts of the row and not from the peer itself, which is why the port is parsed
// back from text. Without a selection the entry fields keep their contents.
void OscSetupForm::copySelectedPeer()
{
    auto* list = static_cast<vgl::List*>(controlById(kPeerList));
    const int32_t row = list->firstSelectedRow();
    if (row < 0)
        return;
    const vgl::ListRow& r = list->row(row);
    static_cast<vgl::TextEdit*>(controlById(kRemoteIdentField))->setText(r.texts[kPeerIdentColumn]);
    static_cast<vgl::TextEdit*>(controlById(kRemoteHostField))->setText(r.texts[kPeerAddressColumn]);
    static_cast<vgl::ValueEdit*>(controlById(kRemotePortField))
        ->setValue(float(std::strtol(r.texts[kPeerPortColumn].c_str(), nullptr, 10)));
}

void OscSetupForm::addPeer()
{
    const std::string ident = static_cast<vgl::TextEdit*>(controlById(kRemoteIdentField))->text();
    const std::string host = static_cast<vgl::TextEdit*>(controlById(kRemoteHostField))->text();
    // Raised to 0 before the conversion, because turning a negative double such as -5 into an
    // unsigned integer is undefined in C++.
    const auto port = uint32_t(std::max(fieldNumber(static_cast<vgl::ValueEdit*>(controlById(kRemotePortField))), 0.0));
    if (ident.empty()) {
        tell("please provide an Identifier for your remote host");
        return;
    }
    if (host.empty()) {
        tell("please provide an IP-Address or Domain Name for your remote host");
        return;
    }
    UDP::Endpoint endpoint;
    endpoint.fromHostName(host.c_str(), port);
    mManager.peers().addOrUpdatePeer(withoutBars(ident).c_str(), endpoint);
    // Shows the table as it now stands, in the list as well as in the sync source menu.
    refreshPeers();
}

// Sends the address typed in the field to the peer of the row. A closed socket is reported before
// the row is looked at, while a missing selection is passed over in silence.
void OscSetupForm::sendSelected(int32_t row)
{
    if (!mManager.isSocketOpen()) {
        tell("OSC is inactivate!");
        return;
    }
    if (row < 0)
        return;
    auto* list = static_cast<vgl::List*>(controlById(kPeerList));
    OSC::TAddress address;
    address.init();
    address.setName(static_cast<vgl::TextEdit*>(controlById(kSendAddressField))->text().c_str());
    // Looked up again by the identifier in the row, since the peer may have left the table after
    // the list was drawn; in that case nothing is sent.
    if (TOSCPeer* peer = mManager.peers().findPeer(list->row(row).texts[kPeerIdentColumn].c_str()))
        mManager.sendToPeer(kUserQueue, peer, address.text, 0.0, 0, nullptr);
}

// Carries out the user's actions. The peer list is handled first, because its events are item
// presses and would not pass the kCommit test that guards the other controls. The result is true
// for an event dealt with here and false for the rest.
bool OscSetupForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (controlId == kPeerList) {
        const auto* note = static_cast<const vgl::List::Notification*>(data);
        // Only a double click copies the peer; a single click returns false and merely serves the
        // selection.
        if (code == vgl::kItemPress && note && note->event
            && static_cast<const vgl::MouseButtonEvent*>(note->event)->action == vgl::kActionDoubleClick) {
            copySelectedPeer();
            return true;
        }
        return false;
    }
    if (code != vgl::kCommit)
        return false;
    const auto switchOn = [this](int32_t id) { return static_cast<vgl::Switch*>(controlById(id))->state() != 0; };
    auto* source = static_cast<vgl::ButtonMenu*>(controlById(kSyncSourceMenu));
    switch (controlId) {
    case kOnSwitch:
        if (switchOn(kOnSwitch)) {
            apply();
            // Reads the state back after apply, so the switch drops to off again if the socket did
            // not open.
            refreshLocal();
        } else if (mManager.isSocketOpen()) {
            mManager.stop();
        }
        return true;
    case kTimeOffsetField: {
        const double ms = fieldNumber(static_cast<vgl::ValueEdit*>(controlById(kTimeOffsetField)));
        // From milliseconds to seconds, with negative input raised to 0: 25 stores 0.025 and -20
        // stores 0.
        mManager.setTimeOffset(std::max(ms * 0.001, 0.0));
        return true;
    }
    case kClockMasterSwitch:
        if (switchOn(kClockMasterSwitch)) {
            static_cast<vgl::Switch*>(controlById(kSecondSyncSwitch))->setValue(0);
            mManager.timeSync().becomeMaster();
            mManager.setNetSyncState(NetSyncState::ClockMaster);
            source->setEnabled(false);
            source->setText("disabled");
        } else {
            mManager.timeSync().reset();
            mManager.setNetSyncState(NetSyncState::Off);
            source->setEnabled(true);
        }
        // Brings the switches and the menu into line with the state just set. After switching off,
        // it is this call that changes the menu's text from "disabled" to "Off".
        refreshSync();
        return true;
    case kApplyButton:
        apply();
        refreshLocal();
        return true;
    case kRemoveButton: {
        auto* list = static_cast<vgl::List*>(controlById(kPeerList));
        // The identifier must be read before refreshPeers clears the rows. Without a selection
        // only the display is renewed.
        if (const int32_t row = list->firstSelectedRow(); row >= 0)
            mManager.peers().removePeer(list->row(row).texts[kPeerIdentColumn].c_str());
        refreshPeers();
        return true;
    }
    case kSyncSourceMenu: {
        const int32_t index = int32_t(source->state());
        // The control's state is used as the index of the picked item, so a value outside the menu
        // is ignored.
        if (index < 0 || index >= source->menu().itemCount())
            return true;
        const vgl::PopupItem& item = source->menu().item(index);
        if (item.value == kSourceOff) {
            mManager.setNetSyncState(NetSyncState::Off);
        } else if (item.value == kSourceClockSync) {
            mManager.setNetSyncState(NetSyncState::ClockSync);
            mManager.setFollowRemoteClock(true);
        } else if (item.value == kSourcePeer) {
            // The peer is found by the item's text, as all peer items share one value. The master
            // is set before the state, so that following does not begin with an earlier choice.
            mManager.setTimeMaster(mManager.peers().findPeer(item.text.c_str()));
            mManager.setNetSyncState(NetSyncState::FollowPeer);
            mManager.setFollowRemoteClock(true);
        }
        source->setText(item.text);
        return true;
    }
    case kAddButton: addPeer(); return true;
    case kMonitorModeMenu: {
        auto* mode = static_cast<vgl::ButtonMenu*>(controlById(kMonitorModeMenu));
        const int32_t index = int32_t(mode->state());
        if (index < 0 || index >= mode->menu().itemCount())
            return true;
        const int32_t value = mode->menu().item(index).value;
        // Clear is a single action and no mode: it empties the text and leaves mMonitorMode alone,
        // so later lines are treated as before.
        if (value == kClear) {
            mMonitorText.clear();
            static_cast<vgl::TextEdit*>(controlById(kMonitorField))->setText(mMonitorText);
        } else {
            mMonitorMode = value;
        }
        mode->setText("select");
        return true;
    }
    // A typed port waits for apply; nothing is handed to the manager yet.
    case kLocalPortField: return true;
    case kPingButton: mManager.ping(); return true;
    case kSendAddressField:
        sendSelected(static_cast<vgl::List*>(controlById(kPeerList))->firstSelectedRow());
        return true;
    case kCopyButton: copySelectedPeer(); return true;
    case kSecondSyncSwitch:
        // Reset for both directions of the switch, because turning it on can come straight from
        // the clock master state.
        mManager.timeSync().reset();
        if (switchOn(kSecondSyncSwitch)) {
            static_cast<vgl::Switch*>(controlById(kClockMasterSwitch))->setValue(0);
            mManager.setNetSyncState(NetSyncState::SecondSync);
            source->setEnabled(false);
            source->setText("disabled");
        } else {
            mManager.setNetSyncState(NetSyncState::Off);
            source->setEnabled(true);
        }
        refreshSync();
        return true;
    default: return false;
    }
}

// Writes the address and then each number, separated by spaces: "/mix/level" with 3 and 0.5 gives
// "/mix/level 3 0.5 ". The string line is assigned only on success, so a refused message leaves no
// half-written text behind.
bool OscSetupForm::monitorLine(OSC::TMessage& message, std::string& line)
{
    try {
        std::ostringstream out;
        out << message.address << ' ';
        while (message.hasArguments()) {
            const char tag = message.peekTag();
            // One argument that is neither "i" nor "f" refuses the whole message, even if numbers
            // were read before it.
            if (tag != 'i' && tag != 'f')
                return false;
            out << message.readNumber() << ' ';
        }
        line = out.str();
        return true;
    } catch (...) {
        // A message that cannot be read to its end is dropped here, so the exception does not
        // reach the manager's handler call.
        return false;
    }
}

// Works out the monitor text after one more line without touching the form. New Line replaces the
// text, Append Line adds to it, and any other mode, including Off, returns it unchanged.
std::string OscSetupForm::monitorAfter(const std::string& text, const std::string& line, int32_t mode)
{
    if (mode == kNewLine)
        return line + "\n";
    if (mode != kAppendLine)
        return text;
    std::string out = text + line + "\n";
    // Only the last lines stay: cut after the sixth line end from the end.
    int32_t ends = 0;
    // The text ends with a line end, so stopping at number kMonitorLines + 1 from the back keeps
    // kMonitorLines whole lines. With a limit of 2, the lines a, b and c would be cut after a,
    // leaving b and c. A shorter text runs through the loop and is kept whole.
    for (size_t i = out.size(); i-- > 0;)
        if (out[i] == '\n' && ++ends == kMonitorLines + 1)
            return out.substr(i + 1);
    return out;
}

bool OscSetupForm::onMessage(void* self, OSC::TMessage& message)
{
    auto& form = *static_cast<OscSetupForm*>(self);
    std::string line;
    // The line is built before the lock is taken, so the lock covers only the push. Controls are
    // left to the timer.
    if (monitorLine(message, line)) {
        const std::lock_guard<std::mutex> lock(form.mReceivedLock);
        form.mReceived.push_back(std::move(line));
    }
    return false;
}

bool OscSetupForm::onPeersChanged(void* self, TOSCPeerTable&)
{
    // Only a flag is set, so several changes between two ticks cost one refresh.
    static_cast<OscSetupForm*>(self)->mPeersChanged = true;
    return true;
}

void OscSetupForm::showReceivedLines()
{
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> lock(mReceivedLock);
        // The swap empties the queue in one step, and the text and control work below runs without
        // holding the lock.
        lines.swap(mReceived);
    }
    if (lines.empty())
        return;
    // Applied in order of arrival: in New Line mode the last line of the batch remains. With the
    // monitor off the lines are dropped here, so the queue still does not grow.
    for (const std::string& line : lines)
        mMonitorText = monitorAfter(mMonitorText, line, mMonitorMode);
    if (auto* monitor = static_cast<vgl::TextEdit*>(controlById(kMonitorField)))
        monitor->setText(mMonitorText);
}

// Runs at each timer tick while the form is bound and shows what changed in the manager without a
// user action. It is where the results of the two callbacks reach the controls.
void OscSetupForm::timerWork()
{
    // Reads and clears the flag in one step before the refresh, so a change arriving during the
    // refresh is kept for the next tick.
    if (mPeersChanged.exchange(false))
        refreshPeers();
    showReceivedLines();
    const TOSCTimeStatus status = mManager.timeSync().status();
    static_cast<vgl::ValueEdit*>(controlById(kMeasuredOffsetField))->setValue(float(status.offset * 1000.0));
    const char* statusText = status.status == TimeSyncStatus::Ok                 ? "ok"
                             : status.status == TimeSyncStatus::OffsetOutOfRange ? "offset out of range"
                             : status.status == TimeSyncStatus::NetworkTimeout   ? "network timeout"
                                                                                 : "???";
    auto* statusField = static_cast<vgl::TextEdit*>(controlById(kSyncStatusField));
    // Compared first, so that an unchanged status does not rewrite the field at each tick.
    if (statusField->text() != statusText)
        statusField->setText(statusText);
    auto* exchange = static_cast<vgl::Switch*>(controlById(kExchangeIndicator));
    auto* sync = static_cast<vgl::Switch*>(controlById(kSyncIndicator));
    switch (mManager.netSyncState()) {
    case NetSyncState::ClockMaster:
        // An exchange sets the indicator to 2 and restarts the count at 1. Later ticks keep 2
        // while the count is at most kExchangeTicks and then fall to 1. If that limit were 3, the
        // indicator would show 2 for the tick of the exchange and three more.
        if (mManager.timeSync().takeExchanged()) {
            exchange->setValue(2);
            mExchangeCount = 1;
        } else {
            exchange->setValue(mExchangeCount <= kExchangeTicks ? 2 : 1);
            ++mExchangeCount;
        }
        sync->setValue(0);
        break;
    case NetSyncState::FollowPeer:
        // Shows 0 before any exchange, 1 when there was one but the clocks are not synchronised,
        // and 2 when both hold.
        exchange->setValue(!status.exchanged ? 0 : status.synchronised ? 2 : 1);
        sync->setValue(0);
        break;
    case NetSyncState::SecondSync:
    case NetSyncState::ClockSync:
        exchange->setValue(0);
        sync->setValue(2);
        break;
    default:
        exchange->setValue(0);
        sync->setValue(0);
        break;
    }
}

bool OscSetupForm::handleEvent(uint32_t code, void* data)
{
    // Answered here without passing the query to the base class.
    if (code == vgl::kCloseQuery) {
        // Only OK and Cancel close the window.
        if (data)
            static_cast<vgl::BoolReply*>(data)->allow = false;
        return true;
    }
    // timerWork uses most controls without null checks, so ticks of an unbound form go only to the
    // base class.
    if (code == vgl::kTimerTickEvent && isBound()) {
        timerWork();
        // The network's state it shows changes without events.
        vgl::noteActivity();
    }
    return vgl::Form::handleEvent(code, data);
}

// ---------------------------------------------------------------- the dialog

OscSetupDialog::OscSetupDialog(TOSCPortManager& manager) : mForm(manager)
{
    // Opened before the panes are loaded, since both take their forms from this context.
    mContext.open(kMapId, kMapId);
    setCloseFlags(0);
    setFormWindow(&mWindow, false);
    setContext(&mContext);
    mForm.setResourceContext(&mContext);
    mButtons.setResourceContext(&mContext);
    mWindow.loadPane(&mForm, kSetupFrm, true);
    mWindow.loadPane(&mButtons, kButtonBarFrm, true);
    for (int32_t id : {kOscOkButton, kOscCancelButton})
        if (vgl::Control* button = mButtons.controlById(id))
            button->addListener(this);
    // The buttons belong to the second pane, so that pane is named along with each id.
    setDefaultButton(kOscOkButton, &mButtons);
    setCancelButton(kOscCancelButton, &mButtons);
}

OscSetupDialog::~OscSetupDialog()
{
    // Taken down in the reverse order of use: the base lets go of the window, the window drops its
    // panes, and the context they were loaded from closes last.
    setFormWindow(nullptr, false);
    mWindow.removeAllPanes();
    mContext.close();
}

bool OscSetupDialog::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code != vgl::kCommit || (controlId != kOscOkButton && controlId != kOscCancelButton))
        return false;
    // OK leaves 1 and Cancel 0. Cancel takes back nothing that the controls have already handed to
    // the manager.
    mResult = controlId == kOscOkButton ? 1 : 0;
    closeDialog();
    return true;
}

// Shows the dialog modally, with or without a parent. The dialog is local, so its form's handlers
// are removed from the manager when this returns; the manager must live at least that long. The
// result of OK or Cancel is not passed on.
void runOscSetupDialog(vgl::WindowHandle* parent, TOSCPortManager& manager)
{
    OscSetupDialog dialog(manager);
    vgl::WindowParams params;
    params.flags |= vgl::WindowParams::kBackground;
    params.setTitle("OSC Setup");
    if (parent) {
        params.flags |= vgl::WindowParams::kParentGiven;
        params.parent = parent;
    }
    dialog.open(params, vgl::kDialogModal);
}

} // namespace dorvel
