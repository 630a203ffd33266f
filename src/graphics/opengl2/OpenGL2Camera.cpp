#include "graphics/opengl2/OpenGL2Camera.h"

#include "foundation/ObjectWatch.h"
#include "geometry/Batch.h"
#include "geometry/Surface.h"
#include "graphics/Buffer.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/Shader.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2Material.h"
#include "scene/World.h"

#include <GL/glew.h>

#include <algorithm>

namespace Quorvane
{
    namespace
    {
        void Floats(const Mat4& m, float out[16])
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

        // The unit box scaled to the box and moved to its centre.
        Mat4 BoxMatrix(const AABB& box)
        {
            Mat4 m;
            m.i.x = box.size.x;
            m.j.y = box.size.y;
            m.k.z = box.size.z;
            m.t = Vec4(box.center.x, box.center.y, box.center.z, 1.0f);
            return m;
        }

        // The state every render leaves behind: the 2D state of the target
        // buffer, as its Enable sets it, and no shader. A window's 2D origin
        // is its top-left corner, with the clockwise front face; an
        // off-screen buffer's is mirrored, with the counter-clockwise one.
        void Leave2DState(GraphicsDriver* graphics, int w, int h, bool flipped)
        {
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
            glFrontFace(flipped ? GL_CW : GL_CCW);
            glDepthRange(-1.0, 1.0);
            if (graphics)
            {
                const auto width = static_cast<float>(w);
                const auto height = static_cast<float>(h);
                graphics->projectionmatrix.Ortho(0.0f, width, flipped ? 0.0f : height, flipped ? height : 0.0f,
                                                 -1.0f, 1.0f);
            }
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            if (graphics) graphics->SetShader(nullptr);
            GL::CheckError();
        }
    }

    OpenGL2Camera::OpenGL2Camera(Entity* parent)
    {
        if (parent) SetParent(parent, true);
        range = Vec2(0.1f, 1000.0f);
        clearmode = ClearColorBit | ClearDepthBit;
        clearcolor = Vec4(0.0f);
    }

    OpenGL2Camera::~OpenGL2Camera() noexcept(false) { ReleaseGridTiles(); }

    std::string OpenGL2Camera::GetClassName() { return "Camera"; }

