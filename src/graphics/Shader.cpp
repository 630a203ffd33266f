/*
 * Keeps the shared part of a shader: source text by stage, handles to built-in uniforms and the
 * process-wide current shader. FindBuiltInUniforms looks the handles up by name, after which
 * SetBuiltInUniforms makes the shader current and sends time, buffer, driver, world and camera
 * state through those that were found. Reset clears the handles, so the lookup has to run again
 * before values are sent. ReadSections stands apart: it splits a shader file into the text of its
 * stages.
 */
#include "graphics/Shader.h"

#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "foundation/Time.h"
#include "graphics/Buffer.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "foundation/math/Mat3.h"
#include "graphics/Uniform.h"
#include "scene/Camera.h"
#include "scene/World.h"

namespace Quorvane
{
    namespace
    {
        Shader*& CurrentShader()
        {
            static Shader* current = nullptr;
            return current;
        }

        unsigned int& CurrentChanges()
        {
            static unsigned int changes = 0;
            return changes;
        }

        // Counts every call, also one that sets the shader already current, so an equal count
        // means that nobody called in between, not just that the pointer is the same.
        void MakeCurrent(Shader* shader)
        {
            CurrentShader() = shader;
            ++CurrentChanges();
        }

        // The position in this table is the built-in index: FindBuiltInUniforms stores the handle
        // for name n at builtins[n]. The order has to match the index constants of Shader, or
        // values go to the wrong uniforms.
        const char* const BuiltInNames[Shader::BuiltInCount] = {
            "currenttime",
            "buffersize",
            "drawmatrix",
            "drawcolor",
            "projectionmatrix",
            "cameramatrix",
            "projectioncameramatrix",
            // These two names start without the "c": shader files declare
            // them exactly so.
            "ameradrawmode",
            "ameraprojectionmode",
            "lighting_ambient",
            "cameraposition",
            "camerarange",
            "camerazoom",
            "prevprojectioncameramatrix",
            "camerainversematrix",
            "cameranormalmatrix",
            "camerainversenormalmatrix",
            "entitymatrix",
            "ambientlight",
            "projectedshadowmappingmatrix",
            "lightrange",
            "lightingconeanglescos",
            "lightdirection",
            "lightposition",
            "lightcolor",
            "lightspecular",
        };
    }

    Shader::Shader()
    {
        Shader::Reset();
    }

    Shader::~Shader() noexcept(false)
    {
        if (!path.empty()) Print("Deleting shader \"" + path + "\"");
        // A deleted shader must not stay current, or GetCurrent would return a dangling pointer.
        if (CurrentShader() == this) MakeCurrent(nullptr);
    }

    std::string Shader::GetClassName() { return "Shader"; }

    void Shader::Reset()
    {
        for (Uniform*& handle : builtins) handle = nullptr;
    }

    std::string Shader::GetLog() { return log; }

    void Shader::FindBuiltInUniforms()
    {
        for (int index = 0; index < BuiltInCount; ++index)
        {
            builtins[index] = GetUniform(BuiltInNames[index]);
        }
    }

    void Shader::SetSource(const std::string& source, int stage)
    {
        if (stage < 0 || stage >= StageCount) return;
        sources[stage] = source;
    }

    std::string Shader::GetSource(int stage)
    {
        if (stage < 0 || stage >= StageCount) return "";
        return sources[stage];
    }

    // The entity matrix and the light values are looked up but not sent by SetBuiltInUniforms;
    // this method gives out their handles. The result can be null for a valid index too.
    Uniform* Shader::GetBuiltInUniform(int index) const
    {
        if (index < 0 || index >= BuiltInCount) return nullptr;
        return builtins[index];
    }

    void Shader::SetBuiltInUniforms()
    {
        MakeCurrent(this);
        // The cast gives null when the driver is null or of another kind; the matrices taken from
        // it are then not sent.
        auto* graphics = dynamic_cast<GraphicsDriver*>(driver);
        if (builtins[CurrentTime]) builtins[CurrentTime]->SetFloat(static_cast<float>(Time::GetCurrent()));
        if (builtins[BufferSize])
        {
            if (Buffer* buffer = Buffer::GetCurrent())
            {
                builtins[BufferSize]->SetVec2(
                    Vec2(static_cast<float>(buffer->GetWidth()), static_cast<float>(buffer->GetHeight())));
            }
        }
        if (graphics)
        {
            if (builtins[DrawMatrix]) builtins[DrawMatrix]->SetMat4(graphics->GetDrawMatrix());
        }
        if (builtins[DrawColor])
        {
            if (Context* context = Context::GetCurrent()) builtins[DrawColor]->SetVec4(context->GetColor());
        }
        if (graphics)
        {
            if (builtins[ProjectionMatrix]) builtins[ProjectionMatrix]->SetMat4(graphics->projectionmatrix);
            if (builtins[ProjectionCameraMatrix])
            {
                builtins[ProjectionCameraMatrix]->SetMat4(graphics->projectioncameramatrix);
            }
        }
        if (builtins[AmbientLight])
        {
            if (World* world = World::GetCurrent()) builtins[AmbientLight]->SetVec4(world->GetAmbientLight());
        }
        // Camera values go out just while a camera renders; at other times those uniforms are not
        // touched.
        if (Camera* camera = Camera::GetRendering()) SetCameraUniforms(camera);
    }

