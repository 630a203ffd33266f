// Component sections: the scripts of a record with their property values,
// and the flowgraph connections from their outputs.
//
// Section: int32 script count; per script its path (string), int32 property
// count and the properties (name string, int32 integer flag, then an int32
// or a string by the flag). From version 4 on the connection list follows:
// three ignored int32, int32 connection count, and per connection the source
// script path, the output, the target entity id, the target script path,
// the input, int32 argument count and per argument (entity id, script path,
// function name).

#include "maps/Map.h"

#include "foundation/FileSystem.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "foundation/math/Vec2.h"
#include "scene/Component.h"
#include "scene/ComponentBase.h"
#include "scene/Connection.h"
#include "scene/Entity.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Quorvane
{
    namespace
    {
        // The C library's atoi, without its undefined results for numbers
        // out of range.
        int TextToInt(const std::string& text)
        {
            const long value = std::strtol(text.c_str(), nullptr, 10);
            if (value > INT_MAX) return INT_MAX;
            if (value < INT_MIN) return INT_MIN;
            return static_cast<int>(value);
        }

        Component* FindComponent(Entity* entity, const std::string& path)
        {
            return entity ? entity->GetComponent(FileSystem::StripAll(path)) : nullptr;
        }
    }

    int Map::ReadScripts(Entity* entity)
    {
        // A script takes at least its path and property count.
        const int count = ReadCount(8, "script");
        // A script file run for the first time may delete the entity.
        CallGuard alive(entity);
        for (int i = 0; i < count; ++i)
        {
            const std::string scriptpath = ReadString();
            Component* component = nullptr;
            if (entity && alive.Alive())
            {
                if (String::Lower(FileSystem::ExtractExt(scriptpath)) != "lua")
                    Print("Error: Script \"" + scriptpath + "\" is not a Lua file.");
                else if (IsSafePath(scriptpath))
                    component = entity->AddComponent(scriptpath);
            }
            const int properties = ReadCount(12, "property");
            for (int p = 0; p < properties; ++p)
            {
                const std::string name = String::Trim(ReadString());
                const bool integer = ReadInt() != 0;
                int number = 0;
                std::string text;
                if (integer)
                    number = ReadInt();
                else
                    text = ReadString();
                if (!component || !component->GetBase()) continue;
                const auto& types = component->GetBase()->propertytypes;
                auto found = types.find(name);
                if (found == types.end()) continue;
                const std::string& type = found->second;
                if (type == "entity")
                {
                    if (!integer || number == 0) continue;
                    auto target = entityids.find(number);
                    if (target == entityids.end()) continue;
                    referencedentities.insert(target->second);
                    component->SetEntity(name, target->second, false);
                }
                else if (type == "float")
                    component->SetFloat(name, String::Float(text));
                else if (type == "int" || type == "choice")
                    component->SetInt(name, TextToInt(text));
                else if (type == "vec2")
                    component->SetEntity(name, new Vec2(text), true);
                else if (type == "vec3")
                    component->SetEntity(name, new Vec3(text), true);
                else if (type == "vec4" || type == "color")
                    component->SetEntity(name, new Vec4(text), true);
                else if (type == "bool")
                    component->SetBool(name, TextToInt(text) != 0);
                else if (type == "string" || type == "choiceedit" || type == "path")
                    component->SetString(name, text);
            }
        }
        return position;
    }

    void Map::ReadConnections(Entity* entity)
    {
        ReadInt();
        ReadInt();
        ReadInt();
        // Five fields and the argument count.
        const int count = ReadCount(24, "connection");
        for (int i = 0; i < count; ++i)
        {
            const std::string sourcepath = ReadString();
            const std::string output = ReadString();
            Entity* target = ReadEntityReference();
            const std::string targetpath = ReadString();
            const std::string input = ReadString();
            Connection* connection = nullptr;
            if (entity && target)
            {
                Component* source = FindComponent(entity, sourcepath);
                Component* destination = FindComponent(target, targetpath);
                if (source && destination) connection = source->AddConnection(output, destination, input);
            }
            // Arguments are read also for a connection not made.
            const int arguments = ReadCount(12, "argument");
            for (int k = 0; k < arguments; ++k)
            {
                Entity* owner = ReadEntityReference();
                const std::string componentpath = ReadString();
                const std::string function = ReadString();
                if (!connection || !owner) continue;
                Component* component = FindComponent(owner, componentpath);
                if (component) connection->SetArgument(component, function, k);
            }
        }
    }

    void Map::RunScriptPass()
    {
        flowgraphoffsets.assign(loadedentities.size(), -1);
        for (size_t i = 0; i < loadedentities.size(); ++i)
        {
            Entity* entity = loadedentities[i];
            if (!entity || entity->prefabmember || i >= scriptoffsets.size()) continue;
            const std::pair<int, int>& section = scriptoffsets[i];
            if (section.first < 0) continue;
            position = section.first;
            limit = section.second;
            try
            {
                flowgraphoffsets[i] = ReadScripts(entity);
            }
            catch (const FormatError& error)
            {
                Print("Error: " + error.message);
                damaged = true;
            }
        }
    }

    void Map::RunConnectionPass()
    {
        for (size_t i = 0; i < loadedentities.size(); ++i)
        {
            Entity* entity = loadedentities[i];
            if (!entity || entity->prefabmember || i >= flowgraphoffsets.size() || flowgraphoffsets[i] < 0) continue;
            position = flowgraphoffsets[i];
            limit = scriptoffsets[i].second;
            try
            {
                ReadConnections(entity);
            }
            catch (const FormatError& error)
            {
                Print("Error: " + error.message);
                damaged = true;
            }
        }
    }
}
