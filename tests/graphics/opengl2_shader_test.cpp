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

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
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

    const Mat4 WhiteInstance(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f,
                             0.0f, 1.0f);

    class OpenGL2ShaderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
            window = std::make_unique<TestWindow>(32, 32);
            ASSERT_NE(window->context, nullptr);
            window->context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
            window->context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
        }

        Shader* LoadText(const std::string& text, int flags = Asset::Unmanaged)
        {
            folder.Put("test.shader", text);
            return Shader::Load(folder.Path("test.shader"), flags);
        }

        // A square from -0.5 to 0.5 (clockwise on the screen) facing +z or -z.
        static Surface* Square(float nz)
        {
            Surface* surface = Surface::Create();
            surface->AddVertex(-0.5f, -0.5f, 0.0f, 0.0f, 0.0f, nz, 0.0f, 0.0f);
            surface->AddVertex(-0.5f, 0.5f, 0.0f, 0.0f, 0.0f, nz, 0.0f, 1.0f);
            surface->AddVertex(0.5f, 0.5f, 0.0f, 0.0f, 0.0f, nz, 1.0f, 1.0f);
            surface->AddVertex(0.5f, -0.5f, 0.0f, 0.0f, 0.0f, nz, 1.0f, 0.0f);
            surface->AddTriangle(0, 1, 2);
            surface->AddTriangle(0, 2, 3);
            return surface;
        }

        // Draws the surface with its material as the renderer does for one
        // instance, with a white instance colour; extra sets more uniforms.
        template <typename Extra> Bank* Draw(Surface* surface, Extra extra)
        {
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
            driver->SetShader(nullptr);
            Bank* pixels = Bank::Create(0);
            EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
            return pixels;
        }

        Bank* Draw(Surface* surface)
        {
            return Draw(surface, [](Shader*) {});
        }

        static Shader* AssetShader(const std::string& path)
        {
            return Shader::Load(std::string(QUORVANE_ASSETS_DIR) + "/" + path);
        }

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
    World* world = World::Create();
    Material* material = Material::Create();
    Shader* shader = LoadText(Vertex + Fragment);
    ASSERT_NE(shader, nullptr);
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

TEST_F(OpenGL2ShaderTest, SectionsCompileInEitherOrder)
{
    Shader* shader = LoadText(Fragment + "@OpenGL2.Other\nnot glsl at all\n" + Vertex);
    ASSERT_NE(shader, nullptr);
    EXPECT_NE(static_cast<OpenGL2Shader*>(shader)->GetProgram(), 0u);
    shader->Release();
}

TEST_F(OpenGL2ShaderTest, ShadersThatCannotRunAreFailedLoads)
{
    CapturePrint output;
    EXPECT_EQ(LoadText(Vertex), nullptr) << "a vertex stage alone links nothing";
    Shader* kept = LoadText(Vertex, Asset::Unmanaged | Asset::CreateNew);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(static_cast<OpenGL2Shader*>(kept)->GetProgram(), 0u);
    EXPECT_FALSE(kept->SetInt("texture0", 0)) << "setters fail without a program";
    kept->Release();

    output.Clear();
    EXPECT_EQ(LoadText(Vertex + "@OpenGL2.Fragment\n#version 120\nvoid main() { broken }\n"), nullptr);
    EXPECT_TRUE(output.Contains("Failed to compile fragment shader."));
    EXPECT_TRUE(output.Contains("Error: Failed to compile pixel shader."));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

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
    shader->SetVec4("colors", colors, 2);
    EXPECT_TRUE(output.Contains("Error: Uniform \"colors[0]\" does not have a size of 2."));
    shader->SetVec4("colors", colors, 4);
    float read[4] = {};
    auto* program = static_cast<OpenGL2Shader*>(shader);
    glGetUniformfv(program->GetProgram(), glGetUniformLocation(program->GetProgram(), "colors[3]"), read);
    EXPECT_FLOAT_EQ(read[0], 0.4f);
    ASSERT_NE(shader->GetUniform("colors"), nullptr) << "an array is found by its bare name";
    output.Clear();
    const float none[1] = {0.0f};
    EXPECT_FALSE(shader->SetFloat("lightrange", none, 0));
    EXPECT_TRUE(output.Lines().empty());
    EXPECT_FALSE(shader->SetInt("counts", 2));
    EXPECT_TRUE(output.Contains("Error: Uniform \"counts[0]\" does not have a size of 1."));
    EXPECT_FALSE(shader->SetFloat("missing", 1.0f));
    EXPECT_NE(shader->GetBuiltInUniform(Shader::LightRange), nullptr) << "the \"[0]\" fallback finds built-ins";
    shader->Release();
}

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

TEST_F(OpenGL2ShaderTest, AnUnchangedFloatIsNotSentAgain)
{
    Shader* shader = LoadText(Vertex + Fragment);
    Shader* other = LoadText(Vertex + Fragment);
    ASSERT_NE(shader, nullptr);
    ASSERT_NE(other, nullptr);
    other->Enable();
    const long before = OpenGL2Uniform::CountGLCalls();
    EXPECT_TRUE(shader->SetFloat("gloss", 0.5f));
    other->Enable();
    EXPECT_TRUE(shader->SetFloat("gloss", 0.5f)) << "sent already: no GL call, the other program stays";
    EXPECT_EQ(OpenGL2Uniform::CountGLCalls() - before, 1);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), static_cast<OpenGL2Shader*>(other)->GetProgram());
    EXPECT_TRUE(shader->SetFloat("gloss", 0.25f));
    EXPECT_FLOAT_EQ(shader->GetFloat("gloss"), 0.25f);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), static_cast<OpenGL2Shader*>(shader)->GetProgram());
    EXPECT_EQ(Shader::GetCurrent(), other) << "a setter does not change the current shader";
    driver->SetShader(nullptr);
    EXPECT_EQ(Shader::GetCurrent(), nullptr);
    other->Release();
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
    const unsigned char green[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    texture->SetPixels(green);
    material->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    material->SetTexture(texture);
    material->SetShader(textured);
    window->context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
    pixels = Draw(surface);
    EXPECT_EQ(PixelAt(pixels, 32, 16, 16), (RGBA{0, 255, 0, 255}));
    pixels->Release();

    Shader* wireframe = AssetShader("Shaders/wireframe.shader");
    ASSERT_NE(wireframe, nullptr);
    material->SetShader(wireframe);
    window->context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    pixels = Draw(surface);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    EXPECT_EQ(PixelAt(pixels, 32, 12, 20), black) << "inside the square, away from its diagonal";
    int lit = 0;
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
    const int facing = brightness(1.0f);
    const int away = brightness(-1.0f);
    EXPECT_GT(facing, 200);
    EXPECT_LT(away, 20);
    material->Release();
    lit->Release();
}