    void Shader::SetCameraUniforms(Camera* camera)
    {
        if (builtins[CameraDrawMode]) builtins[CameraDrawMode]->SetInt(camera->drawmode);
        if (builtins[CameraProjectionMode]) builtins[CameraProjectionMode]->SetInt(camera->projectionmode);
        // Comes from the camera's own world, while AmbientLight above comes from the current
        // world; the two can differ.
        if (builtins[LightingAmbient] && camera->world)
            builtins[LightingAmbient]->SetVec4(camera->world->GetAmbientLight());
        if (builtins[CameraPosition]) builtins[CameraPosition]->SetVec3(camera->mat.GetTranslation());
        if (builtins[CameraRange]) builtins[CameraRange]->SetVec2(camera->range);
        if (builtins[CameraZoom]) builtins[CameraZoom]->SetFloat(camera->zoom);
        if (builtins[CameraMatrix]) builtins[CameraMatrix]->SetMat4(camera->mat);
        if (builtins[PrevProjectionCameraMatrix])
            builtins[PrevProjectionCameraMatrix]->SetMat4(camera->prevprojectioncameramatrix);
        // The view matrix serves as the inverse of the camera matrix, so it has to be up to date
        // with camera->mat by now; the inverse normal matrix below relies on it too.
        if (builtins[CameraInverseMatrix]) builtins[CameraInverseMatrix]->SetMat4(camera->viewmatrix);
        if (builtins[CameraNormalMatrix]) builtins[CameraNormalMatrix]->SetMat3(Mat3(camera->mat));
        if (builtins[CameraInverseNormalMatrix])
            builtins[CameraInverseNormalMatrix]->SetMat3(Mat3(camera->viewmatrix));
    }

    Shader* Shader::GetCurrent() { return CurrentShader(); }

    void Shader::SetCurrent(Shader* shader) { MakeCurrent(shader); }

    unsigned int Shader::CountCurrentChanges() { return CurrentChanges(); }

    Shader* Shader::Create()
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return nullptr;
        return graphics->CreateShader();
    }

    Shader* Shader::Load(const std::string& path, int flags)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return nullptr;
        // The back end's reader prints the loading line and compile errors;
        // a failed load prints its error line as every other loader does.
        return graphics->LoadAsset<Shader>(
            path, flags, "shader", [graphics] { return graphics->CreateShader(); }, false, true);
    }

    void Shader::ReadSections(Stream* stream, std::string result[StageCount], const std::string& path)
    {
        // Cleared up front so that a stage missing from the file comes back empty.
        for (int stage = 0; stage < StageCount; ++stage) result[stage].clear();
        // Kept apart from the text, so that a repeated section is noticed even when the first one
        // was empty.
        bool seen[StageCount] = {};
        int stage = -1;
        bool first = true;
        while (!stream->Eof())
        {
            const std::string line = stream->ReadLine();
            const std::string trimmed = String::Trim(line);
            if (!trimmed.empty() && trimmed[0] == '@')
            {
                // Any line starting with @ ends the current section. An unknown one leaves the
                // stage at -1, so its lines are dropped: @OpenGL2.Vertex, a, b, @Other, c gives
                // the vertex stage the lines a and b.
                stage = -1;
                if (trimmed == "@OpenGL2.Vertex") stage = Vertex;
                else if (trimmed == "@OpenGL2.Fragment") stage = Fragment;
                if (stage >= 0)
                {
                    // A stage that already has text is about to lose it.
                    if (!result[stage].empty()) System::MessageBox("?");
                    if (seen[stage])
                    {
                        Print("Warning: Section \"" + trimmed + "\" occurs twice in shader file \"" + path +
                              "\"; the later one is used.");
                    }
                    seen[stage] = true;
                    result[stage].clear();
                    first = true;
                }
                continue;
            }
            if (stage < 0) continue;
            // A flag, not a test for empty text, decides on the separator: a section beginning
            // with a blank line keeps it, and line numbers within the section stay right.
            if (!first) result[stage] += "\n";
            result[stage] += line;
            first = false;
        }
    }
}
