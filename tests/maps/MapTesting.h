#pragma once

// Shared helpers of the map tests: a headless driver, a current world and a
// temporary folder that is the working folder (map paths are relative to
// the folder the game runs from), and a text picture of an entity tree.

#include "foundation/Asset.h"
#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/String.h"
#include "maps/Map.h"
#include "maps/SceneWriter.h"
#include "scripting/Interpreter.h"
#include "scripting/ScriptTest.h"
#include "scene/Entity.h"
#include "scene/World.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include "../scene/SceneTesting.h"

#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace Quorvane::Testing
{
    // Two prefab files with a listener in the folder: "child.pfb", a pivot
    // root with a listener and a pivot below it, and "root.pfb", whose root
    // is a listener.
    inline void PutListenerPrefabs(const TempFolder& folder)
    {
        SceneWriter withchild;
        SceneWriter::Record root(SceneWriter::PivotKind);
        root.children.push_back(SceneWriter::Record(SceneWriter::ListenerKind));
        root.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
        withchild.Add(root);
        folder.Put("child.pfb", withchild.Write());
        SceneWriter listenerroot;
        listenerroot.Add(SceneWriter::Record(SceneWriter::ListenerKind));
        folder.Put("root.pfb", listenerroot.Write());
    }

    class MapTest : public SceneTest
    {
    protected:
        void SetUp() override { SceneTest::SetUp(); }

        // For maps with components: a fresh script state started in the
        // assets folder (where "Scripts/Error.lua" is found), then the
        // test's own folder as the working folder, where maps and their
        // scripts are put.
        void SetUpWithScripts()
        {
            ASSERT_NO_FATAL_FAILURE(StartScripts(folder.Path()));
            MapTest::SetUp();
        }

        // Saves the writer's file under the name and loads it.
        bool LoadWritten(SceneWriter& writer, int flags = 0, const std::string& name = "test.map",
                         Map::LoadHook hook = nullptr, Object* userdata = nullptr)
        {
            folder.Put(name, writer.Write());
            return Map::Load(name, hook, userdata, flags);
        }

        // Loads bytes from memory.
        static bool LoadBytes(const std::string& bytes, int flags = Asset::LoadQuiet)
        {
            Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
            if (!bytes.empty()) std::memcpy(bank->GetData(), bytes.data(), bytes.size());
            BankStream* stream = BankStream::Create(bank, true);
            const bool result = Map::Load(stream, nullptr, nullptr, flags, "bytes.map");
            stream->Release();
            return result;
        }

        // Names of the root entities of the world, in world order.
        std::vector<Entity*> Roots()
        {
            std::vector<Entity*> roots;
            world->entities.ForEach([&](Entity* e) {
                if (!e->GetParent()) roots.push_back(e);
            });
            return roots;
        }

        // name(children...) in child-list order, with positions.
        static std::string Tree(Entity* entity)
        {
            std::string text = entity->GetKeyValue("name") + "@" + entity->GetPosition().ToString();
            if (entity->CountChildren() == 0) return text;
            text += "(";
            for (int i = 0; i < entity->CountChildren(); ++i)
            {
                if (i) text += " ";
                text += Tree(entity->GetChild(i));
            }
            return text + ")";
        }

        static std::string Join(const std::vector<std::string>& parts)
        {
            std::string text;
            for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
            return text;
        }

        TempFolder folder{true};
        CapturePrint output;
    };
}
