/*
 * Translates between key ids, virtual keys and scan codes, and builds menu text for accelerators.
 * One set of tables, filled on first use, serves the lookups in both directions, with -1 for
 * anything unknown or out of range. translateKey combines those lookups with the keypad test to
 * turn a native key event into a key code, and acceleratorText goes the other way, from key code
 * to readable text.
 */
#include "vgl/Keys.h"

#include "platform/X11Display.h"
#include "vgl/GuiEvents.h"

#include <array>
#include <cstdio>
#include <map>

namespace vgl {

namespace {

struct KeyRow {
    int32_t id;
    int32_t virtualKey;
    int32_t scanCode;
};

constexpr KeyRow kKeyRows[] = {
    {1, 27, 1},     {2, 192, 41},   {3, 189, 12},   {4, 187, 13},   {5, 8, 14},     {6, 9, 15},
    {7, 219, 26},   {8, 221, 27},   {10, 186, 39},  {11, 222, 40},  {12, 220, 43},  {13, 13, 28},
    {15, 188, 51},  {16, 190, 52},  {17, 191, 53},  {19, 32, 57},   {20, 45, 82},   {21, 46, 83},
    {22, 36, 71},   {23, 35, 79},   {24, 33, 73},   {25, 34, 81},   {128, 144, 197}, {129, 38, 72},
    {130, 40, 80},  {131, 37, 75},  {132, 39, 77},  {154, 111, 181}, {155, 106, 183}, {156, 109, 202},
    {157, 107, 206},
};

constexpr int32_t kLetterScanCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Keypad keys are stored with 0x80 added to the scan code, which keeps them apart from the
// navigation keys: keypad 8 is 200, Up is 72. translateKey adds the same offset before its lookup.
constexpr int32_t kKeypadScanCodes[10] = {210, 207, 208, 209, 203, 204, 205, 199, 200, 201};

struct KeyTables {
    std::array<int32_t, kKeyIdCount> virtualKeyOfId;
    std::array<int32_t, kKeyIdCount> scanCodeOfId;
    std::array<int32_t, 256> idOfVirtualKey;
    std::array<int32_t, 256> idOfScanCode;
};

KeyTables gTables;
bool gTablesBuilt = false;
std::map<uint32_t, std::string> gKeyNames;

// Nothing is checked here: the id must be below kKeyIdCount and both codes within 0 to 255. A
// repeated code would overwrite the earlier entry.
void addKey(int32_t id, int32_t virtualKey, int32_t scanCode)
{
    gTables.virtualKeyOfId[id] = virtualKey;
    gTables.scanCodeOfId[id] = scanCode;
    gTables.idOfVirtualKey[virtualKey] = id;
    gTables.idOfScanCode[scanCode] = id;
}

void ensureTables()
{
    if (!gTablesBuilt)
        initKeyTable();
}

} // namespace

bool initKeyTable()
{
    if (gTablesBuilt)
        return true;
    // Everything starts as unknown, so gaps between the keys added below answer -1.
    gTables.virtualKeyOfId.fill(-1);
    gTables.scanCodeOfId.fill(-1);
    gTables.idOfVirtualKey.fill(-1);
    gTables.idOfScanCode.fill(-1);
    for (const KeyRow& row : kKeyRows)
        addKey(row.id, row.virtualKey, row.scanCode);
    for (int32_t i = 0; i < 26; ++i)
        addKey(65 + i, 65 + i, kLetterScanCodes[i]);
    // Zero stands apart because its scan code follows that of 9: digits 1 to 9 have 2 to 10, and 0
    // has 11.
    addKey(48, 48, 11);
    for (int32_t i = 1; i <= 9; ++i)
        addKey(48 + i, 48 + i, 1 + i);
    for (int32_t i = 0; i < 10; ++i)
        addKey(144 + i, 96 + i, kKeypadScanCodes[i]);
    for (int32_t i = 0; i < 10; ++i)
        addKey(161 + i, 112 + i, 59 + i);
    // F11 and F12 continue the ids and virtual keys of F1 to F10, but their scan codes do not
    // follow on from 68.
    addKey(171, 122, 87);
    addKey(172, 123, 88);
    gTablesBuilt = true;
    return true;
}

bool initKeyNames()
{
    if (!gKeyNames.empty())
        return true;
    // Key ids and modifier flags share one map; the flags start far above the largest id, so they
    // cannot collide.
    gKeyNames = {{1, "Esc"},       {5, "BkSp"},      {6, "Tab"},        {9, "CapsLock"},   {13, "Enter"},
                 {14, "Shift"},    {18, "Ctrl"},     {19, "Space"},     {20, "Ins"},       {21, "Del"},
                 {22, "Home"},     {23, "End"},      {24, "PgUp"},      {25, "PgDn"},      {128, "NumLock"},
                 {129, "Up"},      {130, "Down"},    {131, "Left"},     {132, "Right"},    {kKeypadFlag, "Num"},
                 {kModShift, "Shift"}, {kModCtrl, "Ctrl"}, {kModAlt, "Alt"}};
    return true;
}

void exitKeyNames()
{
    // The next keyName call fills the map again.
    gKeyNames.clear();
}

int32_t keyFromVirtualKey(int32_t virtualKey)
{
    ensureTables();
    return virtualKey >= 0 && virtualKey < 256 ? gTables.idOfVirtualKey[virtualKey] : -1;
}

int32_t keyFromScanCode(int32_t scanCode)
{
    ensureTables();
    return scanCode >= 0 && scanCode < 256 ? gTables.idOfScanCode[scanCode] : -1;
}

int32_t virtualKeyFromKey(int32_t keyId)
{
    ensureTables();
    return keyId >= 0 && keyId < kKeyIdCount ? gTables.virtualKeyOfId[keyId] : -1;
}

int32_t scanCodeFromKey(int32_t keyId)
{
    ensureTables();
    return keyId >= 0 && keyId < kKeyIdCount ? gTables.scanCodeOfId[keyId] : -1;
}

std::string keyName(uint32_t keyOrFlag)
{
    initKeyNames();
    const auto it = gKeyNames.find(keyOrFlag);
    return it == gKeyNames.end() ? std::string() : it->second;
}

// Builds a tab, the modifiers in the fixed order Ctrl, Alt, Shift, and the key: 0x30000041 is id
// 65 with Ctrl and Shift and gives "\tCtrl+Shift+A". A code of 0 means no accelerator and succeeds
// with empty text. On failure the text is left empty as well.
bool acceleratorText(uint32_t keyCode, std::string& out)
{
    out.clear();
    if (keyCode == 0)
        return true;
    const int32_t id = static_cast<int32_t>(keyCode & kKeyIdMask);
    // The mask lets only Shift, Ctrl and Alt through; a code with the Win or keypad bit is
    // refused.
    if (id == 0 || (keyCode & 0x8fff0000u))
        return false;
    std::string key;
    char buffer[16];
    if (id >= 161 && id <= 172) {
        std::snprintf(buffer, sizeof buffer, "F%d", id - 160);
        key = buffer;
    } else if (id >= 48 && id <= 57) {
        // Ids of digits and letters equal their ASCII codes, so the id is the character itself.
        key = std::string(1, static_cast<char>(id));
    } else if (id >= 65 && id <= 90) {
        key = std::string(1, static_cast<char>(id));
    } else if (id >= 144 && id <= 153) {
        key = "Num";
        key.push_back(static_cast<char>('0' + id - 144));
    } else if (id == 1 || id == 5 || id == 6 || id == 13 || (id >= 19 && id <= 25) || (id >= 129 && id <= 132)) {
        // CapsLock, Shift, Ctrl and NumLock have names too, but they are not accepted here and
        // fail in the symbol lookup below.
        key = keyName(static_cast<uint32_t>(id));
    } else {
        static const std::map<int32_t, const char*> kSymbols = {
            {2, "~"}, {3, "-"},  {4, "="},  {7, "["},  {8, "]"},  {10, ";"},
            {11, "'"}, {12, "\\"}, {15, ","}, {16, "."}, {17, "/"}, {154, "Num/"},
            {155, "Num*"}, {156, "Num-"}, {157, "Num+"}};
        const auto it = kSymbols.find(id);
        if (it == kSymbols.end())
            return false;
        key = it->second;
    }
    out.assign(1, '\t');
    for (uint32_t flag : {uint32_t{kModCtrl}, uint32_t{kModAlt}, uint32_t{kModShift}})
        if (keyCode & flag) {
            out.append(keyName(flag));
            out.push_back('+');
        }
    out.append(key);
    return true;
}

// Leaves the output untouched when the key has no id.
bool translateKey(const platform::NativeEvent& event, uint32_t modifiers, TranslatedKey& out)
{
    const int32_t virtualKey = platform::X11Display::virtualKeyOf(event.baseKeysym);
    const int32_t id = keyFromVirtualKey(virtualKey);
    if (id < 0)
        return false;
    int32_t scanCode = -1;
    bool extended = false;
    platform::X11Display::scanCodeOf(event.keycode, scanCode, extended);
    bool keypad = false;
    // The extended flag tells twin keys apart, but in opposite senses: Enter is on the keypad when
    // extended, the navigation keys, Ins and Del when not. Virtual keys 96 to 111 exist only on
    // the keypad.
    if (virtualKey == 13)
        keypad = extended;
    else if ((virtualKey >= 33 && virtualKey <= 40) || virtualKey == 45 || virtualKey == 46)
        keypad = !extended;
    else if (virtualKey >= 96 && virtualKey <= 111)
        keypad = true;
    out.key = id | static_cast<int32_t>(modifiers) | (keypad ? static_cast<int32_t>(kKeypadFlag) : 0);
    // The physical key ignores what the key currently means. Keypad 8 acting as Up, with scan code
    // 72 and not extended, has id 129 plus the keypad flag, yet 72 + 128 = 200 gives physical key
    // 152, the keypad 8.
    out.physicalKey = scanCode < 0 ? -1 : keyFromScanCode(scanCode + (keypad ? 0x80 : 0));
    out.firstPress = !event.autoRepeat;
    return true;
}

} // namespace vgl
