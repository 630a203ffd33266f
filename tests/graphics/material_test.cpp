// Material files, material values and shader files on the display-less
// driver: what a ".mat" file sets, where its paths lead, how loads share
// materials, and how shader files split into stages.

#include "foundation/BankStream.h"
#include "foundation/Bank.h"
#include "foundation/FileSystem.h"
#include "foundation/RuntimeError.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "graphics/Material.h"
#include "graphics/Shader.h"
#include "graphics/Texture.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A small shader file with both stages, for tests that need a load to succeed. Each heading
    // stands alone on its line, as ReadSections requires.
    const char* const TwoStageShader = "@OpenGL2.Vertex\nvoid main() {}\n@OpenGL2.Fragment\nvoid main() {}\n";

    // Gives each test its own driver, which becomes current on construction and serves the loads
    // and creations below. Cached assets are looked up in the driver, so a new one per test keeps
    // loads in one test from being answered by another's. Tests release what they hold before
    // TearDown deletes the driver.
    class MaterialTest : public ::testing::Test
    {
    protected:
        void SetUp() override { driver = new HeadlessGraphicsDriver; }
        void TearDown() override { delete driver; }

        // A material read from the text, written to "test.mat" in the folder.
        Material* LoadText(const TempFolder& folder, const std::string& text, int flags = Asset::Unmanaged)
        {
            // The same file name is rewritten for each text. The default Unmanaged flag keeps the
            // load out of the cache, so the new text is what gets read.
            folder.Put("test.mat", text);
            return Material::Load(folder.Path("test.mat"), flags);
        }

        // A 2x2 TEX file written by the engine's texture writer.
        static void PutTexture(const TempFolder& folder, const std::string& name)
        {
            // A failed assertion in this helper ends only the helper, not the test that called it;
            // the test then fails further on, where it expects the texture.
            Texture* texture = Texture::Create(2, 2);
            ASSERT_NE(texture, nullptr);
            const std::string path = folder.Path(name);
            // The name may contain folders, as "materials/brick.tex" does, and they must exist
            // before the texture is saved.
            FileSystem::CreateDir(FileSystem::ExtractDir(path), true);
            ASSERT_TRUE(texture->Save(path));
            // Releasing it leaves just the file behind, so a later load has to read it.
            texture->Release();
        }

        HeadlessGraphicsDriver* driver = nullptr;
    };
}

