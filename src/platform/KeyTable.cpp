/*
 * Maps GLFW key and mouse-button numbers to the engine's numbers. The key table is built once, on
 * first use, into an array indexed by GLFW key number; lookups and the listing of entries then
 * read that same array, which is not written again. Mouse buttons are few and go through a switch
 * instead. In both directions 0 means "no equivalent", so callers can test the result without a
 * separate flag.
 */
#include "platform/KeyTable.h"

#include <GLFW/glfw3.h>

#include <array>

namespace Quorvane
{
    namespace
    {
        // Virtual-key codes indexed by GLFW key number (0 to GLFW_KEY_LAST).
        // 0 marks a key without a virtual-key equivalent.
        std::array<unsigned char, GLFW_KEY_LAST + 1> BuildTable()
        {
            // The braces zero the array, so a key that no line below sets stays at 0, the mark for
            // "no equivalent".
            std::array<unsigned char, GLFW_KEY_LAST + 1> table{};
            auto set = [&table](int glfwKey, int virtualKey) { table[glfwKey] = static_cast<unsigned char>(virtualKey); };

            set(GLFW_KEY_SPACE, 32);
            // Both systems number the digits in a row, so the offset carries over: GLFW_KEY_5
            // gives 48 + 5 = 53.
            for (int key = GLFW_KEY_0; key <= GLFW_KEY_9; ++key) set(key, 48 + key - GLFW_KEY_0);
            for (int key = GLFW_KEY_A; key <= GLFW_KEY_Z; ++key) set(key, 65 + key - GLFW_KEY_A);

            // Punctuation: the "OEM" codes of a US keyboard.
            set(GLFW_KEY_SEMICOLON, 186);
            set(GLFW_KEY_EQUAL, 187);
            set(GLFW_KEY_COMMA, 188);
            set(GLFW_KEY_MINUS, 189);
            set(GLFW_KEY_PERIOD, 190);
            set(GLFW_KEY_SLASH, 191);
            set(GLFW_KEY_GRAVE_ACCENT, 192);
            set(GLFW_KEY_LEFT_BRACKET, 219);
            set(GLFW_KEY_BACKSLASH, 220);
            set(GLFW_KEY_RIGHT_BRACKET, 221);
            set(GLFW_KEY_APOSTROPHE, 222);

            set(GLFW_KEY_ESCAPE, 27);
            set(GLFW_KEY_ENTER, 13);
            set(GLFW_KEY_TAB, 9);
            set(GLFW_KEY_BACKSPACE, 8);
            set(GLFW_KEY_INSERT, 45);
            set(GLFW_KEY_DELETE, 46);
            set(GLFW_KEY_RIGHT, 39);
            set(GLFW_KEY_LEFT, 37);
            set(GLFW_KEY_DOWN, 40);
            set(GLFW_KEY_UP, 38);
            set(GLFW_KEY_PAGE_UP, 33);
            set(GLFW_KEY_PAGE_DOWN, 34);
            set(GLFW_KEY_HOME, 36);
            set(GLFW_KEY_END, 35);
            set(GLFW_KEY_CAPS_LOCK, 20);
            set(GLFW_KEY_SCROLL_LOCK, 145);
            set(GLFW_KEY_NUM_LOCK, 144);
            set(GLFW_KEY_PRINT_SCREEN, 44);
            set(GLFW_KEY_PAUSE, 19);
            // F1 to F24 become 112 to 135; F5, for example, gives 112 + 4 = 116.
            for (int key = GLFW_KEY_F1; key <= GLFW_KEY_F24; ++key) set(key, 112 + key - GLFW_KEY_F1);

            // The keypad digits have codes of their own, apart from the top row: keypad 7 gives 96
            // + 7 = 103, while the 7 above the letters gives 55.
            for (int key = GLFW_KEY_KP_0; key <= GLFW_KEY_KP_9; ++key) set(key, 96 + key - GLFW_KEY_KP_0);
            set(GLFW_KEY_KP_DECIMAL, 110);
            set(GLFW_KEY_KP_DIVIDE, 111);
            set(GLFW_KEY_KP_MULTIPLY, 106);
            set(GLFW_KEY_KP_SUBTRACT, 109);
            set(GLFW_KEY_KP_ADD, 107);
            set(GLFW_KEY_KP_ENTER, 13);

            // Windows reports both keys of a pair under one code.
            set(GLFW_KEY_LEFT_SHIFT, 16);
            set(GLFW_KEY_RIGHT_SHIFT, 16);
            set(GLFW_KEY_LEFT_CONTROL, 17);
            set(GLFW_KEY_RIGHT_CONTROL, 17);
            set(GLFW_KEY_LEFT_ALT, 18);
            set(GLFW_KEY_RIGHT_ALT, 18);
            set(GLFW_KEY_LEFT_SUPER, 91);
            set(GLFW_KEY_RIGHT_SUPER, 92);
            set(GLFW_KEY_MENU, 93);
            // Left without a code: GLFW_KEY_WORLD_1, GLFW_KEY_WORLD_2 (their
            // meaning depends on the layout), GLFW_KEY_F25, GLFW_KEY_KP_EQUAL.
            return table;
        }

        const std::array<unsigned char, GLFW_KEY_LAST + 1>& Table()
        {
            // A local static is built by the first call, and the language makes that safe even if
            // several threads arrive together.
            static const auto table = BuildTable();
            return table;
        }
    }

    int KeyTable::ToVirtualKey(int glfwKey)
    {
        // GLFW reports keys it can't name as GLFW_KEY_UNKNOWN, which is -1; without this test it
        // would index before the array.
        if (glfwKey < 0 || glfwKey > GLFW_KEY_LAST) return 0;
        return Table()[glfwKey];
    }

    int KeyTable::ToMouseButton(int glfwButton)
    {
        switch (glfwButton)
        {
        case GLFW_MOUSE_BUTTON_LEFT: return 1;
        case GLFW_MOUSE_BUTTON_RIGHT: return 2;
        case GLFW_MOUSE_BUTTON_MIDDLE: return 3;
        // X11 button 8 ("back") is Windows' first extended button, recorded
        // as 5; button 9 ("forward") is the second, recorded as 4.
        case GLFW_MOUSE_BUTTON_4: return 5;
        case GLFW_MOUSE_BUTTON_5: return 4;
        default: return 0;
        }
    }

    // Walks the table upwards and skips the zeros. GLFW keys are unique in the result but codes
    // are not: Enter and keypad Enter both appear with 13, so the list can't be inverted one to
    // one.
    std::vector<std::pair<int, int>> KeyTable::Entries()
    {
        std::vector<std::pair<int, int>> entries;
        const auto& table = Table();
        for (int key = 0; key <= GLFW_KEY_LAST; ++key)
            if (table[key] != 0) entries.emplace_back(key, table[key]);
        return entries;
    }
}
