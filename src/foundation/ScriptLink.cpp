/*
 * Gives the script hooks their storage; they start as null pointers, so code must test a hook
 * before calling through it.
 */
#include "foundation/ScriptLink.h"

namespace Quorvane
{
    bool (*ScriptLink::IsInvoking)() = nullptr;
    bool (*ScriptLink::IsDebuggerConnected)() = nullptr;
    void (*ScriptLink::SendStackAndWait)() = nullptr;
    void (*ScriptLink::PushObject)(Object*, const char*, bool) = nullptr;
    bool (*ScriptLink::SetObjectReference)(Object*, bool) = nullptr;
    void (*ScriptLink::CollectGarbage)() = nullptr;
    void (*ScriptLink::ObjectDestroyed)(Object*) = nullptr;
}
