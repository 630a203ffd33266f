#pragma once

#include "foundation/Asset.h"

#include <map>
#include <string>

namespace Quorvane
{
    class Component;

    // The class of a script component: one script file, run once per path.
    // Running it fills the global table "Script", which becomes the global
    // named after the file (its name without folder and extension); each
    // component made from it gets a copy of that table's fields. Cached in
    // the graphics driver under the lower-cased real path.
    class ComponentBase : public Asset
    {
    public:
        ComponentBase();
        // Prints "Deleting script "<path>"" when the path is set, then Reset.
        ~ComponentBase() noexcept(false) override;

        std::string GetClassName() override;
        // Reads the declared property types ("Script.name = value -- type"),
        // then runs the file into a new "Script" table, which becomes the
        // class global. False when the file cannot be read or fails to run
        // (the interpreter prints the "Lua Error:" line).
        bool Reload(int flags = 0) override;
        // Calls the class's "Cleanup" (with the class table as self) and
        // removes the class global, when it still holds this class's table.
        void Reset() override;
        // Classes are not copied: null.
        Asset* Copy() override;
        // A new component of this class (reference count 1) with its own
        // instance table in "componenttable".
        virtual Component* Instance();

        // The file name without folder and extension.
        std::string classname;
        // Declared property types by name: the lower-cased type word.
        std::map<std::string, std::string> propertytypes;

    private:
        // Pushes this class's table (kept in "scriptbasetable"); nil when it
        // has none.
        void PushClassTable();
        bool loaded = false;
    };
}