TEST_F(MaterialTest, KeysAndValuesFromAFile)
{
    TempFolder folder;
    // The first line has spaces around the key and value, a capital letter and a carriage return,
    // and must still set the diffuse colour. The second "castshadows" line is empty on purpose: it
    // must not undo the first.
    Material* material = LoadText(folder,
                                  " Diffuse = 1,0.5,0 \r\n"
                                  "specular=0.25\n"
                                  "user:Speed=2\n"
                                  "user:Axis=1,2,3\n"
                                  "user:Too=1,2,3,4,5\n"
                                  "drawmode=0x2\n"
                                  "texturemode=7\n"
                                  "blendmode=3\n"
                                  "zsort=1\n"
                                  "castshadows=0\n"
                                  "cullbackfaces=0\n"
                                  "depthtest=0\n"
                                  "depthmask=0\n"
                                  "alphamask=1\n"
                                  "decal=1\n"
                                  "caulk=1\n"
                                  "alwaysuseshader=1\n"
                                  "lightingmode=1\n"
                                  "castshadows=\n"
                                  "no equals sign here\n");
    ASSERT_NE(material, nullptr);
    // Components left out of a list are 0, so "1,0.5,0" gives an alpha of 0 and not 1.
    EXPECT_EQ(material->GetColor(Color::Diffuse), Vec4(1.0f, 0.5f, 0.0f, 0.0f));
    // A single number fills all four components.
    EXPECT_EQ(material->GetColor(Color::Specular), Vec4(0.25f, 0.25f, 0.25f, 0.25f));
    EXPECT_TRUE(material->HasValue("Speed"));
    EXPECT_FLOAT_EQ(material->GetFloat("Speed"), 2.0f);
    EXPECT_EQ(material->GetVec3("Axis"), Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(material->GetVec2("Axis").x, 0.0f) << "a value of another kind reads as the default";
    // A user value takes one to four numbers; five fit no kind, so nothing is stored.
    EXPECT_FALSE(material->HasValue("Too"));
    // The value is written in hexadecimal, as 0x2.
    EXPECT_EQ(material->drawmode, 2);
    // The file says 7, but the setting is an on/off flag and comes back as 1.
    EXPECT_EQ(material->texturemode, 1);
    EXPECT_EQ(material->GetBlendMode(), 3);
    EXPECT_TRUE(material->GetSortMode());
    EXPECT_FALSE(material->GetShadowMode()) << "\"castshadows=\" is skipped, the earlier line holds";
    EXPECT_FALSE(material->GetBackFaceCullMode());
    EXPECT_FALSE(material->GetDepthTestMode());
    EXPECT_FALSE(material->GetDepthMaskMode());
    EXPECT_TRUE(material->alphamask);
    EXPECT_TRUE(material->decal);
    EXPECT_TRUE(material->caulk);
    EXPECT_TRUE(material->alwaysuseshader);
    EXPECT_EQ(material->GetLightingMode(), 1);
    material->Release();
}

TEST_F(MaterialTest, BadLinesAreSkippedAndBadNumbersReadAsZeroSilently)
{
    TempFolder folder(true);
    // The file must exist, so that an empty slot in the rows below is due to the key and not to a
    // missing texture.
    PutTexture(folder, "a.tex");
    struct Row
    {
        std::string line;
        // Tells whether the material looks as this line should leave it.
        std::function<bool(Material*)> holds;
        // True where the line names a valid slot, which adds a second line to the expected output.
        bool loadstexture;
    };
    // A drawmode of -1 is the untouched default, so it tells a skipped line from one whose value
    // read as 0, as "drawmode=abc" does. A number is read as far as it goes: "2nd" gives 2. The
    // "texture32" row looks at slot 31, the last one there is, to show that the index is not
    // clamped.
    const Row rows[] = {
        // Skipped lines leave the defaults.
        {"bogus=1", [](Material* m) { return m->drawmode == -1 && m->GetBlendMode() == Blend::Solid; }, false},
        {"no equals sign", [](Material* m) { return m->drawmode == -1; }, false},
        {"user:Too=1,2,3,4,5", [](Material* m) { return !m->HasValue("Too"); }, false},
        // Only "texture0" to "texture31", spelled exactly, name a slot.
        {"texture05=a.tex", [](Material* m) { return m->GetTexture(5) == nullptr; }, false},
        {"texture32=a.tex", [](Material* m) { return m->GetTexture(31) == nullptr; }, false},
        {"Texture31 = a.tex", [](Material* m) { return m->GetTexture(31) != nullptr; }, true},
        // Numbers that do not read are 0.
        {"drawmode=abc", [](Material* m) { return m->drawmode == 0; }, false},
        {"lightingmode=x", [](Material* m) { return m->GetLightingMode() == 0; }, false},
        {"blendmode=2nd", [](Material* m) { return m->GetBlendMode() == 2; }, false},
        {"castshadows=abc", [](Material* m) { return !m->GetShadowMode(); }, false},
        {"texturemode=abc", [](Material* m) { return m->texturemode == 0; }, false},
        {"diffuse=abc", [](Material* m) { return m->GetColor(Color::Diffuse) == Vec4(0.0f, 0.0f, 0.0f, 0.0f); },
         false},
        {"specular=0.5,red",
         [](Material* m) { return m->GetColor(Color::Specular) == Vec4(0.5f, 0.0f, 0.0f, 0.0f); }, false},
        {"user:Y=abc", [](Material* m) { return m->HasValue("Y") && m->GetFloat("Y") == 0.0f; }, false},
        {"user:V=1,abc", [](Material* m) { return m->GetVec2("V").x == 1.0f && m->GetVec2("V").y == 0.0f; }, false},
    };
    const std::string path = folder.Path("test.mat");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        // Started before the load and once per row, so it holds the output of this row alone.
        CapturePrint output;
        Material* material = LoadText(folder, row.line + "\n");
        ASSERT_NE(material, nullptr);
        EXPECT_TRUE(row.holds(material));
        // The whole output is compared, not searched: a warning about the bad line would make the
        // list longer and fail the test. The texture line shows the full path although the
        // material gives just "a.tex".
        std::vector<std::string> expected = {"Loading material \"" + path + "...\""};
        if (row.loadstexture) expected.push_back("Loading texture \"" + folder.Path("a.tex") + "...\"");
        EXPECT_EQ(output.Lines(), expected);
        material->Release();
    }
}

