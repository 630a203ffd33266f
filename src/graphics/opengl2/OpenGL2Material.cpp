/*
 * Translates a material's settings into OpenGL state before a draw and puts the defaults back
 * afterwards. Enable picks a shader, sends colours and values to it, binds textures and then
 * changes only the render states that differ from the defaults. It therefore counts on Disable
 * having run after the previous material. The render level is one static value shared by all
 * materials.
 */
#include "graphics/opengl2/OpenGL2Material.h"

#include "graphics/GraphicsDriver.h"
#include "graphics/Shader.h"
#include "graphics/Texture.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

#include <GL/glew.h>

namespace Quorvane
{
    namespace
    {
        int& RenderLevel()
        {
            static int level = -1;
            return level;
        }
    }

    OpenGL2Material::OpenGL2Material() = default;

    OpenGL2Material::~OpenGL2Material() noexcept(false) = default;

    void OpenGL2Material::SetRenderLevel(int level) { RenderLevel() = level; }

    int OpenGL2Material::GetRenderLevel() { return RenderLevel(); }

    Asset* OpenGL2Material::Copy()
    {
        auto* copy = new OpenGL2Material();
        CopySettingsTo(copy);
        return copy;
    }

    void OpenGL2Material::Enable(int, int index)
    {
        auto* graphics = dynamic_cast<GraphicsDriver*>(driver);
        if (!graphics) graphics = GraphicsDriver::GetCurrent();
        // An index out of range is treated like an empty slot and ends at the driver's default
        // shader below.
        Shader* shader = (index >= 0 && index < ShaderCount) ? shaders[index] : nullptr;
        bool bindtextures = true;
        if (decal)
        {
            glEnable(GL_POLYGON_OFFSET_FILL);
            // Negative offsets pull the decal towards the viewer in depth, so it does not flicker
            // against the surface it lies on.
            glPolygonOffset(-1.0f, -1.0f);
        }
        int level = RenderLevel();
        if (!alwaysuseshader && level >= 0 && graphics)
        {
            // Without a first texture the textured level has nothing to show, so it falls back to
            // solid.
            if (level == 2 && !textures[0]) level = 1;
            int slot = -1;
            switch (level)
            {
            case 0: slot = GraphicsDriver::WireframeShader; bindtextures = false; break;
            case 1: slot = GraphicsDriver::SolidShader; bindtextures = false; break;
            case 2: slot = GraphicsDriver::TexturedShader; break;
            default: break;
            }
            // A debug shader that cannot be loaded leaves the material's own.
            if (slot >= 0)
            {
                if (Shader* debugshader = graphics->LoadBuiltInShader(slot)) shader = debugshader;
            }
        }
        if (!shader && graphics) shader = graphics->GetDefaultShader();
        if (shader)
        {
            GL::CheckError();
            shader->Enable();
            shader->SetVec4("materialcolordiffuse", colors[0]);
            shader->SetVec4("materialcolorspecular", colors[1]);
            // Values are applied after the shader is enabled and after the two colours.
            for (auto& entry : values) entry.second.Apply(shader);
        }
        GL::CheckError();
        if (alwaysuseshader) bindtextures = true;
        if (bindtextures)
        {
            for (int unit = 0; unit < TextureCount; ++unit)
            {
                if (textures[unit]) textures[unit]->Bind(unit);
            }
            // An empty first unit gets the white texture, otherwise a texture left bound by an
            // earlier draw could be sampled.
            if (!textures[0])
            {
                auto* opengl = dynamic_cast<OpenGL2GraphicsDriver*>(graphics);
                if (Texture* white = opengl ? opengl->GetWhiteTexture() : nullptr) white->Bind(0);
            }
        }
        GL::CheckError();
        if (graphics) graphics->SetBlendMode(blendmode);
        GL::CheckError();
        if (!depthtest) glDisable(GL_DEPTH_TEST);
        if (!depthmask) glDepthMask(GL_FALSE);
        if (!cullbackfaces) glDisable(GL_CULL_FACE);
        if (alphamask)
        {
            // Only fragments with alpha above 0.5 survive: 0.6 is drawn, exactly 0.5 is dropped.
            glAlphaFunc(GL_GREATER, 0.5f);
            glEnable(GL_ALPHA_TEST);
        }
        glActiveTexture(GL_TEXTURE0);
        GL::CheckError();
        if (stipple)
        {
            // The pattern alternates four pixels on and four off.
            glLineStipple(1, 0x0F0F);
            glEnable(GL_LINE_STIPPLE);
        }
        GL::CheckError();
    }

    // Resets without looking at the material's flags, so it also works if they changed since
    // Enable. Shader and textures stay bound.
    void OpenGL2Material::Disable()
    {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_LINE_STIPPLE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
    }
}
