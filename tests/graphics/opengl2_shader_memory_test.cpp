// A long game that makes new shaders as it goes: every shader has a text of
// its own, is drawn through one, two or three windows and released. The
// programs OpenGL holds and the process's memory stay bounded.
// QUORVANE_FULL_SHADER_TEXTS=1 makes 20,000 shaders a case instead of 1,000
// (a number above 1 makes that many).

#include "OpenGL2Testing.h"

#include "foundation/Bank.h"
#include "foundation/System.h"
#include "graphics/Buffer.h"
#include "graphics/Shader.h"
#include "graphics/opengl2/OpenGL2Shader.h"
#include "support/TempFolder.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Size = 16;

    // The 2D drawing vertex stage with a fragment stage of its own: the
    // number goes into the red channel, so no two texts are the same.
    std::string DistinctShaderText(int number)
    {
        return "@OpenGL2.Vertex\n#version 120\n"
               "uniform mat4 projectionmatrix;\n"
               "uniform mat4 drawmatrix;\n"
               "uniform vec2 offset;\n"
               "uniform vec2 position[4];\n"
               "attribute vec3 vertex_position;\n"
               "void main() {\n"
               "  int corner = int(clamp(vertex_position.x + 0.5, 0.0, 3.0));\n"
               "  vec4 placed = drawmatrix * vec4(position[corner], 0.0, 1.0);\n"
               "  placed.xy += offset;\n"
               "  gl_Position = projectionmatrix * placed;\n"
               "}\n"
               "@OpenGL2.Fragment\n#version 120\n"
               "void main() { gl_FragColor = vec4(float(" +
               std::to_string(number % 256) + ") / 255.0, float(" + std::to_string(number / 256 % 256) +
               ") / 255.0, 1.0, 1.0); }\n";
    }

    // 1,000, or with QUORVANE_FULL_SHADER_TEXTS 20,000 (or the count it
    // gives when above 1).
    int ShaderCount()
    {
        const char* full = std::getenv("QUORVANE_FULL_SHADER_TEXTS");
        if (!full || !*full || std::string(full) == "0") return 1000;
        const int count = std::atoi(full);
        return count > 1 ? count : 20000;
    }

    class OpenGL2ShaderMemoryTest : public ::testing::TestWithParam<int>
    {
    protected:
        void SetUp() override
        {
            driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
            for (int n = 0; n < GetParam(); ++n)
            {
                windows.push_back(std::make_unique<TestWindow>(Size, Size));
                ASSERT_NE(windows.back()->context, nullptr);
            }
        }

        void TearDown() override
        {
            windows.clear();
            pixels->Release();
        }

        // One shader of a new text, drawn over each window and released; the
        // pixel it drew is read back in every window. Its program's name is
        // added to the list.
        void Round(int number, std::vector<GLuint>& names)
        {
            const std::string name = "shader" + std::to_string(number % 4) + ".shader";
            folder.Put(name, DistinctShaderText(number));
            Shader* shader = Shader::Load(folder.Path(name), Asset::Unmanaged);
            ASSERT_NE(shader, nullptr) << number;
            auto* gl2 = dynamic_cast<OpenGL2Shader*>(shader);
            ASSERT_NE(gl2, nullptr);
            names.push_back(gl2->GetProgram());
            for (const auto& target : windows)
            {
                target->context->Enable();
                driver->SetShader(shader);
                target->context->DrawRect(0.0f, 0.0f, Size, Size);
                driver->SetShader(nullptr);
                const RGBA pixel = ReadWindow(target->context, Size / 2, Size / 2);
                ASSERT_EQ(pixel.r, number % 256) << number;
                ASSERT_EQ(pixel.b, 255) << number;
            }
            shader->Release();
        }

        RGBA ReadWindow(Context* context, int x, int y)
        {
            EXPECT_TRUE(context->GetPixels(pixels, Buffer::ColorPixels));
            return PixelAt(pixels, Size, x, y);
        }

        OpenGL2GraphicsDriver* driver = nullptr;
        std::vector<std::unique_ptr<TestWindow>> windows;
        TempFolder folder;
        Bank* pixels = Bank::Create(0);
    };
}

TEST_P(OpenGL2ShaderMemoryTest, DistinctShadersDrawnAndReleasedKeepProgramsAndMemoryBounded)
{
    const int total = ShaderCount();
    const int settle = 100;
    std::vector<GLuint> names;
    for (int k = 0; k < settle; ++k) ASSERT_NO_FATAL_FAILURE(Round(k, names));
    const int programs = driver->CountPrograms();
    const long resident = System::GetProcessMemoryUsage();
    const long heap = System::GetMemoryUsage();
    int most = programs;
    for (int k = settle; k < total; ++k)
    {
        ASSERT_NO_FATAL_FAILURE(Round(k, names));
        most = std::max(most, driver->CountPrograms());
        if ((k + 1) % 100 == 0)
        {
            std::printf("%d windows, %d shaders: %d programs, %.1f MB resident (%+.1f MB), heap %+.1f MB\n",
                        GetParam(), k + 1, driver->CountPrograms(), System::GetProcessMemoryUsage() / 1048576.0,
                        (System::GetProcessMemoryUsage() - resident) / 1048576.0,
                        (System::GetMemoryUsage() - heap) / 1048576.0);
            std::fflush(stdout);
        }
    }
    const long growth = System::GetProcessMemoryUsage() - resident;
    std::printf("%d windows, %d shaders: %d programs (at most %d), resident %+.1f MB after the first %d\n",
                GetParam(), total, driver->CountPrograms(), most, growth / 1048576.0, settle);
    EXPECT_LE(most, programs + 2);
    EXPECT_LE(driver->CountPrograms(), programs);
    EXPECT_LT(growth, 20L << 20);
    EXPECT_LE(driver->CountKeptPrograms(), 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, OpenGL2ShaderMemoryTest, ::testing::Values(1, 2, 3));