TEST_F(MaterialTest, TheQuietFlagStillPrintsTheLoadingLine)
{
    TempFolder folder;
    folder.Put("stone.mat", "diffuse=0.5\n");
    const std::string path = folder.Path("stone.mat");
    // The first two flag sets go through the cache, the last one does not.
    for (int flags : {0, Asset::LoadQuiet, Asset::LoadQuiet | Asset::Unmanaged})
    {
        SCOPED_TRACE(flags);
        CapturePrint output;
        Material* material = Material::Load(path, flags);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetColor(Color::Diffuse), Vec4(0.5f));
        EXPECT_EQ(output.Lines(), std::vector<std::string>{"Loading material \"" + path + "...\""});
        // Must happen within the loop. A material still held would answer the next cached load
        // without reading the file, and the loading line would be missing.
        material->Release();
    }
}

TEST_F(MaterialTest, TexturePathsAreRewritten)
{
    TempFolder folder(true);
    // Two folders whose names differ by case alone, so a path resolved against the wrong one ends
    // at a file that is not there.
    PutTexture(folder, "materials/brick.tex");
    PutTexture(folder, "Materials/wood.tex");
    // The first path is quoted, has the "abstract::" prefix and ends in ".dds"; it must lead to
    // "brick.tex" beside the material. The second uses a backslash and starts from the working
    // folder, not from the material's own.
    folder.Put("materials/wall.mat", "texture0=\"abstract::brick.dds\"\ntexture1=Materials\\wood.tex\n");
    Material* material = Material::Load(folder.Path("materials/wall.mat"));
    ASSERT_NE(material, nullptr);
    ASSERT_NE(material->GetTexture(0), nullptr);
    EXPECT_EQ(material->GetTexture(0)->GetPath(), folder.Path("materials/brick.tex"));
    ASSERT_NE(material->GetTexture(1), nullptr);
    EXPECT_EQ(material->GetTexture(1)->GetPath(), folder.Path("Materials/wood.tex"));
    material->Release();
}

