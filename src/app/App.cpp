/*
 * Runs a small game around one list of entities. Start builds the window, context, world and
 * camera, then loads the map, whose hook StoreEntity finds the game through the CurrentApp pointer
 * and appends the entity with a reference of its own. Loop polls the keys, advances time, updates
 * and renders the world and syncs the context. Saving and loading identify an entity by its index
 * in that list, so a save file fits only a map load that hands the entities out in the same order.
 */
#include "app/App.h"

#include "foundation/Directory.h"
#include "foundation/FileSystem.h"
#include "foundation/Package.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "foundation/Time.h"
#include "foundation/math/Math.h"
#include "graphics/Context.h"
#include "graphics/Key.h"
#include "graphics/Window.h"
#include "maps/Map.h"
#include "scene/Camera.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <pugixml.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>

namespace Quorvane
{
    namespace
    {
        // Returned by reference so that the constructor and destructor can assign it.
        App*& CurrentApp()
        {
            static App* current = nullptr;
            return current;
        }

        // A coordinate read from an attribute: a missing one reads as the
        // empty text, 0; false when the number is not finite.
        bool ReadCoordinate(const pugi::xml_node& node, const char* name, float& value)
        {
            // atof accepts "nan" and "inf", which is why the result needs a test. The value is
            // written even when false is returned.
            value = App::ToFloat(node.attribute(name).value());
            return std::isfinite(value);
        }
    }

    // Start passes the map hook no user data, so the newest App registers itself here, before any
    // map is loaded.
    App::App() { CurrentApp() = this; }

    App::~App()
    {
        // Gives back the references StoreEntity took, while the world is still held.
        for (Entity* entity : entities) entity->Release();
        entities.clear();
        if (world) world->Release();
        world = nullptr;
        if (window) window->Release();
        window = nullptr;
        // A newer App may have taken the place since; it then stays current.
        if (CurrentApp() == this) CurrentApp() = nullptr;
    }

    // Null, or text without a leading number, gives 0. Trailing text is ignored: "1.5m" gives 1.5.
    float App::ToFloat(const char* text) { return static_cast<float>(std::atof(text ? text : "")); }

    void App::MountPackages()
    {
        Directory* listing = FileSystem::LoadDir(".");
        if (!listing) return;
        for (const std::string& entry : *listing)
        {
            if (String::Lower(FileSystem::ExtractExt(entry)) == "zip") Package::Load(entry, "");
        }
        delete listing;
    }

    void App::StoreEntity(Entity* entity, Object*)
    {
        Print("Loaded an entity and stored it: " + entity->GetKeyValue("name", ""));
        App* app = CurrentApp();
        if (!app) return;
        entity->AddRef();
        app->entities.push_back(entity);
    }

    bool App::Start()
    {
        window = Window::Create("Brellmoor", 0, 0, 1024, 768, Window::Titlebar);
        if (!window) return false;
        context = Context::Create(window, 0);
        if (!context) return false;
        world = World::Create();
        camera = Camera::Create(nullptr);
        if (camera) camera->Move(0.0f, 2.0f, -5.0f, false);
        Map::Load(startmap, &App::StoreEntity, nullptr, Map::LoadScripts);
        return true;
    }

    void App::ScatterOildrums()
    {
        for (Entity* entity : entities)
        {
            if (entity->GetKeyValue("name", "") != "Oildrum") continue;
            // z is drawn first, then y, from the C library's generator.
            const float z = Math::Random(1.0f, 10.0f);
            const float y = Math::Random(3.0f, -2.0f);
            entity->SetPosition(-3.0f, y, z, false);
        }
    }

    bool App::Loop()
    {
        if (!window || window->Closed()) return false;
        // Keys are handled before the world update and in this order: with Space and S in one
        // frame the scattered places are saved, and with S and L the load comes after the save.
        if (window->KeyHit(Key::Space)) ScatterOildrums();
        if (window->KeyHit(Key::S)) SaveGame();
        if (window->KeyHit(Key::L)) LoadGame();
        Time::Update(60);
        if (world)
        {
            world->Update();
            world->Render();
        }
        if (context) context->Sync(false);
        return true;
    }

    bool App::SaveGame()
    {
        pugi::xml_document document;
        pugi::xml_node list = document.append_child("Game").append_child("Entities");
        for (size_t index = 0; index < entities.size(); ++index)
        {
            const Vec3 position = entities[index]->GetPosition(false);
            pugi::xml_node record = list.append_child("Entity");
            // The index is all that identifies the entity in the file; LoadGame finds it again by
            // this number.
            record.append_child("ID").append_attribute("value") = static_cast<int>(index);
            pugi::xml_node place = record.append_child("Position");
            // "%g" as stored save files have it: six significant digits.
            char text[64];
            // 12.345678 is stored as 12.3457, so a loaded position can differ slightly from the
            // saved one.
            const float components[3] = {position.x, position.y, position.z};
            const char* names[3] = {"X", "Y", "Z"};
            for (int axis = 0; axis < 3; ++axis)
            {
                std::snprintf(text, sizeof(text), "%g", static_cast<double>(components[axis]));
                place.append_attribute(names[axis]) = text;
            }
        }
        if (!document.save_file(savefile.c_str(), "\t", pugi::format_indent, pugi::encoding_auto))
        {
            Print("Error: Failed to save the game to \"" + savefile + "\".");
            return false;
        }
        Print("Game saved!");
        return true;
    }

    bool App::LoadGame()
    {
        pugi::xml_document document;
        const pugi::xml_parse_result result =
            document.load_file(savefile.c_str(), pugi::parse_default, pugi::encoding_auto);
        const pugi::xml_node list = document.child("Game").child("Entities");
        if (!result || !list)
        {
            Print("Error: Failed to load the game from \"" + savefile + "\".");
            return false;
        }
        // Children are taken whatever their element name. Where two valid records carry the same
        // ID, the later one wins.
        for (pugi::xml_node record = list.first_child(); record; record = record.next_sibling())
        {
            const pugi::xml_attribute id = record.child("ID").attribute("value");
            if (!id) continue;
            // The range is checked on the double, because converting NaN or an out-of-range value
            // to size_t is undefined. "2.7" gives 2; the negated comparison also turns NaN away.
            const double index = std::trunc(std::atof(id.value()));
            if (!(index >= 0.0) || index >= static_cast<double>(entities.size())) continue;
            const pugi::xml_node place = record.child("Position");
            float x = 0.0f, y = 0.0f, z = 0.0f;
            // All three are read before the entity moves, so a bad coordinate never leaves it half
            // placed. Without a Position element they all read as 0.
            if (!ReadCoordinate(place, "X", x) || !ReadCoordinate(place, "Y", y) || !ReadCoordinate(place, "Z", z))
                continue;
            entities[static_cast<size_t>(index)]->SetPosition(x, y, z, false);
        }
        Print("Game loaded!");
        return true;
    }
}
