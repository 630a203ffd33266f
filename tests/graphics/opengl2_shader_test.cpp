// GLSL programs from shader files, their uniforms, and materials drawing
// with the engine's own shaders, read back as pixels.

#include "OpenGL2Testing.h"

#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "graphics/Buffer.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/Material.h"
#include "graphics/Shader.h"
#include "graphics/Texture.h"
#include "graphics/Uniform.h"
#include "graphics/opengl2/OpenGL2Shader.h"
#include "graphics/opengl2/OpenGL2Uniform.h"
#include "scene/Camera.h"
#include "scene/World.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <GL/glew.h>

#include <functional>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Every section constant starts with its "@" header line and ends with a newline, so the
    // constants can be joined in either order and the next header still begins a line of its own.
    const std::string Vertex = "@OpenGL2.Vertex\n#version 120\n"
                               "attribute vec3 vertex_position;\n"
                               "void main() { gl_Position = vec4(vertex_position, 1.0); }\n";

    // A fragment section using the uniforms under test.
    const std::string Fragment = "@OpenGL2.Fragment\n#version 120\n"
                                 "uniform float gloss;\n"
                                 "uniform vec4 tint;\n"
                                 "uniform vec4 colors[4];\n"
                                 "uniform int counts[2];\n"
                                 "uniform float lightrange[4];\n"
                                 "uniform sampler2D texture3;\n"
                                 "uniform sampler2D texture0;\n"
                                 "void main() {\n"
                                 "  gl_FragColor = tint * gloss + colors[3] + float(counts[1]) * lightrange[2]\n"
                                 "    + texture2D(texture3, vec2(0.5)) + texture2D(texture0, vec2(0.5));\n"
                                 "}\n";

    // The first three groups of four are the identity's axes, so the square keeps its place and
    // size. The fourth number of each group is 1, which gives the white, fully opaque instance
    // colour that Draw relies on.
    const Mat4 WhiteInstance(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f,
                             0.0f, 1.0f);

    // Fixture that gives each test the OpenGL 2 driver, a 32 by 32 window cleared to opaque black,
    // and a temporary folder for shader files. Tests load a shader with LoadText or AssetShader,
    // put it on a material, draw a Square and read the result back with Draw. Whatever these
    // helpers return has to be released by the test.
    class OpenGL2ShaderTest : public ::testing::Test
    {
    protected:
        // The driver has to exist before the window, whose context is used at once for clearing. A
        // fatal assertion here makes googletest skip the test body, so the tests use driver and
        // window without checking them again.
        void SetUp() override
        {
            driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
            window = std::make_unique<TestWindow>(32, 32);
            ASSERT_NE(window->context, nullptr);
            window->context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
            window->context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
        }

        // Writes the text over the same test.shader on each call and loads it from there. With the
        // default flags two loads of that one path still give two separate shaders, which
        // EverySetterLeavesItsProgramBound depends on. Gives null when the shader cannot be built,
        // unless the flags include CreateNew.
        Shader* LoadText(const std::string& text, int flags = Asset::Unmanaged)
        {
            folder.Put("test.shader", text);
            return Shader::Load(folder.Path("test.shader"), flags);
        }

        // A square from -0.5 to 0.5 (clockwise on the screen) facing +z or -z.
        static Surface* Square(float nz)
        {
            // In the 32 pixel window the square covers pixels 8 to 23 in both directions, 16 by 16
            // or 256 pixels. So (16, 16) lies inside it and (1, 1) outside.
            Surface* surface = Surface::Create();
            surface->AddVertex(-0.5f, -0.5f, 0.0f, 0.0f, 0.0f, nz, 0.0f, 0.0f);
            surface->AddVertex(-0.5f, 0.5f, 0.0f, 0.0f, 0.0f, nz, 0.0f, 1.0f);
            surface->AddVertex(0.5f, 0.5f, 0.0f, 0.0f, 0.0f, nz, 1.0f, 1.0f);
            surface->AddVertex(0.5f, -0.5f, 0.0f, 0.0f, 0.0f, nz, 1.0f, 0.0f);
            // Both triangles share the edge from vertex 0 to vertex 2, the diagonal that shows up
            // in the wireframe test.
            surface->AddTriangle(0, 1, 2);
            surface->AddTriangle(0, 2, 3);
            return surface;
        }

        // Draws the surface with its material as the renderer does for one
        // instance, with a white instance colour; extra sets more uniforms.
        template <typename Extra> Bank* Draw(Surface* surface, Extra extra)
        {
            // Enable comes first because it makes the material's shader current, and the uniforms
            // below are set on whatever Shader::GetCurrent gives. With no current shader the
            // expectation records a failure and the drawing goes on without uniforms.
            surface->Enable();
            Shader* shader = Shader::GetCurrent();
            EXPECT_NE(shader, nullptr);
            if (shader)
            {
                shader->SetMat4("entitymatrix", WhiteInstance);
                extra(shader);
            }
            surface->Draw();
            surface->Disable();
            // Leaves no shader current for the next drawing in the same test.
            driver->SetShader(nullptr);
            // The bank starts empty and is filled by GetPixels. The caller owns it and has to
            // release it.
            Bank* pixels = Bank::Create(0);
            EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
            return pixels;
        }

        Bank* Draw(Surface* surface)
        {
            return Draw(surface, [](Shader*) {});
        }

        // Loads with the default flags of Shader::Load, unlike LoadText, from a path relative to
        // the engine's asset folder.
        static Shader* AssetShader(const std::string& path)
        {
            return Shader::Load(std::string(QUORVANE_ASSETS_DIR) + "/" + path);
        }

        // Borrowed from RequireOpenGL2, so the fixture does not delete it.
        OpenGL2GraphicsDriver* driver = nullptr;
        std::unique_ptr<TestWindow> window;
        TempFolder folder;
    };
}