TEST_F(MaterialTest, MissingAndOutsideFilesAreNamedInWarnings)
{
    // The working folder, and so the one that relative paths start from and that loads must stay
    // inside.
    TempFolder game(true);
    TempFolder outside;
    // The outside files really exist and could be read. A refusal therefore comes from where they
    // lie, and the word "secret" makes them easy to find in the output.
    PutTexture(outside, "secret.tex");
    outside.Put("secret.shader", TwoStageShader);
    game.Put("Shaders/lit.shader", TwoStageShader);
    // From the working folder up to the root, then down into the other one.
    std::string climb;
    // One step up for each slash: a folder "/tmp/abc" has two, and "../../" leads from it to the
    // root.
    for (char c : game.Path())
        if (c == '/') climb += "../";
    // The leading slash is cut off, so "../../" and "/tmp/x/secret.tex" join as
    // "../../tmp/x/secret.tex".
    const std::string outsideTexture = climb + outside.Path("secret.tex").substr(1);

    struct Row
    {
        std::string line;
        // Just the beginning of the line is given and compared, so a row can stop before a path
        // that it does not spell out.
        std::string warning;  // "" for none
        bool loads;
    };
    // The second row is an absolute path inside the game folder and must load: the place decides,
    // not the form of the path. A missing shader is named as the file wrote it, a missing texture
    // by its full path.
    const Row rows[] = {
        {"shader=Shaders/lit.shader", "", true},
        {"shader=" + game.Path("Shaders/lit.shader"), "", true},
        {"shader=Shaders/missing.shader", "Warning: Shader \"Shaders/missing.shader\" could not be loaded", false},
        {"shader=\"" + outside.Path("secret.shader") + "\"",
         "Warning: Refused path \"" + outside.Path("secret.shader") + "\" outside the game folder", false},
        {"shader=../../../../../../../../../../etc/passwd", "Warning: Refused path \"", false},
        {"texture0=Materials/missing.tex",
         "Warning: Texture \"" + game.Path("Materials/missing.tex") + "\" could not be loaded", false},
        {"texture0=" + outsideTexture, "Warning: Refused path \"", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        CapturePrint output;
        game.Put("Materials/test.mat", row.line + "\n");
        Material* material = Material::Load(game.Path("Materials/test.mat"), Asset::Unmanaged);
        // A bad shader or texture line costs that one reference; the material itself still loads.
        ASSERT_NE(material, nullptr);
        // True if the line starts with "shader"; it decides whether the shader or texture slot 0
        // is looked at.
        const bool shader = row.line.rfind("shader", 0) == 0;
        EXPECT_EQ(shader ? material->GetShader() != nullptr : material->GetTexture(0) != nullptr, row.loads);
        if (row.warning.empty())
        {
            EXPECT_FALSE(output.Contains("Warning:"));
        }
        else
        {
            bool found = false;
            // One and the same line has to start with the warning and name the material file, so
            // that a user can find the faulty entry.
            for (const std::string& line : output.Lines())
                found = found || (line.rfind(row.warning, 0) == 0 &&
                                  line.find(" in material file \"" + game.Path("Materials/test.mat") + "\".") !=
                                      std::string::npos);
            EXPECT_TRUE(found) << row.warning;
        }
        // Nothing outside the game folder is read.
        for (const std::string& line : output.Lines())
        {
            // Only loading lines are searched, because the refusal warnings name the outside path
            // themselves.
            if (line.rfind("Loading shader", 0) == 0 || line.rfind("Loading texture", 0) == 0)
            {
                EXPECT_EQ(line.find("secret"), std::string::npos) << line;
                EXPECT_EQ(line.find("passwd"), std::string::npos) << line;
            }
        }
        material->Release();
    }
}

TEST_F(MaterialTest, RepeatedKeysReleaseWhatTheyReplace)
{
    TempFolder folder(true);
    PutTexture(folder, "a.tex");
    PutTexture(folder, "b.tex");
    folder.Put("one.shader", TwoStageShader);
    folder.Put("two.shader", TwoStageShader);
    // Each key comes twice with a different file; the last line wins, for textures as for shaders.
    Material* material = LoadText(folder,
                                  "texture0=a.tex\ntexture0=b.tex\nshader=one.shader\nshader=\"two.shader\"\n");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetTexture(0)->GetPath(), folder.Path("b.tex"));
    EXPECT_EQ(material->GetShader(0)->GetPath(), folder.Path("two.shader"));
    // Only the textures and shader still held remain alive.
    EXPECT_EQ(driver->FindAsset(String::Lower(folder.Path("a.tex"))), nullptr);
    // The cache is asked with the path in lower case. Finding nothing means the last reference is
    // gone, so setting the second shader released the first.
    EXPECT_EQ(driver->FindAsset(String::Lower(folder.Path("one.shader"))), nullptr);
    EXPECT_NE(driver->FindAsset(String::Lower(folder.Path("b.tex"))), nullptr);
    // The material held the last references to both, so its release must take the texture and the
    // shader out of the cache too.
    material->Release();
    EXPECT_EQ(driver->FindAsset(String::Lower(folder.Path("b.tex"))), nullptr);
    EXPECT_EQ(driver->FindAsset(String::Lower(folder.Path("two.shader"))), nullptr);
}

