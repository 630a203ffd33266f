#pragma once

#include "foundation/Asset.h"
#include "foundation/math/Mat3.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"

#include <string>

namespace Quorvane
{
    class Camera;
    class Stream;
    class Uniform;

    // A GPU program asset: five source texts (by stage), the log of the last
    // compile or link, and handles to the engine's built-in uniforms, which
    // are looked up by name after linking and refreshed each time the shader
    // is enabled. The back end reads shader files, compiles, links and sends
    // values; this class keeps the state every back end shares.
    //
    // A shader file is text in sections: a line that starts with "@" (after
    // trimming) ends the current section; "@OpenGL2.Vertex" opens the vertex
    // section and "@OpenGL2.Fragment" the fragment section, any other section
    // line opens a section whose lines are dropped (other back ends). Lines
    // before the first section line are dropped too.
    class Shader : public Asset
    {
    public:
        // Source stages.
        static constexpr int Vertex = 0;
        static constexpr int Fragment = 1;
        static constexpr int Geometry = 2;
        static constexpr int TessEvaluation = 3;
        static constexpr int TessControl = 4;
        static constexpr int StageCount = 5;

        // The built-in uniforms, in the order of their handles.
        enum BuiltIn
        {
            CurrentTime,
            BufferSize,
            DrawMatrix,
            DrawColor,
            ProjectionMatrix,
            CameraMatrix,
            ProjectionCameraMatrix,
            CameraDrawMode,
            CameraProjectionMode,
            LightingAmbient,
            CameraPosition,
            CameraRange,
            CameraZoom,
            PrevProjectionCameraMatrix,
            CameraInverseMatrix,
            CameraNormalMatrix,
            CameraInverseNormalMatrix,
            EntityMatrix,
            AmbientLight,
            ProjectedShadowMappingMatrix,
            LightRange,
            LightingConeAnglesCos,
            LightDirection,
            LightPosition,
            LightColor,
            LightSpecular,
            BuiltInCount
        };

        // Empty sources and log, no built-in handles.
        Shader();
        // Prints "Deleting shader "<path>"" when the path is set and stops
        // being the current shader.
        ~Shader() noexcept(false) override;

        std::string GetClassName() override;

        // Reads the shader file named by the path, compiles and links it.
        bool Reload(int flags = 0) override = 0;
        // Clears the built-in handles; a back end first drops its GPU
        // objects, sources and uniforms.
        void Reset() override;
        Asset* Copy() override = 0;

        virtual std::string GetLog();
        // The uniform of that name, else the one named name + "[0]" (the
        // first element of an array), else null.
        virtual Uniform* GetUniform(const std::string& name) = 0;
        // Looks every built-in name up with GetUniform and keeps the handles.
        virtual void FindBuiltInUniforms();
        // Makes the program current and sends the built-in values.
        virtual void Enable() = 0;
        virtual void Disable() = 0;
        virtual bool Compile(int stage) = 0;
        virtual bool Link() = 0;
        // Stage outside 0 to 4: nothing (Get gives "").
        virtual void SetSource(const std::string& source, int stage);
        virtual std::string GetSource(int stage);

        // Named setters: false when the program has no such uniform or the
        // value does not fit it. The array forms take count elements.
        virtual bool SetInt(const std::string& name, int value) = 0;
        virtual bool SetFloat(const std::string& name, const float* values, int count) = 0;
        virtual bool SetFloat(const std::string& name, float value) = 0;
        virtual bool SetVec2(const std::string& name, const Vec2* values, int count) = 0;
        virtual bool SetVec2(const std::string& name, const Vec2& value) = 0;
        virtual void SetVec3(const std::string& name, const Vec3* values, int count) = 0;
        virtual bool SetVec3(const std::string& name, const Vec3& value) = 0;
        virtual void SetVec4(const std::string& name, const Vec4* values, int count) = 0;
        virtual bool SetVec4(const std::string& name, const Vec4& value) = 0;
        virtual bool SetMat3(const std::string& name, const Mat3& value) = 0;
        virtual bool SetMat4(const std::string& name, const Mat4& value) = 0;
        // Values read back from the program; defaults when there is no
        // program or no uniform of that kind and name.
        virtual int GetInt(const std::string& name) = 0;
        virtual float GetFloat(const std::string& name) = 0;
        virtual Vec2 GetVec2(const std::string& name) = 0;
        virtual Vec3 GetVec3(const std::string& name) = 0;
        virtual Vec4 GetVec4(const std::string& name) = 0;
        virtual Mat3 GetMat3(const std::string& name) = 0;
        virtual Mat4 GetMat4(const std::string& name) = 0;

        // The handle of a built-in uniform (null when the program does not
        // declare it or index is out of range).
        Uniform* GetBuiltInUniform(int index) const;

        // Makes this shader current and sends the built-in values: time,
        // buffer size, the driver's 2D and 3D matrices, the context's drawing
        // colour and, when a world exists, its ambient light; while a camera
        // renders (Camera::GetRendering), the camera group as well.
        void SetBuiltInUniforms();

        // The shader enabled last (null at start, and once it is destroyed).
        static Shader* GetCurrent();
        static void SetCurrent(Shader* shader);
        // How many times the current shader has been set (by SetCurrent, by
        // enabling a shader, or by the current shader's destruction), the
        // same shader again included. Back ends that remember which program
        // they bound last treat any change of it as a possible rebinding.
        static unsigned int CountCurrentChanges();
        // A new empty shader of the current driver; null without one.
        static Shader* Create();
        // Through the current driver's asset cache: a cached shader gains a
        // reference; otherwise the back end reads the file ("Loading shader"
        // line and compile errors are its own). Null when the file cannot be
        // read (unless Asset::CreateNew). Nothing of its own is printed.
        static Shader* Load(const std::string& path, int flags = 0);

        // Splits shader file text into the stage sources by the section
        // rules above. A section that occurs a second time replaces the
        // first, with a line naming the file (path) and the section; when
        // the earlier one held text, a message box "?" is shown as well.
        static void ReadSections(Stream* stream, std::string sources[StageCount], const std::string& path);

    protected:
        // The rendering camera's draw and projection modes, its world's
        // ambient light, position, range, zoom and matrices.
        void SetCameraUniforms(Camera* camera);

        std::string sources[StageCount];
        std::string log;
        Uniform* builtins[BuiltInCount] = {};
    };
}
