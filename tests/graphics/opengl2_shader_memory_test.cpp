// A long game that makes new shaders as it goes: every shader has a text of
// its own, is drawn through one, two or three windows and released. The
// programs OpenGL holds and the process's memory stay bounded.
// By default a case draws 120 shaders with one window, 60 with two and 40
// with three: compiling a new shader for a context is what takes the time
// (some 50 ms on the software renderer when its shader cache does not have
// it yet). QUORVANE_FULL_SHADER_TEXTS=1 makes 20,000 shaders a case (a
// number above 1 makes that many).
//
// Each shader draws a cell of its own, and the windows are read back only
// when every cell has been drawn and at the end, as a game shows a frame
// after many draws: a released program whose draws are still queued in its
// context must not keep memory there (the software renderer keeps a
// program's compiled code with the queued draws that used it).

#include "OpenGL2Testing.h"

#include "foundation/Bank.h"
#include "foundation/System.h"
#include "graphics/Buffer.h"
#include "graphics/Shader.h"
#include "graphics/opengl2/OpenGL2Shader.h"
#include "support/TempFolder.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Cells of 2 x 2 pixels, one for each shader until the windows are read.
    constexpr int Size = 64;
    constexpr int CellSize = 2;
    constexpr int Columns = Size / CellSize;
    constexpr int Cells = Columns * Columns;
    // Shaders drawn before the figures are taken, and the block of shaders
    // over which the heap's low point is taken.
    constexpr int Settle = 10;
    constexpr int Block = 10;
    // Memory the software renderer keeps for each shader it compiled in a
    // context, until that context is destroyed: LLVM's constants of the
    // shader's code stay in the context's LLVM context (about 1 KB a
    // shader; none when its shader cache had the shader).
    constexpr long CompiledShaderBytes = 2048;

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

    // 120 divided by the count of windows, or with
    // QUORVANE_FULL_SHADER_TEXTS 20,000 (or the count it gives when above 1).
    int ShaderCount(int windows)
    {
        const char* full = std::getenv("QUORVANE_FULL_SHADER_TEXTS");
        if (!full || !*full || std::string(full) == "0") return 120 / windows;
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

        // One shader of a new text, drawn into its cell of each window and
        // released. Its program's name is added to the list.
        void Round(int number, std::vector<GLuint>& names)
        {
            const std::string name = "shader" + std::to_string(number % 4) + ".shader";
            folder.Put(name, DistinctShaderText(number));
            Shader* shader = Shader::Load(folder.Path(name), Asset::Unmanaged);
            ASSERT_NE(shader, nullptr) << number;
            auto* gl2 = dynamic_cast<OpenGL2Shader*>(shader);
            ASSERT_NE(gl2, nullptr);
            names.push_back(gl2->GetProgram());
            const int cell = number % Cells;
            for (const auto& target : windows)
            {
                target->context->Enable();
                driver->SetShader(shader);
                target->context->DrawRect(static_cast<float>(cell % Columns * CellSize),
                                          static_cast<float>(cell / Columns * CellSize), CellSize, CellSize);
                driver->SetShader(nullptr);
            }
            shader->Release();
            if ((number + 1) % Cells == 0)
            {
                ASSERT_NO_FATAL_FAILURE(Check(number + 1));
            }
        }

        // Reads every window and checks the cells of the shaders drawn since
        // the last check, up to the given number.
        void Check(int upto)
        {
            for (const auto& target : windows)
            {
                ASSERT_TRUE(target->context->GetPixels(pixels, Buffer::ColorPixels));
                for (int number = checked; number < upto; ++number)
                {
                    const int cell = number % Cells;
                    const RGBA pixel = PixelAt(pixels, Size, cell % Columns * CellSize + CellSize / 2,
                                               cell / Columns * CellSize + CellSize / 2);
                    ASSERT_EQ(pixel.r, number % 256) << number;
                    ASSERT_EQ(pixel.g, number / 256 % 256) << number;
                    ASSERT_EQ(pixel.b, 255) << number;
                }
            }
            checked = upto;
        }

        OpenGL2GraphicsDriver* driver = nullptr;
        std::vector<std::unique_ptr<TestWindow>> windows;
        TempFolder folder;
        Bank* pixels = Bank::Create(0);
        // Shaders below this number have had their cells checked.
        int checked = 0;
    };
}

TEST_P(OpenGL2ShaderMemoryTest, DistinctShadersDrawnAndReleasedKeepProgramsAndMemoryBounded)
{
    const int total = std::max(ShaderCount(GetParam()), Settle + 2 * Block);
    std::vector<GLuint> names;
    for (int k = 0; k < Settle; ++k) ASSERT_NO_FATAL_FAILURE(Round(k, names));
    ASSERT_NO_FATAL_FAILURE(Check(Settle));
    const int programs = driver->CountPrograms();
    const long resident = System::GetProcessMemoryUsage();
    int most = programs;
    // The heap right after each release, at its lowest over each block of
    // shaders: the first block's and the highest of the others.
    long low = -1, firstlow = -1, highestlow = -1;
    for (int k = Settle; k < total; ++k)
    {
        ASSERT_NO_FATAL_FAILURE(Round(k, names));
        most = std::max(most, driver->CountPrograms());
        const long heap = System::GetMemoryUsage();
        low = low < 0 ? heap : std::min(low, heap);
        if ((k + 1 - Settle) % Block == 0)
        {
            if (firstlow < 0)
                firstlow = low;
            else
                highestlow = std::max(highestlow, low);
            low = -1;
        }
        if ((k + 1) % 100 == 0)
        {
            std::printf("%d windows, %d shaders: %d programs, %.1f MB resident (%+.1f MB), heap %.1f MB\n",
                        GetParam(), k + 1, driver->CountPrograms(), System::GetProcessMemoryUsage() / 1048576.0,
                        (System::GetProcessMemoryUsage() - resident) / 1048576.0, heap / 1048576.0);
            std::fflush(stdout);
        }
    }
    ASSERT_NO_FATAL_FAILURE(Check(total));
    const long growth = System::GetProcessMemoryUsage() - resident;
    const long heapgrowth = std::max(highestlow, firstlow) - firstlow;
    std::printf("%d windows, %d shaders: %d programs (at most %d), resident %+.1f MB after the first %d, heap at "
                "its low points %+.2f MB after the first %d\n",
                GetParam(), total, driver->CountPrograms(), most, growth / 1048576.0, Settle, heapgrowth / 1048576.0,
                Settle + Block);
    EXPECT_LE(most, programs + 2);
    EXPECT_LE(driver->CountPrograms(), programs);
    // What the renderer keeps of each compiled shader until the window goes
    // is allowed for; a program kept for its queued draws holds over 100 KB.
    const long compiled = CompiledShaderBytes * GetParam() * (total - Settle);
    EXPECT_LT(growth, (20L << 20) + compiled);
    EXPECT_LT(heapgrowth, (2L << 20) + compiled);
    EXPECT_LE(driver->CountKeptPrograms(), 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, OpenGL2ShaderMemoryTest, ::testing::Values(1, 2, 3));