TEST_F(MaterialTest, CachedLoadsShareOneMaterial)
{
    TempFolder folder;
    folder.Put("stone.mat", "diffuse=0.5\n");
    CapturePrint output;
    Material* first = Material::Load(folder.Path("stone.mat"));
    // The name on disk is lower case. The load succeeds because the cache ignores case and the
    // first material is still held.
    Material* second = Material::Load(folder.Path("STONE.MAT"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Each load adds a reference, so each needs its own Release.
    EXPECT_EQ(first->GetRefCount(), 2);
    int loading = 0;
    // The comparison counts as 1 or 0, so this adds up the loading lines. A load answered from the
    // cache prints none.
    for (const std::string& line : output.Lines()) loading += line.rfind("Loading material \"", 0) == 0;
    EXPECT_EQ(loading, 1);
    // Unmanaged passes the cache by, although the material is in it at this moment.
    Material* third = Material::Load(folder.Path("stone.mat"), Asset::Unmanaged);
    EXPECT_NE(third, first);
    third->Release();
    second->Release();
    first->Release();
    EXPECT_TRUE(output.Contains("Deleting material \"" + folder.Path("stone.mat") + "\""));

    output.Clear();
    EXPECT_EQ(Material::Load(folder.Path("missing.mat")), nullptr);
    EXPECT_TRUE(output.Contains("Error: Failed to load material \"" + folder.Path("missing.mat") + "\""));
    // For a missing file, CreateNew turns the null result into an empty material that the caller
    // must release.
    Material* empty = Material::Load(folder.Path("missing.mat"), Asset::CreateNew);
    ASSERT_NE(empty, nullptr);
    empty->Release();
}

TEST_F(MaterialTest, ATextureFileLoadsAsAnUncachedMaterial)
{
    TempFolder folder;
    PutTexture(folder, "crate.tex");
    Material* material = Material::Load(folder.Path("crate.tex"));
    ASSERT_NE(material, nullptr);
    // The material is built around the texture and not read from a material file, so it has no
    // path of its own.
    EXPECT_EQ(material->GetPath(), "");
    ASSERT_NE(material->GetTexture(0), nullptr);
    // The one reference is the material's. A second one would keep the texture alive after the
    // material is gone.
    EXPECT_EQ(material->GetTexture(0)->GetRefCount(), 1) << "the load's own reference is released";
    EXPECT_EQ(driver->CountAssets(), 1) << "only the texture is cached";
    material->Release();
}

TEST_F(MaterialTest, FindForTextureTriesTheMaterialNames)
{
    TempFolder folder(true);
    folder.Put("models/crate.mat", "diffuse=1,0,0\n");
    // No "crate_diffuse.mat" exists yet, so the search drops the "_diffuse" ending and finds
    // "crate.mat".
    Material* material = Material::FindForTexture("models/crate_diffuse.tex");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetPath(), folder.Path("models/crate.mat"));
    material->Release();

    // Now both files exist, and the one with the texture's full name must win over the shortened
    // one.
    folder.Put("models/crate_diffuse.mat", "diffuse=0,1,0\n");
    material = Material::FindForTexture("models/crate_diffuse.tex");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetPath(), folder.Path("models/crate_diffuse.mat"));
    material->Release();

    // Neither the full nor a shortened name has a file here, and the answer is null rather than an
    // empty material.
    EXPECT_EQ(Material::FindForTexture("models/barrel_norm.tex"), nullptr);
}

TEST_F(MaterialTest, SlotsAreRangeChecked)
{
    Material* material = Material::Create();
    ASSERT_NE(material, nullptr);
    // The first index past the end must throw: colours go from 0 to 2 and textures from 0 to 31.
    // Negative indexes throw as well.
    EXPECT_THROW(material->SetColor(1.0f, 1.0f, 1.0f, 1.0f, 3), RuntimeError);
    EXPECT_THROW(material->GetColor(-1), RuntimeError);
    EXPECT_THROW(material->SetShader(nullptr, 3), RuntimeError);
    EXPECT_THROW(material->SetTexture(nullptr, 32), RuntimeError);
    EXPECT_THROW(material->GetTexture(-1), RuntimeError);
    material->SetColor(1.0f, 0.0f, 0.0f, 0.5f, 2);
    EXPECT_EQ(material->GetColor(2), Vec4(1.0f, 0.0f, 0.0f, 0.5f));
    // Without an index this sets slot 0. The alpha kept is that slot's own 1, not the 0.5 just
    // given to slot 2.
    material->SetColor(0.0f, 1.0f, 0.0f);
    EXPECT_EQ(material->GetColor(), Vec4(0.0f, 1.0f, 0.0f, 1.0f)) << "alpha kept";
    material->Release();
}

TEST_F(MaterialTest, CopySharesShadersAndTextures)
{
    TempFolder folder;
    folder.Put("s.shader", TwoStageShader);
    Material* material = Material::Create();
    Shader* shader = Shader::Load(folder.Path("s.shader"));
    ASSERT_NE(shader, nullptr);
    material->SetShader(shader);
    material->SetBlendMode(Blend::Alpha);
    // Differs from the default, which is what lets the copy show that this setting is not carried
    // over.
    material->SetDepthTestMode(false);
    material->SetFloat("gloss", 1.0f);
    auto* copy = static_cast<Material*>(material->Copy());
    EXPECT_EQ(copy->GetShader(), shader);
    // One reference from the load, one from the material and one from the copy. The copy shares
    // the shader instead of making another.
    EXPECT_EQ(shader->GetRefCount(), 3);
    EXPECT_EQ(copy->GetBlendMode(), Blend::Alpha);
    EXPECT_TRUE(copy->GetDepthTestMode()) << "settings outside the copied set start fresh";
    EXPECT_FALSE(copy->HasValue("gloss"));
    copy->Release();
    material->Release();
    // Both materials have given theirs back; the one left belongs to the test, which releases it
    // next.
    EXPECT_EQ(shader->GetRefCount(), 1);
    shader->Release();
}