// Scripts type every object they receive by its class name: the objects the
// OpenGL 2 back end makes answer the names of the engine classes they stand
// for, and the helper classes without a script type answer "Object".
TEST_F(OpenGL2ShaderTest, BackEndObjectsAnswerTheEngineClassNames)
{
    // Exists before the camera and the model are made, and is deleted only after both have been
    // released.
    World* world = World::Create();
    Material* material = Material::Create();
    Shader* shader = LoadText(Vertex + Fragment);
    ASSERT_NE(shader, nullptr);
    // Belongs to its shader: the test only looks at it and does not release it, while the query
    // further down is deleted directly.
    Uniform* uniform = shader->GetUniform("gloss");
    ASSERT_NE(uniform, nullptr);
    OcclusionQuery* query = driver->CreateOcclusionQuery();
    ASSERT_NE(query, nullptr);
    Texture* texture = Texture::Create(4, 4);
    Buffer* buffer = Buffer::Create(8, 8);
    Camera* camera = Camera::Create();
    Model* model = Model::Create();
    Surface* surface = Surface::Create();
    const std::pair<Object*, const char*> cases[] = {
        {material, "Material"}, {shader, "Shader"},
        {uniform, "Object"},    {query, "Object"},
        {texture, "Texture"},   {buffer, "Buffer"},
        {window->context, "Context"}, {window->window, "Window"},
        {camera, "Camera"},     {model, "Model"},
        {surface, "Surface"},   {driver, "Object"},
    };
    for (const auto& [object, name] : cases)
    {
        // Fatal, so that a null object ends the test before GetClassName is called on it.
        ASSERT_NE(object, nullptr) << name;
        EXPECT_EQ(object->GetClassName(), name);
    }
    surface->Release();
    model->Release();
    camera->Release();
    buffer->Release();
    texture->Release();
    delete query;
    shader->Release();
    material->Release();
    delete world;
}

// Puts the fragment section first and an unknown section holding no GLSL between the two stages.
// If that text ran into the fragment source, the compile would fail and no program would exist.
TEST_F(OpenGL2ShaderTest, SectionsCompileInEitherOrder)
{
    Shader* shader = LoadText(Fragment + "@OpenGL2.Other\nnot glsl at all\n" + Vertex);
    ASSERT_NE(shader, nullptr);
    EXPECT_NE(static_cast<OpenGL2Shader*>(shader)->GetProgram(), 0u);
    shader->Release();
}

