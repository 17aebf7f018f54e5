/*
 * Checks the key mappings with tables: virtual keys and scan codes to key ids, ids to names and
 * accelerator text, X key events to translated keys, and X modifier state to flags. Modifier and
 * keypad flags are or'ed into the key id, so one integer describes a whole shortcut. The tests
 * share no state, and most checks print the row's input or label when they fail.
 */
#include "platform/X11Display.h"
#include "vgl/GuiEvents.h"
#include "vgl/Keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

using namespace vgl;

TEST(KeyTables, VirtualKeysAndScanCodesMapToKeyIds)
{
    struct Case {
        int32_t virtualKey, scanCode, id;
    };
    // Letters and digits use their character code as id, such as 65 for A. Scan codes 72 and 200,
    // which is 72 + 128, are different keys with ids 129 and 152. Ids 170 and 171 are neighbours
    // although their scan codes jump from 68 to 87.
    const Case cases[] = {
        {27, 1, 1},     {8, 14, 5},     {13, 28, 13},    {65, 30, 65},   {90, 44, 90},  {48, 11, 48},
        {49, 2, 49},    {57, 10, 57},   {96, 210, 144},  {104, 200, 152}, {112, 59, 161}, {121, 68, 170},
        {122, 87, 171}, {123, 88, 172}, {38, 72, 129},   {111, 181, 154}, {107, 206, 157}, {192, 41, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyFromVirtualKey(c.virtualKey), c.id) << c.virtualKey;
        EXPECT_EQ(keyFromScanCode(c.scanCode), c.id) << c.scanCode;
        EXPECT_EQ(virtualKeyFromKey(c.id), c.virtualKey);
    }
    // -1 means no key: for a key without an id, a code as large as 300, and a negative one.
    EXPECT_EQ(keyFromVirtualKey(16), -1); // Shift has no key id
    EXPECT_EQ(keyFromVirtualKey(300), -1);
    EXPECT_EQ(keyFromScanCode(-1), -1);
}

TEST(KeyNames, NamedKeysAndFlags)
{
    EXPECT_EQ(keyName(1), "Esc");
    EXPECT_EQ(keyName(25), "PgDn");
    EXPECT_EQ(keyName(kKeypadFlag), "Num");
    EXPECT_EQ(keyName(kModCtrl), "Ctrl");
    // A letter has no entry among the named keys and gives an empty string.
    EXPECT_EQ(keyName(65), "");
}

TEST(AcceleratorText, ModifiersInOrderThenTheKey)
{
    struct Case {
        uint32_t key;
        bool ok;
        const char* text;
    };
    // The text starts with a tab, and modifiers come out as Ctrl, Alt, Shift. Key 0 succeeds with
    // empty text, whereas a modifier without a key fails. The keypad flag on a letter and the Win
    // modifier are refused.
    const Case cases[] = {
        {'S' | kModCtrl | kModShift, true, "\tCtrl+Shift+S"},
        {'S' | kModShift | kModAlt | kModCtrl, true, "\tCtrl+Alt+Shift+S"},
        {171, true, "\tF11"},
        {2, true, "\t~"},
        {12, true, "\t\\"},
        {50, true, "\t2"},
        {146, true, "\tNum2"},
        {155 | kModAlt, true, "\tAlt+Num*"},
        {21, true, "\tDel"},
        {0, true, ""},
        {'S' | kKeypadFlag, false, ""},
        {'S' | kModWin | kModCtrl, false, ""},
        {kModCtrl, false, ""}, // no key id
        {128, false, ""},      // Num Lock has no text
    };
    for (const Case& c : cases) {
        // Old content shows whether success replaces the string, even with the empty text of key
        // 0. After a failure the content is left unchecked.
        std::string text = "stale";
        EXPECT_EQ(acceleratorText(c.key, text), c.ok) << std::hex << c.key;
        if (c.ok) {
            EXPECT_EQ(text, c.text);
        }
    }
}