TEST_F(MaterialTest, MaterialValuesKeepTheirKind)
{
    Material* material = Material::Create();
    material->SetVec4("tint", Vec4(1.0f, 2.0f, 3.0f, 4.0f));
    // The same name with another kind: the vector is replaced, not kept beside the number.
    material->SetFloat("tint", 5.0f);
    EXPECT_FLOAT_EQ(material->GetFloat("tint"), 5.0f) << "a value replaces the one of the same name";
    // Asking for a kind that is not stored gives that kind's default, here a zero vector and below
    // a default matrix, and does not throw.
    EXPECT_EQ(material->GetVec4("tint"), Vec4(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(material->GetMat4("tint"), Mat4());
    material->Reset();
    EXPECT_FALSE(material->HasValue("tint"));
    material->Release();
}

namespace
{
    // The stage sources of shader file text.
    void Split(const std::string& text, std::string sources[Shader::StageCount])
    {
        // Sized to the text without a terminating zero, so the end of the stream is the end of the
        // text.
        Bank* bank = Bank::Create(static_cast<int>(text.size()));
        std::memcpy(bank->GetData(), text.data(), text.size());
        BankStream* stream = BankStream::Create(bank, true);
        // The text comes from memory; the name is there for messages to quote, as the test of a
        // repeated heading shows.
        Shader::ReadSections(stream, sources, "x.shader");
        delete stream;
    }
}

TEST(ShaderSections, SplitIntoStages)
{
    struct Case
    {
        const char* text;
        const char* vertex;
        const char* fragment;
    };
    // A section runs to the next heading and loses its last line break: "a\nb\n" becomes "a\nb".
    // Indentation is kept. Text before the first heading or under an unknown one is dropped.
    // Spaces around a heading do no harm, but a comment after it stops it from counting, so the
    // "a" below it reaches no stage. Of two equal headings the later section holds.
    const Case cases[] = {
        {"@OpenGL2.Vertex\na\nb\n@OpenGL2.Fragment\nc\n", "a\nb", "c"},
        {"@OpenGL2.Fragment\nc\n@OpenGL2.Other\nskipped\n@OpenGL2.Vertex\na\n", "a", "c"},
        {"before\n  @OpenGL2.Vertex  \n  indented\n", "  indented", ""},
        {"@OpenGL2.Vertex // comment\na\n@OpenGL2.Fragment\nc\n", "", "c"},
        {"@OpenGL2.Vertex\nfirst\n@OpenGL2.Vertex\nsecond\n", "second", ""},
    };
    for (const Case& c : cases)
    {
        // New for each case, so a stage without a section cannot show text left by the case
        // before.
        std::string sources[Shader::StageCount];
        Split(c.text, sources);
        EXPECT_EQ(sources[Shader::Vertex], c.vertex) << c.text;
        EXPECT_EQ(sources[Shader::Fragment], c.fragment) << c.text;
    }
    // Started after the loop, because the last case there has a repeated heading too.
    CapturePrint output;
    std::string sources[Shader::StageCount];
    Split("@OpenGL2.Vertex\na\n@OpenGL2.Vertex\nb\n", sources);
    EXPECT_TRUE(output.Contains("\"@OpenGL2.Vertex\" occurs twice in shader file \"x.shader\""));
}

TEST_F(MaterialTest, ShaderLoadsShareThroughTheCache)
{
    TempFolder folder;
    folder.Put("lit.shader", TwoStageShader);
    CapturePrint output;
    Shader* first = Shader::Load(folder.Path("lit.shader"));
    Shader* second = Shader::Load(folder.Path("lit.shader"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Both loads return the same object, and each one counts as a holder.
    EXPECT_EQ(first->GetRefCount(), 2);
    int loading = 0;
    for (const std::string& line : output.Lines()) loading += line.rfind("Loading shader \"", 0) == 0;
    EXPECT_EQ(loading, 1);
    EXPECT_EQ(Shader::Load(folder.Path("none.shader")), nullptr);
    // The error names the resolved path, so the expected text has to pass through RealPath as
    // well.
    EXPECT_TRUE(output.Contains("Error: Failed to load shader \"" + FileSystem::RealPath(folder.Path("none.shader")) +
                                "\""))
        << "a missing shader prints the loader's error line";
    // Being current is not tied to a reference here: once both holders release the shader, it is
    // destroyed and the current pointer must become null.
    first->Enable();
    EXPECT_EQ(Shader::GetCurrent(), first);
    second->Release();
    first->Release();
    EXPECT_EQ(Shader::GetCurrent(), nullptr) << "a destroyed shader is no longer current";
}

TEST_F(MaterialTest, APathCachedAsAnotherKindLoadsAsTheKindAskedFor)
{
    // Every order of two loaders on one path: the second answers its own
    // kind, read separately, and the first keeps the cache entry.
    struct Loader
    {
        const char* kind;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        Asset* (*load)(const std::string& path);
    };
    // CreateNew lets each loader answer with an object even though the file holds material text,
    // which is neither a shader nor a texture.
    const Loader loaders[] = {
        {"Material", [](const std::string& path) -> Asset* { return Material::Load(path, Asset::CreateNew); }},
        {"Shader", [](const std::string& path) -> Asset* { return Shader::Load(path, Asset::CreateNew); }},
        {"Texture", [](const std::string& path) -> Asset* { return Texture::Load(path, Asset::CreateNew); }},
    };
    TempFolder folder;
    folder.Put("thing.mat", "diffuse=0.5\n");
    const std::string path = folder.Path("thing.mat");
    CapturePrint output;
    for (const Loader& first : loaders)
    {
        for (const Loader& second : loaders)
        {
            // Leaves the six ordered pairs of different kinds.
            if (&first == &second) continue;
            SCOPED_TRACE(std::string(first.kind) + " then " + second.kind);
            Asset* cached = first.load(path);
            Asset* other = second.load(path);
            ASSERT_NE(cached, nullptr);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(cached->GetClassName(), first.kind);
            EXPECT_EQ(other->GetClassName(), second.kind);
            // The second load must not take over the entry, although it used the same path.
            EXPECT_EQ(driver->FindAsset(path), cached);
            other->Release();
            // Releasing the uncached asset must not remove the entry, which belongs to the first
            // one.
            EXPECT_EQ(driver->FindAsset(path), cached);
            cached->Release();
            // With the cache empty again, the next pair starts with a real load of its first kind.
            EXPECT_EQ(driver->CountAssets(), 0);
        }
    }
}

TEST_F(MaterialTest, DefaultMaterialIsGreyWithTheDefaultShader)
{
    TempFolder folder(true);
    // The driver looks for its default shader at this path in the working folder, so the file must
    // be there before the first request.
    folder.Put("Shaders/Dynamic/default.shader", TwoStageShader);
    Material* material = driver->GetDefaultMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetColor(), Vec4(0.5f, 0.5f, 0.5f, 1.0f));
    ASSERT_NE(material->GetShader(), nullptr);
    EXPECT_EQ(material->GetShader(), driver->GetDefaultShader());
    // A second request returns the same material. The test releases neither it nor the shader, as
    // the driver keeps both.
    EXPECT_EQ(driver->GetDefaultMaterial(), material);
}

// Scripts type the objects they receive by their class names: materials and
// shaders of the display-less back end answer the engine's names, and a copy
// keeps them.
TEST_F(MaterialTest, HeadlessMaterialsAndShadersAnswerTheEngineClassNames)
{
    TempFolder folder;
    folder.Put("lit.shader", TwoStageShader);
    Material* material = Material::Create();
    ASSERT_NE(material, nullptr);
    // A copy is made along another path than a new material, so its class name is checked
    // separately; the same goes for loaded and newly created shaders.
    Asset* copy = material->Copy();
    ASSERT_NE(copy, nullptr);
    Shader* shader = Shader::Load(folder.Path("lit.shader"), Asset::Unmanaged);
    ASSERT_NE(shader, nullptr);
    Shader* made = Shader::Create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(material->GetClassName(), "Material");
    EXPECT_EQ(copy->GetClassName(), "Material");
    EXPECT_EQ(shader->GetClassName(), "Shader");
    EXPECT_EQ(made->GetClassName(), "Shader");
    made->Release();
    shader->Release();
    copy->Release();
    material->Release();
}
