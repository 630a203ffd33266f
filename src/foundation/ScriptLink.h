#pragma once

namespace Quorvane
{
    class Object;

    // The foundation sits below the script interpreter but must ask it a few
    // things (is a script call running, push this object, keep it in the
    // object table). The interpreter fills these in when it starts; until
    // then every answer is "no script".
    struct ScriptLink
    {
        // True while the engine is inside a script call.
        static bool (*IsInvoking)();
        // True when a remote script debugger is connected.
        static bool (*IsDebuggerConnected)();
        // Sends the script stack to the debugger and waits until it lets
        // execution continue.
        static void (*SendStackAndWait)();
        // Pushes an object onto the script stack under the given type name;
        // owned values are handed to the script garbage collector.
        static void (*PushObject)(Object* object, const char* typeName, bool owned);
        // Stores the object in (or removes it from) the global "objecttable".
        // Returns false when there is no such table.
        static bool (*SetObjectReference)(Object* object, bool reference);
        // Runs a full script garbage collection.
        static void (*CollectGarbage)();
        // Called when an object that was pushed to a script is destroyed, so
        // the script side can forget it.
        static void (*ObjectDestroyed)(Object* object);
        // The script side calls this for every object it pushes: only those
        // report their destruction through ObjectDestroyed.
        static void NotePushed(Object* object);
        // A value that one script value owns (its collector deletes it): a
        // Release to 0 leaves it to that collector.
        static void SetScriptOwned(Object* object, bool owned);
    };
}
