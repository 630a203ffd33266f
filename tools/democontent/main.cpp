// Writes the demonstration game's binary content into a folder, next to the
// text assets (scripts, materials, shaders) that live in the repository:
//   Maps/start.map      the scene: a floor brush, oil drums, lights, an
//                       emitter, two scripted pivots wired together and a
//                       prefab reference
//   Prefabs/crate.pfb   the prefab the map places
//   Models/oildrum.mdl  a cylinder model
//   Materials/Demo/*.tex the textures the demo's materials name
//   Sounds/hum.wav      a short generated tone
// Usage: quorvane-democontent <folder>

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "geometry/Surface.h"
#include "graphics/Texture.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "maps/SceneWriter.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
    // A checker texture of two colours.
    bool WriteTexture(const std::string& path, const unsigned char a[3], const unsigned char b[3])
    {
        const int size = 64;
        Texture* texture = Texture::Create(size, size);
        if (!texture) return false;
        std::vector<unsigned char> pixels(static_cast<size_t>(size * size * 4));
        for (int y = 0; y < size; ++y)
        {
            for (int x = 0; x < size; ++x)
            {
                // Squares of 8 pixels, 8 to a side: the pixel at (0, 0) sums to 0 and takes b, the
                // one at (8, 0) to 1 and takes a.
                const unsigned char* c = (((x / 8) + (y / 8)) % 2) ? a : b;
                unsigned char* p = &pixels[static_cast<size_t>((y * size + x) * 4)];
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
                p[3] = 255;
            }
        }
        texture->SetPixels(pixels.data());
        const bool ok = texture->Save(path);
        texture->Release();
        return ok;
    }

    // Appends the low byte first, as the wave header and samples need: 22050 is 0x5622 and goes
    // out as 0x22, 0x56.
    void Put16(std::string& out, int value)
    {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    }

    // Low half first, so all four bytes run from lowest to highest.
    void Put32(std::string& out, int value)
    {
        Put16(out, value & 0xFFFF);
        Put16(out, (value >> 16) & 0xFFFF);
    }

    // Half a second of a 220 Hz tone, 16-bit mono at 22050 Hz.
    bool WriteWave(const std::string& path)
    {
        const int rate = 22050;
        // 11025 frames, which at 2 bytes each give 22050 bytes of data.
        const int frames = rate / 2;
        std::string data;
        for (int i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            // Falls in a straight line from 1 to almost 0, so the tone does not break off at full
            // volume.
            const double fade = 1.0 - static_cast<double>(i) / frames;
            // The peak of 8000 stays well inside 16 bits, and the mask turns a negative sample
            // into its two's complement form: -1 becomes 0xFFFF.
            Put16(data, static_cast<int>(std::lround(8000.0 * fade * std::sin(2.0 * M_PI * 220.0 * t))) & 0xFFFF);
        }
        std::string file = "RIFF";
        // The size counts all that follows this field: 4 for WAVE, 8 + 16 for the fmt chunk and 8
        // for the data header are 36, and 22050 bytes of samples make it 22086.
        Put32(file, static_cast<int>(36 + data.size()));
        file += "WAVEfmt ";
        // From here the fmt chunk's size and its 16 bytes: format 1 for PCM, one channel, the
        // rate, 44100 bytes a second, 2 bytes a frame, 16 bits a sample. The wave format fixes
        // this order.
        Put32(file, 16);
        Put16(file, 1);
        Put16(file, 1);
        Put32(file, rate);
        Put32(file, rate * 2);
        Put16(file, 2);
        Put16(file, 16);
        file += "data";
        Put32(file, static_cast<int>(data.size()));
        file += data;
        Stream* stream = FileSystem::WriteFile(path);
        if (!stream) return false;
        stream->Write(file.data(), static_cast<int>(file.size()));
        delete stream;
        return true;
    }

    // Fills in what the map's two lights share; kind, name, position and rotation differ.
    SceneWriter::Record LightRecord(int kind, const std::string& name, const Vec3& position, const Vec3& rotation)
    {
        SceneWriter::Record light(kind);
        light.name = name;
        light.position = position;
        light.rotation = rotation;
        light.range = 15.0f;
        light.collisiontype = 0;
        return light;
    }
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: quorvane-democontent <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Stands before the first texture and model are made and is deleted only after the map is
    // saved.
    auto* driver = new HeadlessGraphicsDriver();
    for (const char* sub : {"Maps", "Prefabs", "Models", "Materials/Demo", "Sounds"})
        FileSystem::CreateDir(folder + "/" + sub, true);
    bool ok = true;

    const unsigned char stone[3] = {150, 150, 140}, moss[3] = {110, 130, 100};
    const unsigned char rust[3] = {170, 70, 30}, band[3] = {60, 60, 60};
    const unsigned char wood[3] = {160, 120, 70}, dark[3] = {120, 85, 45};
    // The call stands left of && so that it runs even after an earlier failure; with ok first, one
    // failed file would skip the rest. Once a write has failed, ok stays false.
    ok = WriteTexture(folder + "/Materials/Demo/floor.tex", stone, moss) && ok;
    ok = WriteTexture(folder + "/Materials/Demo/oildrum.tex", rust, band) && ok;
    ok = WriteTexture(folder + "/Materials/Demo/crate.tex", wood, dark) && ok;
    ok = WriteWave(folder + "/Sounds/hum.wav") && ok;

    // The oil drum: a cylinder one unit wide and 1.2 high.
    World* world = World::Create();
    if (Model* drum = Model::Cylinder(16))
    {
        // The height 1.2 is repeated in the drums' collision shape and, halved, in their position,
        // so change the three together.
        drum->ScaleGeometry(1.0f, 1.2f, 1.0f);
        // The texture wraps twice round the side.
        for (Surface* surface : drum->surfaces) surface->MapTexCoords(4, Mat4(), 2.0f, 1.0f);
        ok = ModelWriter::Save(drum, folder + "/Models/oildrum.mdl") && ok;
        drum->Release();
    }
    else
    {
        ok = false;
    }
    world->Release();

    // The prefab: a crate brush with mass.
    {
        SceneWriter prefab(15);
        SceneWriter::Record crate(SceneWriter::BrushKind);
        crate.name = "Crate";
        crate.mass = 2.0f;
        crate.brush = SceneWriter::BoxBrush(Vec3(1.0f, 1.0f, 1.0f), "Materials/Demo/crate.mat");
        prefab.Add(crate);
        ok = prefab.Save(folder + "/Prefabs/crate.pfb") && ok;
    }

    SceneWriter map(15);
    SceneWriter::Record floor(SceneWriter::BrushKind);
    floor.name = "Floor";
    floor.navigation = true;
    floor.collisiontype = 2;
    // Half its height below zero, so the top is at y 0. The drums at 0.6, half of 1.2, and the
    // crate at 0.5 stand on it.
    floor.position = Vec3(0.0f, -0.5f, 5.0f);
    floor.brush = SceneWriter::BoxBrush(Vec3(24.0f, 1.0f, 24.0f), "Materials/Demo/floor.mat");
    map.Add(floor);

    for (int i = 0; i < 5; ++i)
    {
        SceneWriter::Record drum(SceneWriter::ModelKind);
        drum.name = "Oildrum";
        // Relative to the content folder, unlike the path given to ModelWriter above, which
        // includes it.
        drum.modelpath = "Models/oildrum.mdl";
        drum.material = "Materials/Demo/oildrum.mat";
        drum.mass = 1.0f;
        // A cylinder the size of the model collides with the floor.
        drum.shapetype = 2;
        const float shape[9] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.2f, 1.0f};
        std::copy(shape, shape + 9, drum.shape);
        // x runs from -3 to 3 in steps of 1.5 while z alternates between 3 and 4, so neighbouring
        // drums, one unit wide, do not overlap.
        drum.position = Vec3(-3.0f + 1.5f * static_cast<float>(i), 0.6f, 3.0f + static_cast<float>(i % 2));
        map.Add(drum);
    }

    map.Add(LightRecord(SceneWriter::DirectionalLightKind, "Sun", Vec3(0.0f, 10.0f, 0.0f), Vec3(50.0f, 30.0f, 0.0f)));
    map.Add(LightRecord(SceneWriter::PointLightKind, "Lantern", Vec3(2.0f, 2.5f, 2.0f), Vec3(0.0f, 0.0f, 0.0f)));

    SceneWriter::Record smoke(SceneWriter::EmitterKind);
    smoke.name = "Smoke";
    smoke.position = Vec3(4.0f, 0.2f, 6.0f);
    smoke.emitter.velocity[0] = Vec3(0.0f, 1.0f, 0.0f);
    smoke.emitter.velocity[1] = Vec3(0.3f, 0.3f, 0.3f);
    map.Add(smoke);

    SceneWriter::Record beacon(SceneWriter::PivotKind);
    beacon.name = "Beacon";
    beacon.id = 100;
    beacon.position = Vec3(-4.0f, 1.0f, 6.0f);
    SceneWriter::Property period;
    period.name = "period";
    // Script properties are read from their text by their declared type;
    // the integer form carries entity references only.
    period.text = "500";
    SceneWriter::Property label;
    label.name = "label";
    label.text = "north beacon";
    beacon.scripts.push_back({"Scripts/Demo/beacon.lua", {period, label}});
    SceneWriter::Connection pulse;
    pulse.source = "beacon";
    pulse.output = "Pulse";
    // The receiver is named by id, and 101 is the lamp's, added further down; the two numbers must
    // stay equal.
    pulse.target = 101;
    pulse.targetcomponent = "lamp";
    pulse.input = "Flash";
    beacon.connections.push_back(pulse);
    map.Add(beacon);

    SceneWriter::Record lamp(SceneWriter::PivotKind);
    lamp.name = "Lamp";
    lamp.id = 101;
    lamp.position = Vec3(-4.0f, 2.0f, 6.0f);
    lamp.scripts.push_back({"Scripts/Demo/lamp.lua", {}});
    map.Add(lamp);

    // The record names the prefab by its path; the crate's brush and mass were written to that
    // file above.
    SceneWriter::Record crate = SceneWriter::Record::PrefabReference("Prefabs/crate.pfb");
    crate.position = Vec3(3.0f, 0.5f, 2.0f);
    map.Add(crate);

    ok = map.Save(folder + "/Maps/start.map") && ok;
    delete driver;
    // Reached after everything was tried: a failure is told by exit code 1, against 2 for a
    // missing argument.
    if (!ok)
    {
        std::fprintf(stderr, "Failed to write the demo content into %s\n", folder.c_str());
        return 1;
    }
    std::printf("Wrote the demo content into %s\n", folder.c_str());
    return 0;
}
