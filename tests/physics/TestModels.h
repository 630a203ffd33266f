#pragma once

// Real models for the physics tests: the triangles of a file from Debian's
// assimp-testmodels package (models exported by many tools, with the
// zero-area, duplicate, two-sided and sliver triangles real exports have),
// read with libassimp, in the engine's axes and at a size of the tests'
// choosing. Only tests read models this way; the engine never links
// libassimp.

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::Testing
{
    // Where the package puts its models.
    inline const char* const TestModelsFolder = "/usr/share/assimp/models/";

    struct TestModel
    {
        std::vector<float> vertices; // three per vertex
        std::vector<int> indices;    // three per triangle
        // Bounds of the vertices.
        float low[3] = {0, 0, 0};
        float high[3] = {0, 0, 0};

        int VertexCount() const { return static_cast<int>(vertices.size() / 3); }
        int TriangleCount() const { return static_cast<int>(indices.size() / 3); }
        bool Empty() const { return indices.empty(); }

        // The same model without its triangles of (nearly) no area.
        TestModel WithoutZeroArea() const
        {
            TestModel copy = *this;
            copy.indices.clear();
            for (size_t t = 0; t + 2 < indices.size(); t += 3)
            {
                const float* a = &vertices[3 * static_cast<size_t>(indices[t])];
                const float* b = &vertices[3 * static_cast<size_t>(indices[t + 1])];
                const float* c = &vertices[3 * static_cast<size_t>(indices[t + 2])];
                const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
                const double area2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
                if (area2 > 1e-12) copy.indices.insert(copy.indices.end(), &indices[t], &indices[t] + 3);
            }
            return copy;
        }
    };

    // Places the model's vertices as the tests want them: scaled so that the
    // largest side of its bounds is span, centred on the origin in x and z,
    // its lowest point at y 0. An empty model stays empty.
    inline TestModel Fitted(TestModel model, float span)
    {
        if (model.vertices.empty() || model.indices.empty()) return TestModel();
        float low[3] = {model.vertices[0], model.vertices[1], model.vertices[2]};
        float high[3] = {low[0], low[1], low[2]};
        for (size_t n = 0; n < model.vertices.size(); ++n)
        {
            low[n % 3] = std::min(low[n % 3], model.vertices[n]);
            high[n % 3] = std::max(high[n % 3], model.vertices[n]);
        }
        const float largest = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
        const float scale = largest > 0 ? span / largest : 1.0f;
        const float offset[3] = {-(low[0] + high[0]) / 2, -low[1], -(low[2] + high[2]) / 2};
        for (size_t n = 0; n < model.vertices.size(); ++n)
            model.vertices[n] = (model.vertices[n] + offset[n % 3]) * scale;
        for (int a = 0; a < 3; ++a)
        {
            model.low[a] = (low[a] + offset[a]) * scale;
            model.high[a] = (high[a] + offset[a]) * scale;
        }
        return model;
    }

    // Reads a static mesh in Irrlicht's XML format (".irrmesh"), which the
    // package holds in UTF-16 and this libassimp refuses: the positions and
    // triangles of every buffer, as the file gives them (y up; a triangle's
    // corners turn counter-clockwise about its outward normal). Anything
    // malformed or truncated gives an empty model.
    inline TestModel ReadIrrMesh(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // UTF-16, little-endian with its byte-order mark, or big-endian: the
        // tags and numbers are ASCII.
        std::string text;
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
            for (size_t n = 2; n + 1 < bytes.size(); n += 2) text += bytes[n] ? '?' : bytes[n + 1];
        else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
            for (size_t n = 2; n + 1 < bytes.size(); n += 2) text += bytes[n + 1] ? '?' : bytes[n];
        else
            text = bytes;
        // A count in an attribute of the tag that starts at the position.
        auto count = [&text](size_t at, const char* name) {
            const size_t end = text.find('>', at);
            const size_t found = text.find(name, at);
            if (found == std::string::npos || found > end) return -1L;
            return std::strtol(text.c_str() + found + std::strlen(name), nullptr, 10);
        };
        TestModel model;
        const std::pair<const char*, int> kinds[] = {{"\"standard\"", 9}, {"\"2tcoords\"", 11}, {"\"tangents\"", 15}};
        for (size_t at = text.find("<vertices"); at != std::string::npos; at = text.find("<vertices", at + 1))
        {
            const size_t end = text.find('>', at);
            if (end == std::string::npos) return TestModel();
            int fields = 0;
            for (const auto& kind : kinds)
                if (text.find(kind.first, at) < end) fields = kind.second;
            const long vertices = count(at, "vertexCount=\"");
            const size_t indicesat = text.find("<indices", end);
            const long indices = indicesat == std::string::npos ? -1 : count(indicesat, "indexCount=\"");
            if (fields == 0 || vertices < 0 || indices < 0 || indices % 3 || vertices > 1 << 24 || indices > 1 << 26)
                return TestModel();
            // Numbers separated by white space; the colour is hexadecimal.
            std::istringstream numbers(text.substr(end + 1, text.find('<', end + 1) - end - 1));
            const int base = model.VertexCount();
            for (long v = 0; v < vertices; ++v)
            {
                std::string field;
                float p[3];
                for (int f = 0; f < fields; ++f)
                {
                    if (!(numbers >> field)) return TestModel();
                    if (f < 3) p[f] = std::strtof(field.c_str(), nullptr);
                }
                if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return TestModel();
                model.vertices.insert(model.vertices.end(), p, p + 3);
            }
            const size_t close = text.find('>', indicesat);
            if (close == std::string::npos) return TestModel();
            std::istringstream list(text.substr(close + 1, text.find('<', close + 1) - close - 1));
            for (long i = 0; i < indices; ++i)
            {
                long index = -1;
                if (!(list >> index) || index < 0 || index >= vertices) return TestModel();
                model.indices.push_back(base + static_cast<int>(index));
            }
            at = close;
        }
        return model;
    }

    // Reads the file (a path below the package's folder, or an absolute
    // one): every mesh of the scene placed by its nodes, triangulated, with
    // identical corners joined (as the package's file holds them otherwise).
    // With zup the file's z axis is turned to the engine's y (y to -z). An
    // Irrlicht mesh (".irrmesh") is read by ReadIrrMesh. Fitted to span.
    // Empty when the file cannot be read.
    inline TestModel LoadTestModel(const std::string& name, float span = 20.0f, bool zup = false,
                                   bool join = true)
    {
        TestModel model;
        const std::string path = !name.empty() && name[0] == '/' ? name : std::string(TestModelsFolder) + name;
        if (path.size() > 8 && path.compare(path.size() - 8, 8, ".irrmesh") == 0)
            return Fitted(ReadIrrMesh(path), span);
        Assimp::Importer importer;
        unsigned flags = aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_SortByPType;
        if (join) flags |= aiProcess_JoinIdenticalVertices;
        const aiScene* scene = importer.ReadFile(path, flags);
        if (!scene) return model;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        {
            const aiMesh* mesh = scene->mMeshes[m];
            const int base = model.VertexCount();
            for (unsigned v = 0; v < mesh->mNumVertices; ++v)
            {
                const aiVector3D& p = mesh->mVertices[v];
                if (zup)
                    model.vertices.insert(model.vertices.end(), {p.x, p.z, -p.y});
                else
                    model.vertices.insert(model.vertices.end(), {p.x, p.y, p.z});
            }
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            {
                const aiFace& face = mesh->mFaces[f];
                if (face.mNumIndices != 3) continue;
                for (unsigned c = 0; c < 3; ++c) model.indices.push_back(base + static_cast<int>(face.mIndices[c]));
            }
        }
        return Fitted(model, span);
    }
}
