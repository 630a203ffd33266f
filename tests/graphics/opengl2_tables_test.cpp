// The OpenGL 2 renderer's tables, which need no display: error names, version
// and vendor texts, and how errors are reported.

#include "foundation/RuntimeError.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

// The codes from 1280 to 1286 have names, and 1279 and 1287 lie just outside each end, so a table
// shifted or cut short by one would fail here. Zero gives an empty text, while a negative code is
// printed with its sign.
TEST(OpenGL2Tables, ErrorNames)
{
    const std::pair<int, const char*> table[] = {
        {0, ""},
        {1280, "GL_INVALID_ENUM"},
        {1281, "GL_INVALID_VALUE"},
        {1282, "GL_INVALID_OPERATION"},
        {1283, "GL_STACK_OVERFLOW"},
        {1284, "GL_STACK_UNDERFLOW"},
        {1285, "GL_OUT_OF_MEMORY"},
        {1286, "GL_INVALID_FRAMEBUFFER_OPERATION_EXT"},
        {1287, "Unknown OpenGL Error: 1287"},
        {1279, "Unknown OpenGL Error: 1279"},
        {-5, "Unknown OpenGL Error: -5"},
    };
    for (const auto& [code, name] : table) EXPECT_EQ(GL::GetErrorName(code), name) << code;
}

TEST(OpenGL2Tables, ErrorsAreReportedOneLineEachAndTheLastIsRaised)
{
    CapturePrint capture;
    // An empty list neither throws nor prints.
    EXPECT_NO_THROW(GL::ReportErrors({}));
    EXPECT_TRUE(capture.Lines().empty());
    try
    {
        // The unknown code 7 comes last because only the last error is raised. All three lines
        // must be printed before the throw, since the capture is compared after the catch.
        GL::ReportErrors({1280, 1286, 7});
        ADD_FAILURE() << "no error was raised";
    }
    catch (const RuntimeError& error)
    {
        EXPECT_STREQ(error.what(), "Error: OpenGL error Unknown OpenGL Error: 7");
    }
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Error: OpenGL error GL_INVALID_ENUM",
                                                         "Error: OpenGL error GL_INVALID_FRAMEBUFFER_OPERATION_EXT",
                                                         "Error: OpenGL error Unknown OpenGL Error: 7"}));
}

TEST(OpenGL2Tables, VersionTextsAreReadAsNumbers)
{
    // The number is the major version times 100 plus the next two digits, dots dropped and a
    // missing digit taken as 0: 2.1.2 gives 212, 2.1 gives 210 and 4.60 gives 460. Text that does
    // not start with a number after blanks gives 0, as does a major version of seven digits.
    const std::pair<const char*, int> table[] = {
        {"2.1.2 NVIDIA 280.26", 212},
        {"2.1", 210},
        {"3.3.0", 330},
        {"4.60 NVIDIA", 460},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", 450},
        {"1.20", 120},
        {"1.10", 110},
        {"2.0", 200},
        {"10.0", 1000},
        {"12.3.4", 1234},
        {"  4.6.0  ", 460},
        {"2", 200},
        {"", 0},
        {"OpenGL ES 3.2", 0},
        {"x.1", 0},
        {"1234567.0", 0},
    };
    for (const auto& [text, number] : table) EXPECT_EQ(OpenGL2GraphicsDriver::ParseVersion(text), number) << text;
}

TEST(OpenGL2Tables, VendorCodes)
{
    // Both Intel texts share a code although their endings differ. Unrecognised and empty texts
    // give 0.
    const std::pair<const char*, int> table[] = {
        {"NVIDIA Corporation", 2},
        {"Intel", 3},
        {"Intel Open Source Technology Center", 3},
        {"ATI Technologies Inc.", 1},
        {"Mesa/X.org", 0},
        {"", 0},
    };
    for (const auto& [text, code] : table) EXPECT_EQ(OpenGL2GraphicsDriver::ParseVendor(text), code) << text;
}

TEST(OpenGL2Tables, TheOpenGL2DriverIsTheDefaultBackEnd)
{
    GraphicsDriver::Creator factory = GraphicsDriver::GetCreator();
    ASSERT_NE(factory, nullptr);
    GraphicsDriver* driver = factory();
    EXPECT_NE(dynamic_cast<OpenGL2GraphicsDriver*>(driver), nullptr);
    EXPECT_EQ(GraphicsDriver::GetCurrent(), driver) << "the new driver is current";
    EXPECT_TRUE(driver->IsSupported()) << "until start-up fails";
    EXPECT_EQ(driver->GetMaxMultisampleMode(), 0);
    // The factory hands over ownership, so the test deletes the driver.
    delete driver;
}

TEST(OpenGL2Tables, BufferCreateWithoutADriverSaysSo)
{
    // The creator is shared by the whole process, so it is kept here and put back at the end. The
    // checks between are EXPECT, which go on after a failure, so the restoring line is reached.
    GraphicsDriver::Creator factory = GraphicsDriver::GetCreator();
    GraphicsDriver::SetCreator(nullptr);
    CapturePrint capture;
    EXPECT_EQ(Buffer::Create(64, 64), nullptr);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"No graphics driver!!!"});
    GraphicsDriver::SetCreator(factory);
}
