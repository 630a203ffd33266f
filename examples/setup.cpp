// Writes the example game's map into a folder: a floating block that carries
// the "mover" component, with the values of its properties.
//   quorvane-example-map <folder>   writes <folder>/Maps/example.map

#include <Quorvane.h>

#include <cstdio>
#include <string>

using namespace Quorvane;

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: quorvane-example-map <folder>\n");
        return 2;
    }
    SceneWriter map;

    SceneWriter::Record block(SceneWriter::BrushKind);
    block.name = "Mover";
    block.position = Vec3(0.0f, 3.0f, -2.0f);
    block.color[0] = Vec4(0.3f, 0.5f, 1.0f, 1.0f);
    // It only floats: no body, nothing collides with it.
    block.collisiontype = 0;
    block.brush = SceneWriter::BoxBrush(Vec3(0.6f, 0.6f, 0.6f));
    // Property values are texts, read by the type each property declares
    // in the script.
    block.scripts.push_back({"Scripts/Example/mover.lua", {{"speed", "1.5"}, {"label", "Mover"}}});
    map.Add(block);

    const std::string path = std::string(argv[1]) + "/Maps/example.map";
    if (!map.Save(path))
    {
        std::fprintf(stderr, "Failed to write %s\n", path.c_str());
        return 1;
    }
    std::printf("Wrote %s\n", path.c_str());
    return 0;
}
