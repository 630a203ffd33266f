#include "graphics/opengl2/OpenGL2Batch.h"

#include "geometry/Surface.h"
#include "graphics/opengl2/GL.h"
#include "scene/Entity.h"

#include <GL/glew.h>

#include <cstring>
#include <string>

namespace Quorvane
{
    namespace
    {
        void MatrixFloats(const Mat4& m, float out[16])
        {
            const Vec4* rows[4] = {&m.i, &m.j, &m.k, &m.t};
            for (int r = 0; r < 4; ++r)
            {
                out[4 * r + 0] = rows[r]->x;
                out[4 * r + 1] = rows[r]->y;
                out[4 * r + 2] = rows[r]->z;
                out[4 * r + 3] = rows[r]->w;
            }
        }

        // The location of a uniform of the program, or of the first element
        // of an array of that name; -1 when the program has neither.
        GLint Find(GLuint program, const char* name)
        {
            GLint location = glGetUniformLocation(program, name);
            if (location < 0) location = glGetUniformLocation(program, (std::string(name) + "[0]").c_str());
            return location;
        }

        // The built-in uniforms a batch sends, looked up once per draw.
        struct Locations
        {
            explicit Locations(GLuint program)
                : entitymatrix(Find(program, "entitymatrix")),
                  shadowmatrix(Find(program, "projectedshadowmappingmatrix")),
                  range(Find(program, "lightrange")),
                  conecos(Find(program, "lightingconeanglescos")),
                  direction(Find(program, "lightdirection")),
                  position(Find(program, "lightposition")),
                  colour(Find(program, "lightcolor")),
                  specular(Find(program, "lightspecular"))
            {
            }
            GLint entitymatrix, shadowmatrix, range, conecos, direction, position, colour, specular;
        };

        void SendLights(const Locations& at, const OpenGL2Batch::Lights& lights)
        {
            const int n = OpenGL2Batch::MaxLights;
            if (at.range >= 0) glUniform1fv(at.range, n, lights.range);
            if (at.conecos >= 0) glUniform2fv(at.conecos, n, lights.conecos);
            if (at.direction >= 0) glUniform3fv(at.direction, n, lights.direction);
            if (at.position >= 0) glUniform4fv(at.position, n, lights.position);
            if (at.colour >= 0) glUniform4fv(at.colour, n, lights.colour);
            if (at.specular >= 0) glUniform4fv(at.specular, n, lights.specular);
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

    void OpenGL2Batch::Draw(Camera* camera, int first)
    {
        (void)camera;
        Surface* s = surface;
        if (!s || first < 0 || first >= count || !GL::HasCurrentContext()) return;

        s->Enable(0);
        // The material's draw mode: -1 keeps the polygon mode the camera
        // set, 0 draws nothing, 1 points, 2 lines, 4 fill.
        const int mode = -1;
        GLint previousmode[2] = {GL_FILL, GL_FILL};
        glGetIntegerv(GL_POLYGON_MODE, previousmode);
        if (mode == 4)
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        else if (mode == 1)
            glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
        else if (mode == 2)
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);

        if (mode != 0)
        {
            GLint program = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            const Locations at(static_cast<GLuint>(program));
            const bool lighting = program != 0 && at.position >= 0;
            // Directional lights are the same for every instance.
            const Lights directional;
            for (int i = first; i < count; ++i)
            {
                Entity* e = values[static_cast<size_t>(i)];
                float m[16];
                if (program != 0 && at.shadowmatrix >= 0 && e)
                {
                    MatrixFloats(e->shadowmat, m);
                    glUniformMatrix4fv(at.shadowmatrix, 1, GL_FALSE, m);
                }
                if (program != 0)
                {
                    // Each instance starts from the directional lights only:
                    // nothing of the previous instance's lights is left.
                    if (lighting)
                    {
                        Lights lights = directional;
                        SendLights(at, lights);
                    }
                    if (at.entitymatrix >= 0)
                    {
                        MatrixFloats(matrices[static_cast<size_t>(i)], m);
                        glUniformMatrix4fv(at.entitymatrix, 1, GL_FALSE, m);
                    }
                }
                s->Draw();
            }
        }

        s->Disable();
        glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(previousmode[0]));
        GL::CheckError();
    }
}
