#pragma once

// Form sources: resources/forms/1103.form (the setup) and 1102.form (OK and
// Cancel); pictures and fonts from maps 1100.
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"
#include "vgl/ResourceCache.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TOSCPeerTable;
class TOSCPortManager;

namespace OSC {
struct TMessage;
}

namespace vgl {
class ButtonMenu;
class List;
class Switch;
class TextEdit;
class ValueEdit;
class WindowHandle;
} // namespace vgl

namespace dorvel {

// The network sync set-up: the local identifier and port, the socket on or
// off, the known peers, the ping, how tempo and transport follow other
// instances, the time synchronisation's state, and a monitor of the
// messages received. Every change acts on the manager at once.
class OscSetupForm : public vgl::Form, public vgl::ControlListener {
public:
    enum ControlId : int32_t {
        kOnSwitch = 1,
        kIdentField = 2,
        kLocalAddressField = 4,
        kTimeOffsetField = 12,
        kPeerList = 15,
        kRemoteHostField = 17,
        kRemoteIdentField = 18,
        kClockMasterSwitch = 19,
        kApplyButton = 23,
        kRemoveButton = 24,
        kSyncSourceMenu = 25,
        kMonitorField = 27,
        kAddButton = 29,
        kMonitorModeMenu = 30,
        kLocalPortField = 32,
        kRemotePortField = 33,
        kPingButton = 34,
        kSendAddressField = 36,
        kCopyButton = 37,
        kSyncStatusField = 39,
        kSecondSyncSwitch = 40,
        kSyncIndicator = 48,
        kMeasuredOffsetField = 49,
        kExchangeIndicator = 50,
    };
    enum MonitorMode : int32_t { kNewLine = 0, kAppendLine = 1, kClear = 2, kMonitorOff = 3 };
    // The lines the append mode keeps.
    static constexpr int32_t kMonitorLines = 5;
    // Ticks the exchange indicator stays lit after an answered request.
    static constexpr int32_t kExchangeTicks = 50;

    explicit OscSetupForm(TOSCPortManager& manager) : mManager(manager) {}
    ~OscSetupForm() override;

    bool handleEvent(uint32_t code, void* data) override;
    void bindControls() override;
    void unbindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    void refreshLocal();
    void refreshPeers();
    void refreshSync();
    bool apply();
    // The monitor's line of a message: its address and each number
    // argument; false for an argument it cannot show.
    static bool monitorLine(OSC::TMessage& message, std::string& line);
    // The monitor text after line arrives in mode.
    static std::string monitorAfter(const std::string& text, const std::string& line, int32_t mode);
    const std::string& monitorText() const { return mMonitorText; }
    // The lines received and not yet shown (the monitor may run on another
    // thread); the timer shows them.
    void showReceivedLines();

private:
    static bool onMessage(void* self, OSC::TMessage& message);
    static bool onPeersChanged(void* self, TOSCPeerTable& table);
    void removeHandlers();
    void copySelectedPeer();
    void addPeer();
    void sendSelected(int32_t row);
    void timerWork();

    TOSCPortManager& mManager;
    bool mHandlersAdded = false;
    std::string mMonitorText;
    int32_t mMonitorMode = kAppendLine;
    std::atomic<bool> mPeersChanged{false};
    int32_t mExchangeCount = kExchangeTicks + 1;
    std::mutex mReceivedLock;
    std::vector<std::string> mReceived;
};

// The "OSC Setup" window: the setup form above its OK and Cancel bar, which
// close it; both forms draw from maps 1100.
class OscSetupDialog : public vgl::ModalDialog, public vgl::ControlListener {
public:
    explicit OscSetupDialog(TOSCPortManager& manager);
    ~OscSetupDialog() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    OscSetupForm& form() { return mForm; }
    vgl::Form& buttonBar() { return mButtons; }
    int32_t result() const { return mResult; }

private:
    vgl::ResourceContext mContext;
    vgl::FormWindow mWindow;
    vgl::Form mButtons;
    OscSetupForm mForm;
    int32_t mResult = 0;
};

// Runs the window over parent for the manager until it closes.
void runOscSetupDialog(vgl::WindowHandle* parent, TOSCPortManager& manager);

} // namespace dorvel