    void OpenGL2Camera::Render(Entity* entity)
    {
        // Scripts run by the render may destroy this camera (or clear its
        // world): the render then ends where it is, and the outer render's
        // camera, the target buffer and the 2D state come back.
        RenderScope rendering;
        CallGuard alive(this);
        static const std::string renderfunction = "Render";
        if (!components.empty() && !CallComponents(alive, renderfunction, nullptr).Survived()) return;
        ResetStats();
        Buffer* targetbuffer = Buffer::GetCurrent();
        const bool targetflipped = targetbuffer ? targetbuffer->flipped : false;
        bool flipped = targetflipped;
        const int w = targetbuffer ? targetbuffer->GetWidth() : 0;
        const int h = targetbuffer ? targetbuffer->GetHeight() : 0;
        ++frame;
        aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
        // The target may be one of this camera's own effect buffers (a
        // render of this camera inside its own, or a script that enabled
        // one), which updating them may release. A target that goes with
        // them ends the render before anything is drawn, and the current
        // context becomes the current buffer, as when a buffer is disabled.
        CallGuard target(targetbuffer);
        UpdateBuffers(w, h);
        if (!target.Alive())
        {
            auto* driver = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent();
            if (driver && driver->GetCurrentContext()) driver->GetCurrentContext()->Enable();
            GL::CheckError();
            return;
        }
        if (scenebuffer)
        {
            // The scene goes into the unflipped post-effect buffer.
            scenebuffer->Enable();
            flipped = false;
        }
        nodesvisited = 0;
        drawcalls = 0;
        queriesissued = 0;
        GL::CheckError();
        if (!targetbuffer || !GL::HasCurrentContext())
        {
            GL::CheckError();
            return;
        }
        auto* graphics = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent();

        Camera* outer = GetRendering();
        const int outerlevel = OpenGL2Material::GetRenderLevel();
        SetRendering(this);
        OpenGL2Material::SetRenderLevel(renderlevel);
        UpdateFrustum();
        // A script may also destroy the target or the outer render's camera.
        CallGuard outerwatch(outer);
        // The answer of the last call (or, after a walk that calls scripts
        // on its own, the camera's guard): the render ends once the camera
        // or the target died.
        auto abandoned = [&](Outcome outcome) {
            if (outcome.Survived() && alive.Alive() && target.Alive()) return false;
            SetRendering(outerwatch.Alive() ? outer : nullptr);
            OpenGL2Material::SetRenderLevel(outer ? outerlevel : -1);
            if (alive.Alive()) ForgetGathered();
            // A dead camera's scene buffer went with it.
            if (target.Alive() && Buffer::GetCurrent() != targetbuffer) targetbuffer->Enable();
            Leave2DState(graphics, w, h, targetflipped);
            return true;
        };
        const Outcome walked = alive.After(false);

        if (!entity)
        {
            if (abandoned(CallHooks(alive, Hook::CameraPreRenderHook))) return;
            DrawEntities();
            if (abandoned(walked)) return;
            RefreshProjectedShadows();
            if (abandoned(walked)) return;
            // The shadows' nested renders change the current buffer: it
            // comes back.
            if (Buffer::GetCurrent() != (scenebuffer ? scenebuffer : targetbuffer))
                (scenebuffer ? scenebuffer : targetbuffer)->Enable();
        }
        SetRendering(this);

        // Projection: camera space looks along +z; the axis flip F turns it
        // into OpenGL's eye space (and y upside down for flipped buffers).
        const float n = range.x, f = range.y;
        Mat4 projection;
        if (projectionmode == PerspectiveProjection)
        {
            projection.Frustum(-n * slope * aspect, n * slope * aspect, -n * slope, n * slope, n, f);
            glFrontFace(flipped ? GL_CW : GL_CCW);
            // Far maps to 1 and near below it; a near range of 1 or more
            // would collapse the clamped range, so the full one is kept.
            if (n < 1.0f)
                glDepthRange(f, n);
            else
                glDepthRange(1.0, 0.0);
        }
        else if (projectionmode == OrthographicProjection)
        {
            const float z = zoom != 0.0f ? zoom : 1.0f;
            projection.Ortho(-w / (2.0f * z), w / (2.0f * z), -h / (2.0f * z), h / (2.0f * z), -n, -f);
            glFrontFace(flipped ? GL_CW : GL_CCW);
            if (n < 1.0f)
                glDepthRange(n, f);
            else
                glDepthRange(0.0, 1.0);
        }
        Mat4 flip;
        flip.j.y = flipped ? -1.0f : 1.0f;
        flip.k.z = -1.0f;
        projection = projection * flip;

        viewmatrix = mat.Inverse();
        projectionmatrix = projection;
        prevprojectioncameramatrix = projectioncameramatrix;
        projectioncameramatrix = projection * viewmatrix;
        if (graphics)
        {
            graphics->projectionmatrix = projection;
            graphics->projectioncameramatrix = projectioncameramatrix;
        }

        // Fixed-function matrices for shaders that read them: the fixed
        // projection stays the identity.
        float values[16];
        glMatrixMode(GL_PROJECTION);
        Floats(Mat4(), values);
        glLoadMatrixf(values);
        glMatrixMode(GL_MODELVIEW);
        Floats(viewmatrix, values);
        glLoadMatrixf(values);

        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glDepthFunc(GL_LEQUAL);
        glViewport(0, 0, w, h);

        GLbitfield mask = 0;
        if (clearmode & ClearColorBit) mask |= GL_COLOR_BUFFER_BIT;
        if (clearmode & ClearDepthBit) mask |= GL_DEPTH_BUFFER_BIT;
        if (mask)
        {
            glClearColor(clearcolor.x, clearcolor.y, clearcolor.z, clearcolor.w);
            glClear(mask);
        }

        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        DrawGrid();
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        GL::CheckError();

        if (entity)
        {
            entity->DrawImmediate(this, true);
            if (abandoned(walked)) return;
        }

        switch (drawmode)
        {
        case 1: glPolygonMode(GL_FRONT_AND_BACK, GL_POINT); break;
        case 2: glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); break;
        case 4: glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); break;
        default: break;
        }
        if (!entity)
        {
            DrawBatches();
            if (debugnavigationmode)
            {
                DrawNavigationDebug();
                DrawBatches();
            }
        }
        DrawDebugBoxes();
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        if (!entity)
        {
            DrawOcclusionQueries();
            DrawSorted();
            if (abandoned(walked)) return;
        }
        if (abandoned(CallHooks(alive, Hook::CameraPostRenderHook))) return;
        if (graphics) graphics->SetShader(nullptr);
        if (scenebuffer) DrawPostEffects(targetbuffer);
        // No effect buffer stays current after a render: the next one would
        // take it as its target.
        if (Buffer::GetCurrent() != targetbuffer) targetbuffer->Enable();
        SetRendering(outerwatch.Alive() ? outer : nullptr);
        OpenGL2Material::SetRenderLevel(outer ? outerlevel : -1);
        Leave2DState(graphics, w, h, targetflipped);
        if (markeroverlay && projectionmode == OrthographicProjection) DrawDebugPrimitives();
        GL::CheckError();
    }

    void OpenGL2Camera::DrawOcclusionQueries()
    {
        auto* graphics = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent();
        Shader* shader = graphics ? graphics->LoadBuiltInShader(GraphicsDriver::OcclusionQueryShader) : nullptr;
        std::vector<OcclusionQuery*> queries;
        queries.swap(pendingqueries);
        if (shader && solidbox && !queries.empty())
        {
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glDepthMask(GL_FALSE);
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(-1.0f, -1.0f);
            // The box's arrays only: its material's state stays out of the pass.
            Material* material = solidbox->material;
            solidbox->material = nullptr;
            solidbox->Enable(0);
            shader->Enable();
            for (OcclusionQuery* query : queries)
            {
                shader->SetMat4("entitymatrix", BoxMatrix(query->box));
                query->Begin();
                solidbox->DrawRepeated();
                query->End();
            }
            shader->Disable();
            solidbox->Disable();
            solidbox->material = material;
            glDisable(GL_POLYGON_OFFSET_FILL);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glDepthMask(GL_TRUE);
            queriesissued = static_cast<int>(queries.size());
        }
        else
        {
            // Without the shader nothing can be tested: the queries keep
            // their last results.
            queriesissued = 0;
        }
        GL::CheckError();
    }

    void OpenGL2Camera::DrawBox(const AABB& box, bool wire)
    {
        Surface* surface = wire ? linebox : solidbox;
        if (!surface) return;
        const Mat4 m = BoxMatrix(box);
        auto* graphics = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent();
        if (surface->batch && !surface->GetMaterial() && graphics)
        {
            // Boxes are drawn unlit in their instance colour.
            if (Material* material = graphics->CreateMaterial())
            {
                material->SetShader(graphics->LoadBuiltInShader(GraphicsDriver::SolidShader));
                surface->SetMaterial(material);
                material->Release();
            }
        }
        if (surface->batch)
        {
            surface->batch->DrawInstance(this, m, Vec4(1.0f), this);
            return;
        }
        Shader* shader = graphics ? graphics->LoadBuiltInShader(GraphicsDriver::SolidShader) : nullptr;
        if (!shader) return;
        surface->Enable(0);
        shader->Enable();
        Mat4 coloured = m;
        coloured.i.w = coloured.j.w = coloured.k.w = coloured.t.w = 1.0f;
        shader->SetMat4("entitymatrix", coloured);
        shader->SetVec4("materialcolordiffuse", Vec4(1.0f));
        surface->Draw();
        surface->Disable();
    }
}
