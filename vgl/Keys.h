#pragma once

#include <cstdint>
#include <string>

namespace platform {
struct NativeEvent;
}

// The GUI library's own key numbering. Key events, accelerators and menus
// speak key ids; the tables join them to the classic virtual keys and set-1
// scan codes, which is what the platform layer turns X key events into.
namespace vgl {

constexpr int kKeyIdCount = 173;
constexpr int kWheelNotch = 120;

enum KeyId : int32_t {
    kKeyEsc = 1,
    kKeyBackspace = 5,
    kKeyTab = 6,
    kKeyEnter = 13,
    kKeySpace = 19,
    kKeyInsert = 20,
    kKeyDelete = 21,
    kKeyHome = 22,
    kKeyEnd = 23,
    kKeyPageUp = 24,
    kKeyPageDown = 25,
    kKeyNumLock = 128,
    kKeyArrowUp = 129,
    kKeyArrowDown = 130,
    kKeyArrowLeft = 131,
    kKeyArrowRight = 132,
    kKeyPad0 = 144,
    kKeyF1 = 161,
    kKeyF10 = 170,
    kKeyF12 = 172,
};

// Builds the tables once; a second call does nothing.
bool initKeyTable();
bool initKeyNames();
void exitKeyNames();

int32_t keyFromVirtualKey(int32_t virtualKey); // -1 when unmapped
int32_t keyFromScanCode(int32_t scanCode);     // -1 when unmapped
int32_t virtualKeyFromKey(int32_t keyId);
int32_t scanCodeFromKey(int32_t keyId);
// The name of a key id or of one of the flags; empty for the rest.
std::string keyName(uint32_t keyOrFlag);
inline int32_t wheelNotch() { return kWheelNotch; }

// The text a menu item shows for its accelerator: a tab, the modifiers and
// the key ("\tCtrl+Shift+S"); empty for 0. False when the key cannot be
// shown (no key id, keypad or Win flag, or a key without a text).
bool acceleratorText(uint32_t keyCode, std::string& out);

// A key press or release turned into a key code (key id, keypad flag and
// modifiers), the key id of its scan code and whether it is a first press.
// False when the key has no key id (the event is then left alone).
struct TranslatedKey {
    int32_t key = 0;
    int32_t physicalKey = -1;
    bool firstPress = true;
};
bool translateKey(const platform::NativeEvent& event, uint32_t modifiers, TranslatedKey& out);

} // namespace vgl
