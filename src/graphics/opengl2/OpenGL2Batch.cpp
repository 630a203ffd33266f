#include "graphics/opengl2/OpenGL2Batch.h"

#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/Shader.h"
#include "graphics/Uniform.h"
#include "scene/Bone.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2Lights.h"
#include "scene/Camera.h"
#include "scene/Entity.h"

#include <GL/glew.h>

#include <cstring>
#include <string>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // The light uniforms of the shader in use; each only when the shader
        // has it.
        // A compiler keeps only the elements of an array a shader uses: as
        // many entries are sent as the uniform holds, up to the four lights.
        int Entries(Uniform* uniform)
        {
            return uniform->size < OpenGL2Batch::MaxLights ? uniform->size : OpenGL2Batch::MaxLights;
        }

        void SendLights(Shader* shader, const OpenGL2Batch::Lights& lights)
        {
            if (Uniform* u = shader->GetBuiltInUniform(Shader::LightRange)) u->SetFloatArray(lights.range, Entries(u));
            if (Uniform* u = shader->GetBuiltInUniform(Shader::LightingConeAnglesCos))
                u->SetVec2Array(lights.conecos, Entries(u));
            if (Uniform* u = shader->GetBuiltInUniform(Shader::LightDirection))
                u->SetVec3Array(lights.direction, Entries(u));
            if (Uniform* u = shader->GetBuiltInUniform(Shader::LightPosition))
                u->SetVec4Array(lights.position, Entries(u));
            if (Uniform* u = shader->GetBuiltInUniform(Shader::LightColor)) u->SetVec4Array(lights.colour, Entries(u));
            if (Uniform* u = shader->GetBuiltInUniform(Shader::LightSpecular))
                u->SetVec4Array(lights.specular, Entries(u));
        }
    }

    OpenGL2Batch::Lights::Lights()
    {
        std::memset(range, 0, sizeof(range));
        std::memset(direction, 0, sizeof(direction));
        std::memset(position, 0, sizeof(position));
        std::memset(colour, 0, sizeof(colour));
        std::memset(specular, 0, sizeof(specular));
        for (int n = 0; n < MaxLights; ++n)
        {
            conecos[2 * n] = 1.0f;
            conecos[2 * n + 1] = 0.0f;
        }
    }

    bool OpenGL2Batch::Lights::AddDirectional(float lightrange, const Vec3& lightdirection, const Vec4& lightcolour,
                                              const Vec4& lightspecular)
    {
        if (!AddPoint(lightrange, Vec2(1.0f, 0.0f), lightdirection, Vec3(0.0f), lightcolour, lightspecular))
            return false;
        // w 0 marks a directional light.
        position[4 * (count - 1) + 3] = 0.0f;
        return true;
    }

    bool OpenGL2Batch::Lights::AddPoint(float lightrange, const Vec2& cone, const Vec3& lightdirection,
                                        const Vec3& lightposition, const Vec4& lightcolour, const Vec4& lightspecular)
    {
        if (count >= MaxLights) return false;
        const int n = count++;
        range[n] = lightrange;
        conecos[2 * n] = cone.x;
        conecos[2 * n + 1] = cone.y;
        for (int c = 0; c < 3; ++c) direction[3 * n + c] = lightdirection[c];
        const float p[4] = {lightposition.x, lightposition.y, lightposition.z, 1.0f};
        const float l[4] = {lightcolour.x, lightcolour.y, lightcolour.z, lightcolour.w};
        const float s[4] = {lightspecular.x, lightspecular.y, lightspecular.z, lightspecular.w};
        for (int c = 0; c < 4; ++c)
        {
            position[4 * n + c] = p[c];
            colour[4 * n + c] = l[c];
            specular[4 * n + c] = s[c];
        }
        return true;
    }

    OpenGL2Batch::OpenGL2Batch() = default;

    OpenGL2Batch::~OpenGL2Batch() = default;

    OpenGL2Batch::LightGatherer& OpenGL2Batch::GetLightGatherer()
    {
        static LightGatherer gatherer = {&OpenGL2Lights::GatherDirectional, &OpenGL2Lights::GatherLocal};
        return gatherer;
    }

    void OpenGL2Batch::Draw(Camera* camera, int first)
    {
        Surface* s = surface;
        if (!s || first < 0 || first >= count || !GL::HasCurrentContext()) return;

        // The first instance's skeleton deforms the surface before its
        // arrays are bound; later instances deform it again before their
        // draw.
        Entity* firstentity = values[static_cast<size_t>(first)];
        if (firstentity) Skin(s, firstentity);

        s->Enable(0);
        Material* material = s->material;
        if (!material)
        {
            GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
            material = graphics ? graphics->GetDefaultMaterial() : nullptr;
            if (material) material->Enable(0, 0);
        }
        // The material's draw mode: -1 keeps the polygon mode the camera
        // set, 0 draws nothing, 1 points, 2 lines, 4 fill. The polygon mode
        // in force before is put back after the batch.
        const int mode = material ? material->drawmode : -1;
        GLint previousmode[2] = {GL_FILL, GL_FILL};
        glGetIntegerv(GL_POLYGON_MODE, previousmode);
        if (mode == 4)
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        else if (mode == 1)
            glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
        else if (mode == 2)
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        GL::CheckError();

        if (mode != 0)
        {
            Shader* shader = Shader::GetCurrent();
            Uniform* entitymatrix = shader ? shader->GetBuiltInUniform(Shader::EntityMatrix) : nullptr;
            Uniform* shadowmatrix = shader ? shader->GetBuiltInUniform(Shader::ProjectedShadowMappingMatrix) : nullptr;
            // The camera's lower render levels draw unlit.
            const bool lighting = shader && shader->GetBuiltInUniform(Shader::LightPosition) &&
                                  (!camera || camera->GetRenderLevel() == 3);
            LightGatherer& gather = GetLightGatherer();
            // Directional lights are the same for every instance.
            Lights directional;
            if (lighting && gather.directional) gather.directional(camera, directional);
            // Set while the uniforms hold the directional lights alone: an
            // instance lit by no light of its own then sends nothing.
            bool directionalsent = false;
            for (int i = first; i < count; ++i)
            {
                Entity* e = values[static_cast<size_t>(i)];
                // Instances without an entity (boxes of debug drawing) have
                // no shadow matrix and no skeleton.
                if (shadowmatrix && e) shadowmatrix->SetMat4(e->GetShadowMatrix());
                if (i > first && e) Skin(s, e);
                if (shader)
                {
                    if (lighting)
                    {
                        // Each instance starts from the directional lights:
                        // nothing of the previous instance's lights is left.
                        // The engine's gatherer adds nothing for an entity
                        // no light links to.
                        const bool own = e && gather.local &&
                                         (gather.local != &OpenGL2Lights::GatherLocal || !e->lights.empty());
                        if (own || !directionalsent)
                        {
                            Lights lights = directional;
                            if (own) gather.local(camera, e, lights);
                            SendLights(shader, lights);
                            directionalsent = !own;
                        }
                    }
                    if (entitymatrix) entitymatrix->SetMat4(matrices[static_cast<size_t>(i)]);
                }
                // The batch reads OpenGL's errors once, after the last draw.
                s->DrawRepeated();
            }
        }

        s->Disable();
        if (material && material != s->material) material->Disable();
        glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(previousmode[0]));
        GL::CheckError();
    }

    void OpenGL2Batch::Skin(Surface* target, Entity* entity)
    {
        if (!target->boneweights || !target->boneindices) return;
        Entity* owner = entity->FindSkeletonOwner();
        if (!owner) return;
        std::vector<Mat4> skins(owner->bones.size());
        std::vector<const Mat4*> table(owner->bones.size(), nullptr);
        for (size_t b = 0; b < owner->bones.size(); ++b)
        {
            Bone* bone = owner->bones[b];
            if (!bone) continue;
            bone->skinmatrix = Surface::MakeSkinMatrix(bone->invbindmat, bone->mat, owner->mat);
            skins[b] = bone->skinmatrix;
            table[b] = &skins[b];
        }
        target->Skin(table);
    }
}
