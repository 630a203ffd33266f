#pragma once

namespace Quorvane
{
    // Untyped hook function. The code that fires a hook id casts each function
    // back to the signature that id defines before calling it.
    using HookFunction = void (*)();

    template <typename F>
    inline HookFunction ToHookFunction(F function) { return reinterpret_cast<HookFunction>(function); }

    template <typename F>
    inline F FromHookFunction(HookFunction function) { return reinterpret_cast<F>(function); }

    // Hook ids. Global hooks (System::AddHook) and per-object hooks
    // (Object::AddHook) are two separate number spaces.
    class Hook
    {
    public:
        // Global hooks.
        static constexpr int PrintHook = 1;          // (const char* line)
        static constexpr int NavMeshHook = 5;        // ()
        static constexpr int RuntimeErrorHook = 100; // (const char* message)

        // Per-object hooks.
        static constexpr int DestroyHook = 1;        // (Object*)
        static constexpr int UpdateHook = 2;         // (Entity*)
        static constexpr int UpdatePhysicsHook = 4;  // (Entity*)
        static constexpr int DrawHook = 5;           // (Entity*)
        static constexpr int DrawEachHook = 6;       // (Entity*)
        static constexpr int UpdateMatrixHook = 7;   // (Entity*)
        static constexpr int CollisionHook = 8;
        static constexpr int PostRenderHook = 9;
        static constexpr int CameraPostRenderHook = 101;
        static constexpr int CameraPreRenderHook = 102;
    };
}
