// Writes an example scene file with SceneWriter: a floor brush with a
// lightmap, a pivot carrying a script with properties, a listener under it
// and a camera. Usage: quorvane-mapwriter [path] [version]; the path
// defaults to "Maps/start.map", the version to the newest (15).

#include "maps/SceneWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Quorvane;

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "Maps/start.map";
    const int version = argc > 2 ? std::atoi(argv[2]) : 15;
    SceneWriter writer(version);
    writer.SetLightmapSize(4);
    const int lightmap = writer.AddLightmap(200, 200, 200);

    SceneWriter::Record floor(SceneWriter::BrushKind);
    floor.name = "floor";
    floor.position = Vec3(0.0f, -0.5f, 0.0f);
    floor.brush = SceneWriter::BoxBrush(Vec3(20.0f, 1.0f, 20.0f), "", lightmap);
    writer.Add(floor);

    SceneWriter::Record spawn(SceneWriter::PivotKind);
    spawn.name = "spawn";
    spawn.position = Vec3(0.0f, 1.0f, -5.0f);
    SceneWriter::Property speed;
    speed.name = "speed";
    speed.text = "2.5";
    spawn.scripts.push_back({"Scripts/spawn.lua", {speed}});
    SceneWriter::Record ears(SceneWriter::ListenerKind);
    ears.name = "listener";
    spawn.children.push_back(ears);
    writer.Add(spawn);

    SceneWriter::Record camera(SceneWriter::CameraKind);
    camera.name = "camera";
    camera.position = Vec3(0.0f, 2.0f, -10.0f);
    camera.fov = 70.0f;
    writer.Add(camera);

    if (!writer.Save(path))
    {
        std::fprintf(stderr, "Failed to write %s\n", path.c_str());
        return 1;
    }
    std::printf("Wrote %s (version %d)\n", path.c_str(), version);
    return 0;
}