// A shader without a linked program normally loads as null. The CreateNew flag keeps the object
// all the same, with program 0, which lets the test show that a setter on it returns false instead
// of setting anything.
TEST_F(OpenGL2ShaderTest, ShadersThatCannotRunAreFailedLoads)
{
    CapturePrint output;
    EXPECT_EQ(LoadText(Vertex), nullptr) << "a vertex stage alone links nothing";
    Shader* kept = LoadText(Vertex, Asset::Unmanaged | Asset::CreateNew);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(static_cast<OpenGL2Shader*>(kept)->GetProgram(), 0u);
    EXPECT_FALSE(kept->SetInt("texture0", 0)) << "setters fail without a program";
    kept->Release();

    // Drops the messages of the loads above, so that the two lines looked for below can only come
    // from the broken fragment stage.
    output.Clear();
    EXPECT_EQ(LoadText(Vertex + "@OpenGL2.Fragment\n#version 120\nvoid main() { broken }\n"), nullptr);
    EXPECT_TRUE(output.Contains("Failed to compile fragment shader."));
    EXPECT_TRUE(output.Contains("Error: Failed to compile pixel shader."));
    // OpenGL reports a failed compile through the shader's status and not as an error code, so
    // nothing may be left pending here.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A setter is refused when the type differs from the declared one or when the count is not the
// whole array. OpenGL may count an array only up to the highest index the shader uses, so Fragment
// reads colors[3] and counts[1] to keep these at their full sizes of 4 and 2.
TEST_F(OpenGL2ShaderTest, UniformsCheckTypeAndSize)
{
    Shader* shader = LoadText(Vertex + Fragment);
    ASSERT_NE(shader, nullptr);
    CapturePrint output;
    EXPECT_FALSE(shader->SetInt("gloss", 1));
    EXPECT_TRUE(output.Contains("Error: Uniform \"gloss\" is not an integer value."));
    EXPECT_FALSE(shader->SetVec3("tint", Vec3(1.0f)));
    EXPECT_TRUE(output.Contains("Error: Uniform \"tint\" is not a vec3 value."));
    const Vec4 colors[4] = {Vec4(0.1f), Vec4(0.2f), Vec4(0.3f), Vec4(0.4f)};
    output.Clear();
    // Two values for an array of four are refused as a whole. The message says "colors[0]" because
    // OpenGL lists an array uniform under the name of its first element.
    shader->SetVec4("colors", colors, 2);
    EXPECT_TRUE(output.Contains("Error: Uniform \"colors[0]\" does not have a size of 2."));
    shader->SetVec4("colors", colors, 4);
    float read[4] = {};
    auto* program = static_cast<OpenGL2Shader*>(shader);
    // Asks OpenGL itself for the last element, which shows that all four values arrived and not
    // just the first.
    glGetUniformfv(program->GetProgram(), glGetUniformLocation(program->GetProgram(), "colors[3]"), read);
    EXPECT_FLOAT_EQ(read[0], 0.4f);
    ASSERT_NE(shader->GetUniform("colors"), nullptr) << "an array is found by its bare name";
    // Emptied first so that the check for no lines proves a count of zero returns false without
    // printing anything.
    output.Clear();
    const float none[1] = {0.0f};
    EXPECT_FALSE(shader->SetFloat("lightrange", none, 0));
    EXPECT_TRUE(output.Lines().empty());
    // A single value counts as a size of 1, which does not match the two elements of counts.
    EXPECT_FALSE(shader->SetInt("counts", 2));
    EXPECT_TRUE(output.Contains("Error: Uniform \"counts[0]\" does not have a size of 1."));
    EXPECT_FALSE(shader->SetFloat("missing", 1.0f));
    EXPECT_NE(shader->GetBuiltInUniform(Shader::LightRange), nullptr) << "the \"[0]\" fallback finds built-ins";
    shader->Release();
}

// The test sets no sampler itself, so the unit must come from loading. Checking texture3 matters:
// an unset sampler reads 0, which would look right for texture0. Fragment also declares texture3
// first, so numbering by order of declaration would give 0 and not 3.
TEST_F(OpenGL2ShaderTest, SamplersAreBoundToTheirUnits)
{
    Shader* shader = LoadText(Vertex + Fragment);
    ASSERT_NE(shader, nullptr);
    const GLuint program = static_cast<OpenGL2Shader*>(shader)->GetProgram();
    GLint unit = -1;
    glGetUniformiv(program, glGetUniformLocation(program, "texture3"), &unit);
    EXPECT_EQ(unit, 3);
    shader->Release();
}

TEST_F(OpenGL2ShaderTest, ARepeatedSectionShowsAMessageBoxAndTheLaterOneWins)
{
    // The box is written to standard error as its (empty) title and its text.
    const std::string box = "\n?\n";
    // Does not compile on purpose: if the replaced section were still used, the load would give
    // null.
    const std::string first = "@OpenGL2.Vertex\n#version 120\nvoid main() { broken }\n";
    // Has no newline at its end because GetSource is compared with it exactly. The cases add the
    // newline that separates it from the next section.
    const std::string later = "#version 120\nattribute vec3 vertex_position;\n"
                              "void main() { gl_Position = vec4(vertex_position * 0.5, 1.0); }";
    // One shader text and the number of message boxes expected while it loads.
    struct Case
    {
        std::string text;
        int boxes;
    };
    // A box appears for each non-empty section that gets replaced. In the last case "broken" gives
    // way to "x" and "x" to the later text, which makes two.
    const Case cases[] = {
        {first + "@OpenGL2.Vertex\n" + later + "\n" + Fragment, 1},
        // An earlier section without text is replaced without a box.
        {"@OpenGL2.Vertex\n@OpenGL2.Vertex\n" + later + "\n" + Fragment, 0},
        {first + "@OpenGL2.Vertex\nx\n@OpenGL2.Vertex\n" + later + "\n" + Fragment, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        CapturePrint output;
        // Standard error is captured around the load alone, so only boxes shown by this load are
        // counted.
        testing::internal::CaptureStderr();
        Shader* shader = LoadText(c.text);
        const std::string errors = testing::internal::GetCapturedStderr();
        int boxes = 0;
        // Searching on from one character past each match also finds a box whose first newline is
        // the last newline of the box before.
        for (size_t at = errors.find(box); at != std::string::npos; at = errors.find(box, at + 1)) ++boxes;
        EXPECT_EQ(boxes, c.boxes) << errors;
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetSource(Shader::Vertex), later);
        EXPECT_NE(static_cast<OpenGL2Shader*>(shader)->GetProgram(), 0u) << "only the later section is compiled";
        // Holds for all three cases, including the one that shows no box.
        EXPECT_TRUE(output.Contains("\"@OpenGL2.Vertex\" occurs twice")) << "the warning line stays beside it";
        shader->Release();
    }
}

TEST_F(OpenGL2ShaderTest, EverySetterLeavesItsProgramBound)
{
    // Every uniform adds to the colour, since the linker may drop unused ones and their setters
    // would then fail. The arrays are read at index 1 to keep their size at 2.
    const std::string fragment = "@OpenGL2.Fragment\n#version 120\n"
                                 "uniform int i; uniform float f; uniform float fa[2];\n"
                                 "uniform vec2 v2; uniform vec2 v2a[2]; uniform vec3 v3; uniform vec3 v3a[2];\n"
                                 "uniform vec4 v4; uniform vec4 v4a[2]; uniform mat3 m3; uniform mat4 m4;\n"
                                 "void main() {\n"
                                 "  gl_FragColor = vec4(float(i) + f + fa[1] + v2.x + v2a[1].y + v3.z + v3a[1].x\n"
                                 "    + m3[1][1] + m4[2][2]) + v4 + v4a[1];\n"
                                 "}\n";
    Shader* a = LoadText(Vertex + fragment);
    Shader* b = LoadText(Vertex + fragment);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const GLuint programA = static_cast<OpenGL2Shader*>(a)->GetProgram();
    const GLuint programB = static_cast<OpenGL2Shader*>(b)->GetProgram();
    ASSERT_NE(programA, 0u);
    // Two programs are needed: if A and B shared one, the checks below could not tell which
    // shader's program is bound.
    ASSERT_NE(programA, programB);
    // Asks OpenGL and not the engine, because the two are meant to differ here: a setter binds a
    // program without changing Shader::GetCurrent.
    auto bound = [] {
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        return static_cast<GLuint>(current);
    };

    using Setter = std::function<bool(Shader*, float)>;
    // Each entry spreads one float over all components of its uniform. For the arrays of vec3 and
    // vec4 the entry answers true itself, so only the check of the bound program tests those two.
    const std::pair<const char*, Setter> setters[] = {
        {"SetInt", [](Shader* s, float v) { return s->SetInt("i", static_cast<int>(v)); }},
        {"SetFloat", [](Shader* s, float v) { return s->SetFloat("f", v); }},
        {"SetFloat array", [](Shader* s, float v) { const float x[2] = {v, v}; return s->SetFloat("fa", x, 2); }},
        {"SetVec2", [](Shader* s, float v) { return s->SetVec2("v2", Vec2(v)); }},
        {"SetVec2 array", [](Shader* s, float v) { const Vec2 x[2] = {Vec2(v), Vec2(v)}; return s->SetVec2("v2a", x, 2); }},
        {"SetVec3", [](Shader* s, float v) { return s->SetVec3("v3", Vec3(v)); }},
        {"SetVec3 array", [](Shader* s, float v) { const Vec3 x[2] = {Vec3(v), Vec3(v)}; s->SetVec3("v3a", x, 2); return true; }},
        {"SetVec4", [](Shader* s, float v) { return s->SetVec4("v4", Vec4(v)); }},
        {"SetVec4 array", [](Shader* s, float v) { const Vec4 x[2] = {Vec4(v), Vec4(v)}; s->SetVec4("v4a", x, 2); return true; }},
        {"SetMat3", [](Shader* s, float v) { return s->SetMat3("m3", Mat3(Vec3(v), Vec3(v), Vec3(v))); }},
        {"SetMat4", [](Shader* s, float v) { return s->SetMat4("m4", Mat4(Vec4(v), Vec4(v), Vec4(v), Vec4(v))); }},
    };
    // Whatever was bound before (another shader enabled, the driver's
    // unbinding, the same again), a setter through A binds A's program,
    // with a new value and with the one it already holds.
    const std::pair<const char*, std::function<void()>> before[] = {
        {"another shader current", [&] { b->Enable(); }},
        {"no shader current", [&] { driver->SetShader(nullptr); }},
        {"A's program bound", [] {}},
    };
    for (const auto& [name, set] : setters)
    {
        SCOPED_TRACE(name);
        // Each value is set once per situation, nine calls for a setter. Only the first call with
        // 2 and the first with 3 bring a new value; the other seven repeat the one already held.
        for (const float value : {2.0f, 2.0f, 3.0f})
        {
            // The order matters: the last situation prepares nothing and relies on the setter call
            // just before it having left A's program bound.
            for (const auto& [situation, prepare] : before)
            {
                SCOPED_TRACE(situation);
                prepare();
                EXPECT_TRUE(set(a, value));
                EXPECT_EQ(bound(), programA);
            }
        }
    }
    // The last change of the current shader was the driver's unbinding, so null is expected
    // although A's program is still bound in OpenGL.
    EXPECT_EQ(Shader::GetCurrent(), nullptr) << "a setter does not change the current shader";

    // The float cache still saves the uniform's call: one call for the new
    // value, none for the same value wherever the program was bound.
    b->Enable();
    // The counter keeps running, so only the difference counts. The uniform holds 3 from the loop:
    // the first 0.5 costs one call and the two repeats cost none, even though the second has to
    // bind A's program again after B was enabled.
    const long calls = OpenGL2Uniform::CountGLCalls();
    EXPECT_TRUE(a->SetFloat("f", 0.5f));
    b->Enable();
    EXPECT_TRUE(a->SetFloat("f", 0.5f));
    EXPECT_EQ(bound(), programA);
    EXPECT_TRUE(a->SetFloat("f", 0.5f));
    EXPECT_EQ(OpenGL2Uniform::CountGLCalls() - calls, 1);
    EXPECT_FLOAT_EQ(a->GetFloat("f"), 0.5f);
    // B never had f set, and a uniform starts at zero when its program is linked.
    EXPECT_FLOAT_EQ(b->GetFloat("f"), 0.0f) << "B's value is untouched";
    EXPECT_EQ(Shader::GetCurrent(), b);
    driver->SetShader(nullptr);
    b->Release();
    a->Release();
}

TEST_F(OpenGL2ShaderTest, PrepareSourceSplitsStatementsAndDropsCommentsAndDirectives)
{
    // Created empty, without a file, because PrepareSource works on the text it is given and needs
    // no program.
    auto* shader = static_cast<OpenGL2Shader*>(Shader::Create());
    ASSERT_NE(shader, nullptr);
    const std::string source = "#version 120\n"
                               "uniform float a; // the gloss\n"
                               "  void main() {\n"
                               "\tfloat b = a;  VertexPosition = vec4(b); // ; not a statement\n"
                               "  # define X\n"
                               "}";
    EXPECT_EQ(shader->PrepareSource(source), "uniform float a;//line:2\n"
                                             "void main() {\n"
                                             "float b = a;//line:4\n"
                                             "gl_Position = vec4(b);//line:4\n"
                                             "}");
    EXPECT_EQ(shader->PrepareSource(""), "");
    shader->Release();
}

TEST_F(OpenGL2ShaderTest, SolidTexturedAndWireframeShadersDraw)
{
    Surface* surface = Square(1.0f);
    Material* material = Material::Create();
    material->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    surface->SetMaterial(material);
    const RGBA red{255, 0, 0, 255};
    const RGBA black{0, 0, 0, 255};

    Shader* solid = AssetShader("Shaders/solid.shader");
    ASSERT_NE(solid, nullptr);
    material->SetShader(solid);
    Bank* pixels = Draw(surface);
    EXPECT_EQ(PixelAt(pixels, 32, 16, 16), red);
    EXPECT_EQ(PixelAt(pixels, 32, 1, 1), black);
    pixels->Release();

    Shader* textured = AssetShader("Shaders/textured.shader");
    ASSERT_NE(textured, nullptr);
    Texture* texture = Texture::Create(2, 2);
    // Four pixels of four bytes each, all opaque green, so the result does not depend on where or
    // how the texture is sampled.
    const unsigned char green[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    texture->SetPixels(green);
    // Back to white, so that the red of the solid drawing cannot mix with the texture's green.
    material->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    material->SetTexture(texture);
    material->SetShader(textured);
    // Removes the previous square's colour and depth: old pixels could otherwise be taken for new
    // ones, or the old depth could hold back a square drawn at the same place.
    window->context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
    pixels = Draw(surface);
    EXPECT_EQ(PixelAt(pixels, 32, 16, 16), (RGBA{0, 255, 0, 255}));
    pixels->Release();

    Shader* wireframe = AssetShader("Shaders/wireframe.shader");
    ASSERT_NE(wireframe, nullptr);
    material->SetShader(wireframe);
    window->context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
    // The test turns on line drawing itself. The mode is state of the context and has to go back
    // to filling before anything else is drawn.
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    pixels = Draw(surface);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // With rows counted from the bottom the diagonal runs through pixels where x equals y, eight
    // columns away from this one. Counted from the top, (12, 20) would lie on it.
    EXPECT_EQ(PixelAt(pixels, 32, 12, 20), black) << "inside the square, away from its diagonal";
    int lit = 0;
    // Four sides and the diagonal, at about 16 pixels each, make roughly 80 lit pixels, well
    // between the two limits. Red is counted, which the green texture still on the material does
    // not have.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) lit += PixelAt(pixels, 32, x, y).r > 128;
    EXPECT_GT(lit, 30);
    EXPECT_LT(lit, 120) << "edges only, not the filled square of 256 pixels";
    pixels->Release();

    texture->Release();
    wireframe->Release();
    textured->Release();
    solid->Release();
    material->Release();
    surface->Release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGL2ShaderTest, TheLitShaderIsBrighterFacingTheLight)
{
    Shader* lit = AssetShader("Shaders/Dynamic/default.shader");
    ASSERT_NE(lit, nullptr);
    Material* material = Material::Create();
    material->SetShader(lit);
    // Draws a fresh square with the given normal and returns the red value at its centre. Position
    // and winding are the same in both calls, so a difference in brightness can only come from the
    // normal.
    auto brightness = [&](float nz) {
        Surface* surface = Square(nz);
        surface->SetMaterial(material);
        window->context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
        Bank* pixels = Draw(surface, [](Shader* shader) {
            shader->SetMat4("camerainversematrix", Mat4());
            // One white directional light shining along -z, towards a square
            // whose normal is +z.
            const Vec4 positions[4] = {Vec4(0.0f), Vec4(0.0f), Vec4(0.0f), Vec4(0.0f)};
            const Vec3 directions[4] = {Vec3(0.0f, 0.0f, -1.0f), Vec3(0.0f), Vec3(0.0f), Vec3(0.0f)};
            // Only the first light has a colour; the other three are black and add nothing. All
            // four entries are still passed because a setter refuses a count that differs from the
            // array's size.
            const Vec4 colors[4] = {Vec4(1.0f), Vec4(0.0f), Vec4(0.0f), Vec4(0.0f)};
            shader->SetVec4("lightposition", positions, 4);
            shader->SetVec3("lightdirection", directions, 4);
            shader->SetVec4("lightcolor", colors, 4);
        });
        const int value = PixelAt(pixels, 32, 16, 16).r;
        pixels->Release();
        surface->Release();
        return value;
    };
    // The light travels along -z. Against a normal of +z it hits the face head on, and against -z
    // it comes from behind and should add no light.
    const int facing = brightness(1.0f);
    const int away = brightness(-1.0f);
    EXPECT_GT(facing, 200);
    EXPECT_LT(away, 20);
    material->Release();
    lit->Release();
}
