/*
 * Checks the translation of GLFW key and mouse button codes into the numbers the Key constants
 * use. A hand-written map is the reference: codes from just below to just above GLFW's range go
 * through KeyTable and must give the map's number, or 0 where the map has none. The table's own
 * entries are then held against the same map, and a few named constants against translated keys.
 */
#include "graphics/Key.h"
#include "platform/KeyTable.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <map>

using namespace Quorvane;

// The whole table, written out from the Windows virtual-key list.
TEST(KeyTable, EveryGlfwKeyGivesItsWindowsNumber)
{
    // Several keys share a number, such as both Enter keys (13) and the left and right Shift (16),
    // so the translation cannot be reversed to a single key.
    std::map<int, int> expected = {
        {GLFW_KEY_SPACE, 32}, {GLFW_KEY_APOSTROPHE, 222}, {GLFW_KEY_COMMA, 188}, {GLFW_KEY_MINUS, 189},
        {GLFW_KEY_PERIOD, 190}, {GLFW_KEY_SLASH, 191}, {GLFW_KEY_SEMICOLON, 186}, {GLFW_KEY_EQUAL, 187},
        {GLFW_KEY_LEFT_BRACKET, 219}, {GLFW_KEY_BACKSLASH, 220}, {GLFW_KEY_RIGHT_BRACKET, 221},
        {GLFW_KEY_GRAVE_ACCENT, 192},
        {GLFW_KEY_ESCAPE, 27}, {GLFW_KEY_ENTER, 13}, {GLFW_KEY_TAB, 9}, {GLFW_KEY_BACKSPACE, 8},
        {GLFW_KEY_INSERT, 45}, {GLFW_KEY_DELETE, 46}, {GLFW_KEY_RIGHT, 39}, {GLFW_KEY_LEFT, 37},
        {GLFW_KEY_DOWN, 40}, {GLFW_KEY_UP, 38}, {GLFW_KEY_PAGE_UP, 33}, {GLFW_KEY_PAGE_DOWN, 34},
        {GLFW_KEY_HOME, 36}, {GLFW_KEY_END, 35}, {GLFW_KEY_CAPS_LOCK, 20}, {GLFW_KEY_SCROLL_LOCK, 145},
        {GLFW_KEY_NUM_LOCK, 144}, {GLFW_KEY_PRINT_SCREEN, 44}, {GLFW_KEY_PAUSE, 19},
        {GLFW_KEY_KP_DECIMAL, 110}, {GLFW_KEY_KP_DIVIDE, 111}, {GLFW_KEY_KP_MULTIPLY, 106},
        {GLFW_KEY_KP_SUBTRACT, 109}, {GLFW_KEY_KP_ADD, 107}, {GLFW_KEY_KP_ENTER, 13},
        {GLFW_KEY_LEFT_SHIFT, 16}, {GLFW_KEY_RIGHT_SHIFT, 16}, {GLFW_KEY_LEFT_CONTROL, 17},
        {GLFW_KEY_RIGHT_CONTROL, 17}, {GLFW_KEY_LEFT_ALT, 18}, {GLFW_KEY_RIGHT_ALT, 18},
        {GLFW_KEY_LEFT_SUPER, 91}, {GLFW_KEY_RIGHT_SUPER, 92}, {GLFW_KEY_MENU, 93},
    };
    // These loops rely on GLFW numbering each run consecutively. F1 to F24 become 112 to 135; F25
    // stays out and so must give 0.
    for (int i = 0; i <= 9; ++i) expected[GLFW_KEY_0 + i] = 48 + i;
    for (int i = 0; i < 26; ++i) expected[GLFW_KEY_A + i] = 65 + i;
    for (int i = 0; i < 24; ++i) expected[GLFW_KEY_F1 + i] = 112 + i;
    for (int i = 0; i <= 9; ++i) expected[GLFW_KEY_KP_0 + i] = 96 + i;

    // Starts at GLFW_KEY_UNKNOWN (-1) and ends one past the last key, so both edges and the unused
    // codes between are tried.
    for (int key = -1; key <= GLFW_KEY_LAST + 1; ++key)
    {
        auto found = expected.find(key);
        const int want = found == expected.end() ? 0 : found->second;
        EXPECT_EQ(KeyTable::ToVirtualKey(key), want) << "GLFW key " << key;
    }
    // Keys without a Windows number are not delivered.
    for (int key : {GLFW_KEY_UNKNOWN, GLFW_KEY_WORLD_1, GLFW_KEY_WORLD_2, GLFW_KEY_F25, GLFW_KEY_KP_EQUAL, 100000})
        EXPECT_EQ(KeyTable::ToVirtualKey(key), 0) << key;

    const auto entries = KeyTable::Entries();
    EXPECT_EQ(entries.size(), expected.size());
    // Indexing adds a 0 for a key the map lacks, so the sizes have to be compared before this
    // loop.
    for (const auto& entry : entries) EXPECT_EQ(expected[entry.first], entry.second) << entry.first;
}

TEST(KeyTable, KeyConstantsMatchTheTranslatedKeys)
{
    EXPECT_EQ(KeyTable::ToVirtualKey(GLFW_KEY_APOSTROPHE), Key::Quotes);
    // GLFW's code for the apostrophe is 39, which is also the number of the right arrow; an
    // untranslated code would be taken for that arrow.
    EXPECT_NE(KeyTable::ToVirtualKey(GLFW_KEY_APOSTROPHE), Key::Right);
    EXPECT_EQ(KeyTable::ToVirtualKey(GLFW_KEY_RIGHT), Key::Right);
    EXPECT_EQ(KeyTable::ToVirtualKey(GLFW_KEY_SPACE), Key::Space);
    EXPECT_EQ(KeyTable::ToVirtualKey(GLFW_KEY_S), Key::S);
    EXPECT_EQ(KeyTable::ToVirtualKey(GLFW_KEY_L), Key::L);
    EXPECT_EQ(KeyTable::ToVirtualKey(GLFW_KEY_RIGHT_CONTROL), Key::RControlKey);
    // Key::Subtract is the minus of the main row (189), not the keypad's (109).
    EXPECT_EQ(KeyTable::ToVirtualKey(GLFW_KEY_MINUS), Key::Subtract);
    EXPECT_EQ(KeyTable::ToVirtualKey(GLFW_KEY_KP_SUBTRACT), Key::NumPadSubtract);
    EXPECT_EQ(KeyTable::ToVirtualKey(GLFW_KEY_GRAVE_ACCENT), Key::Tilde);
}

TEST(KeyTable, MouseButtonsLeftRightMiddleAndBothExtended)
{
    // The extended buttons cross over: GLFW's button 4 gives 5 and its button 5 gives 4.
    const std::map<int, int> expected = {{GLFW_MOUSE_BUTTON_LEFT, 1}, {GLFW_MOUSE_BUTTON_RIGHT, 2},
                                         {GLFW_MOUSE_BUTTON_MIDDLE, 3}, {GLFW_MOUSE_BUTTON_4, 5},
                                         {GLFW_MOUSE_BUTTON_5, 4}};
    for (int button = -1; button <= GLFW_MOUSE_BUTTON_LAST + 1; ++button)
    {
        auto found = expected.find(button);
        EXPECT_EQ(KeyTable::ToMouseButton(button), found == expected.end() ? 0 : found->second) << button;
    }
}
