#pragma once

#include <utility>
#include <vector>

namespace Quorvane
{
    // Translates the window system's key and mouse-button numbers (GLFW's)
    // into the numbers the engine's input state uses: Windows virtual-key
    // codes for keys (the values of the Key constants) and 1 left, 2 right,
    // 3 middle, 4 second extended, 5 first extended for mouse buttons.
    //
    // Letters, digits and Space have the same number in both systems; every
    // other key goes through an explicit table. Passing a GLFW number through
    // unchanged would be wrong: GLFW's apostrophe (39) is the virtual-key
    // code of the Right arrow.
    class KeyTable
    {
    public:
        // The virtual-key code of a GLFW key, or 0 when the key has no
        // virtual-key equivalent (such a key is ignored by the window).
        static int ToVirtualKey(int glfwKey);
        // The engine's number of a GLFW mouse button (1 left, 2 right,
        // 3 middle, 4 second extended, 5 first extended), or 0 for buttons the
        // engine does not record.
        static int ToMouseButton(int glfwButton);
        // Every mapped GLFW key with its virtual-key code, in GLFW order.
        static std::vector<std::pair<int, int>> Entries();
    };
}
