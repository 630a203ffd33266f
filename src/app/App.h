#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
    class Camera;
    class Context;
    class Entity;
    class Object;
    class Window;
    class World;

    // The demonstration game: a 1024x768 window titled "Brellmoor" showing
    // "Maps/start.map". Space scatters the entities named "Oildrum", S saves
    // the positions of every entity the map load handed out to
    // "save_file_output.xml", L puts them back.
    class App
    {
    public:
        App();
        // Deletes the world (with its entities), then the window.
        virtual ~App();
        App(const App&) = delete;
        App& operator=(const App&) = delete;

        // Window, context, world and camera, then the start map with its
        // scripts; every entity the load hands out is stored.
        virtual bool Start();
        // One frame; false once the window has been closed.
        virtual bool Loop();

        // Writes the stored entities' positions (relative to their parents)
        // to the save file: "Game saved!", or an "Error:" line and false.
        bool SaveGame();
        // Puts the stored entities back where the save file says: "Game
        // loaded!", or an "Error:" line and false. Records without an ID, or
        // with an ID or coordinates that do not fit (not finite), are
        // skipped; a missing coordinate reads as 0.
        bool LoadGame();
        // Moves every stored entity named "Oildrum" to a random place.
        void ScatterOildrums();

        // Mounts every "<name>.zip" of the working folder (any case of the
        // extension) as a package.
        static void MountPackages();
        // The map load hook: stores the entity (holding a reference) in the
        // current game.
        static void StoreEntity(Entity* entity, Object* userdata);
        // atof of the text, narrowed to float.
        static float ToFloat(const char* text);

        Window* window = nullptr;
        Context* context = nullptr;
        World* world = nullptr;
        Camera* camera = nullptr;
        // Entities in the order the map load handed them out; one reference
        // each, so an entity deleted by the game is never touched.
        std::vector<Entity*> entities;
        std::string savefile = "save_file_output.xml";
        std::string startmap = "Maps/start.map";
    };
}