namespace {

platform::NativeEvent keyEvent(uint32_t keycode, uint32_t keysym, bool repeat = false)
{
    platform::NativeEvent e;
    e.type = platform::NativeEventType::KeyDown;
    e.keycode = keycode;
    e.keysym = keysym;
    // Same as the keysym, as if no modifier had altered the symbol.
    e.baseKeysym = keysym;
    e.autoRepeat = repeat;
    return e;
}

} // namespace

TEST(KeyTranslation, KeypadAndExtendedKeysFollowTheScanCodeRules)
{
    // X key codes are the Linux input codes plus 8.
    struct Case {
        const char* what;
        uint32_t keycode, keysym;
        int32_t key, physical;
    };
    // Keypad code 72 gives key 129 or 152 depending on Num Lock, but its physical key stays 152.
    // The separate arrow Up, code 103, gives 129 for both. Keypad Enter and Delete have a key but
    // a physical key of -1.
    const Case cases[] = {
        {"Enter", 28 + 8, XK_Return, 13, 13},
        {"keypad Enter", 96 + 8, XK_KP_Enter, 13 | int32_t(kKeypadFlag), -1},
        {"keypad Up, Num Lock off", 72 + 8, XK_KP_Up, 129 | int32_t(kKeypadFlag), 152},
        {"arrow Up", 103 + 8, XK_Up, 129, 129},
        {"keypad 8, Num Lock on", 72 + 8, XK_KP_8, 152 | int32_t(kKeypadFlag), 152},
        {"keypad divide", 98 + 8, XK_KP_Divide, 154 | int32_t(kKeypadFlag), 154},
        {"Delete", 111 + 8, XK_Delete, 21, 21},
        {"keypad Delete", 83 + 8, XK_KP_Delete, 21 | int32_t(kKeypadFlag), -1},
        {"F10", 68 + 8, XK_F10, 170, 170},
        {"letter a", 30 + 8, XK_a, 65, 65},
    };
    for (const Case& c : cases) {
        TranslatedKey out;
        ASSERT_TRUE(translateKey(keyEvent(c.keycode, c.keysym), 0, out)) << c.what;
        EXPECT_EQ(out.key, c.key) << c.what;
        EXPECT_EQ(out.physicalKey, c.physical) << c.what;
        EXPECT_TRUE(out.firstPress);
    }
}

TEST(KeyTranslation, ModifiersRepeatsAndUnknownKeys)
{
    TranslatedKey out;
    // The lower-case symbol becomes the id of 'S' with both modifiers or'ed in, and the repeat
    // flag turns firstPress off.
    ASSERT_TRUE(translateKey(keyEvent(31 + 8, XK_s, true), kModCtrl | kModShift, out));
    EXPECT_EQ(out.key, 'S' | int32_t(kModCtrl | kModShift));
    EXPECT_FALSE(out.firstPress);
    // Keys without an id return false, so out is not read after these calls.
    EXPECT_FALSE(translateKey(keyEvent(42 + 8, XK_Shift_L), 0, out));
    EXPECT_FALSE(translateKey(keyEvent(56 + 8, XK_Alt_L), 0, out));
    EXPECT_FALSE(translateKey(keyEvent(200, XK_F20), 0, out));
}

TEST(Modifiers, WinOnlyCountsWithAnotherModifier)
{
    // Super alone gives no flags, but together with Control both are reported.
    EXPECT_EQ(modifiersFromState(platform::kStateSuper, true), 0u);
    EXPECT_EQ(modifiersFromState(platform::kStateControl | platform::kStateSuper, false), kModCtrl | kModWin);
    EXPECT_EQ(modifiersFromState(platform::kStateShift | platform::kStateAlt, false), kModShift | kModAlt);
    // Lock states add no flags, so shortcuts still match while a lock is on.
    EXPECT_EQ(modifiersFromState(platform::kStateNumLock | platform::kStateLock, false), 0u);
}
