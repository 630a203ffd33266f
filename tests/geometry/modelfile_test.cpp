// The model file: reading every chunk kind, the writer's round trip, and
// damaged and forged files refused without reading out of bounds.

#include "ModelFileTesting.h"
#include "scene/SceneTesting.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include "foundation/Asset.h"
#include "foundation/BankStream.h"
#include "foundation/String.h"
#include "graphics/Material.h"
#include "geometry/Batch.h"
#include "geometry/Model.h"
#include "geometry/ModelFactory.h"
#include "geometry/ModelMaterials.h"
#include "geometry/ModelWriter.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "scene/Bone.h"
#include "scene/Camera.h"

#include <cmath>
#include <cstdio>
#include <memory>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Builds model files as bytes, in memory or in a temporary folder, loads them and checks
    // either the entity tree that comes out or that null comes back. Well-formed input is
    // assembled from nested ChunkBytes, or produced from a live model by ModelWriter or Write;
    // damaged input is the same bytes cut, overwritten or given false sizes and counts. Read
    // serves the tests that need no path, while Model::Load serves those that depend on the
    // extension, on neighbouring files or on printed lines. A loaded model belongs to the test and
    // must be released, because the counts of entities, surfaces and assets are compared with the
    // fixture's world, driver and baselines.
    class ModelFileTest : public SceneTest
    {
    protected:
        // The model the bytes hold, read from memory; null when refused.
        Model* Read(const std::string& bytes)
        {
            // The stream is given up before the model is looked at, so whatever the tests check
            // afterwards has to live in the model itself. The caller owns the result and releases
            // it.
            BankStream* stream = StreamOf(bytes);
            Model* model = Model::LoadFromStream(stream);
            stream->Release();
            return model;
        }
    };

    // All three vertices share one u, with v at 0, so reading a single vertex is enough to tell
    // which array ended up in a texture set.
    std::string TexCoords(float u)
    {
        // The arguments are the array kind (3, texture coordinates), the component type (8,
        // floats), the components per vertex and the vertex count, so the payload has to hold 2 *
        // 3 = 6 floats.
        return Array(3, 8, 2, 3, Floats({u, 0, u, 0, u, 0})).Bytes();
    }
}

TEST_F(ModelFileTest, ASmallFileGivesTheNodeItsPlaceKeysAndTriangle)
{
    Model* model = Read(SmallModel().Bytes());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(Near(model->GetPosition(), Vec3(1, 2, 3)));
    EXPECT_EQ(model->GetKeyValue("name"), "crate");
    ASSERT_EQ(model->CountSurfaces(), 1);
    // The surface is reached only after the count has been asserted; a failed ASSERT leaves the
    // test, so index 0 is not used on a model without surfaces.
    Surface* surface = model->GetSurface(0);
    EXPECT_EQ(surface->CountVertices(), 3);
    EXPECT_EQ(surface->CountTriangles(), 1);
    EXPECT_TRUE(Near(surface->GetVertexPosition(1), Vec3(1, 0, 0)));
    // The local box is the triangle's.
    EXPECT_TRUE(Near(model->GetAABB(Entity::LocalAABB).max, Vec3(1, 1, 0)));
    // The instance is in the current world, the base model is not.
    EXPECT_EQ(model->world, world);
    ASSERT_NE(model->factory, nullptr);
    EXPECT_EQ(model->factory->model->world, nullptr);
    model->Release();
}

// The same surface chunk grows by one array per pass and the whole file is read again. The passes
// therefore hold u values 1, then 1 and 2, then 1, 2 and 3, and set one is expected to read 0, 2
// and 3 while set zero stays at 1.
TEST_F(ModelFileTest, TextureCoordinateArraysFillSetZeroThenSetOneAndAThirdReplacesSetOne)
{
    ChunkBytes surface = SurfaceChunk({Positions()});
    Model* model = nullptr;
    for (int arrays = 1; arrays <= 3; ++arrays)
    {
        surface.children.push_back({});
        surface.children.back().id = Chunk::VertexArray;
        // TexCoords returns a complete chunk. Its first 12 bytes, the header, are cut off because
        // the enclosing ChunkBytes writes a header of its own; leaving them in would put a second
        // header in front of the array's fields.
        surface.children.back().data = TexCoords(static_cast<float>(arrays)).substr(12);
        model = Read(FileChunk({Mesh(0, 0, 0, {surface})}).Bytes());
        ASSERT_NE(model, nullptr) << arrays;
        Surface* s = model->GetSurface(0);
        EXPECT_FLOAT_EQ(s->GetVertexTexCoords(0, 0).x, 1.0f) << arrays;
        // With a single array, set one still answers, with 0, rather than repeating set zero.
        EXPECT_FLOAT_EQ(s->GetVertexTexCoords(0, 1).x, arrays == 1 ? 0.0f : static_cast<float>(arrays)) << arrays;
        model->Release();
    }
}

// Red, green and blue are stored as one minus the colour, alpha as it is. The stored column (1,
// 0.5, 0.75, 0.25) becomes the colour (0, 0.5, 0.25, 0.25).
TEST_F(ModelFileTest, TheFourthMatrixColumnIsTheInvertedDiffuseColour)
{
    struct Row
    {
        Vec4 stored;
        Vec4 colour;
    };
    // The first row is the last column of an ordinary transform. It has to come out as opaque
    // white, so a node saved with a plain matrix is not tinted.
    const Row rows[] = {
        {Vec4(0, 0, 0, 1), Vec4(1, 1, 1, 1)},
        {Vec4(1, 0.5f, 0.75f, 0.25f), Vec4(0, 0.5f, 0.25f, 0.25f)},
    };
    for (const Row& row : rows)
    {
        Mat4 m;
        // The translation goes in before the colour: assigning the whole of t also sets its w,
        // which would wipe the alpha stored there if the order were turned round.
        m.t = Vec4(5, 0, 0, 0);
        m.i.w = row.stored.x;
        m.j.w = row.stored.y;
        m.k.w = row.stored.z;
        m.t.w = row.stored.w;
        Model* model = Read(FileChunk({{Chunk::Node, Matrix(m), {}}}).Bytes());
        ASSERT_NE(model, nullptr);
        const Vec4 c = model->GetColor();
        EXPECT_FLOAT_EQ(c.x, row.colour.x);
        EXPECT_FLOAT_EQ(c.y, row.colour.y);
        EXPECT_FLOAT_EQ(c.z, row.colour.z);
        EXPECT_FLOAT_EQ(c.w, row.colour.w);
        // Once the colour has been taken out, the column must be back at (0, 0, 0, 1). Otherwise
        // the colour would stay in the node's transform and distort the points it is applied to.
        const Mat4 placed = model->GetMatrix(true);
        EXPECT_EQ(Vec4(placed.i.w, placed.j.w, placed.k.w, placed.t.w), Vec4(0, 0, 0, 1));
        EXPECT_TRUE(Near(model->GetPosition(), Vec3(5, 0, 0)));
        model->Release();
    }
}

// Each value set on the source differs from its neighbours where it can, so a swapped or dropped
// field shows after the reload. The file goes through the disk, and the loaded model is a separate
// tree with its own release.
TEST_F(ModelFileTest, TheWriterRoundTripsHierarchyKeysColoursSurfacesAnimationsAndBones)
{
    Model* source = Model::Create();
    source->SetKeyValue("name", "root");
    source->SetColor(0.5f, 0.25f, 1.0f, 0.75f);
    Surface* surface = source->AddSurface();
    surface->AddVertex(0, 0, 0, 0, 0, 1, 0.5f, 0.5f);
    surface->AddVertex(2, 0, 0, 0, 0, 1, 1, 0);
    // The longer call also gives this vertex a colour; its second component, 0, is what the check
    // after the reload reads.
    surface->AddVertex(0, 2, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1);
    surface->AddTriangle(0, 1, 2);
    // The vertex is tied to bone 1, not 0, so an index left at zero by the reader would not pass
    // for the stored one.
    surface->SetVertexBoneIndice(2, 0, 1);
    surface->SetVertexBoneWeight(2, 0, 1.0f);
    Model* first = Model::Create(source);
    first->SetPosition(1, 0, 0);
    first->SetKeyValue("name", "first");
    Bone* bone = Bone::Create(source);
    bone->boneindex = 1;
    bone->SetPosition(0, 3, 0);
    bone->SetKeyValue("name", "bone");
    // Two frames on the bone: the root lists the sequence with the bone's
    // length.
    bone->sequences.push_back({0, 3, 0, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 1});
    // The 14 floats above are two frames of seven: a position, then a rotation whose last value is
    // 1. The positions are (0, 3, 0) and (0, 4, 0), and the length of 2 has to agree with that
    // number of frames.
    bone->sequencelengths.push_back(2);
    // The root gets an empty sequence but a real length. Sequences and their lengths run in
    // parallel, so both lists need an entry for the animation to be counted on the model.
    source->sequences.resize(1);
    source->sequencelengths.push_back(2);

    TempFolder folder;
    ASSERT_TRUE(ModelWriter::Save(source, folder.Path("written.mdl")));
    Model* model = Model::Load(folder.Path("written.mdl"));
    ASSERT_NE(model, nullptr);

    EXPECT_EQ(model->GetKeyValue("name"), "root");
    const Vec4 c = model->GetColor();
    EXPECT_FLOAT_EQ(c.x, 0.5f);
    EXPECT_FLOAT_EQ(c.y, 0.25f);
    EXPECT_FLOAT_EQ(c.w, 0.75f);
    ASSERT_EQ(model->CountChildren(), 2);
    // Children keep their order.
    EXPECT_EQ(model->GetChild(0)->GetKeyValue("name"), "bone");
    // This child was created before the bone and yet stands after it, so code that relies on child
    // indices must not assume the order of creation.
    EXPECT_EQ(model->GetChild(1)->GetKeyValue("name"), "first");
    EXPECT_TRUE(Near(model->GetChild(1)->GetPosition(), Vec3(1, 0, 0)));

    Surface* readsurface = model->GetSurface(0);
    ASSERT_EQ(readsurface->CountVertices(), 3);
    EXPECT_TRUE(Near(readsurface->GetVertexPosition(1), Vec3(2, 0, 0)));
    EXPECT_TRUE(Near(readsurface->GetVertexNormal(2), Vec3(0, 0, 1)));
    EXPECT_FLOAT_EQ(readsurface->GetVertexTexCoords(0).x, 0.5f);
    EXPECT_FLOAT_EQ(readsurface->GetVertexColor(2).y, 0.0f);
    EXPECT_EQ(readsurface->GetVertexBoneIndice(2, 0), 1);
    EXPECT_FLOAT_EQ(readsurface->GetVertexBoneWeight(2, 0), 1.0f);
    EXPECT_EQ(readsurface->GetTriangleVertex(0, 2), 2);

    // The bone registers in the instance's bone table.
    auto* readbone = dynamic_cast<Bone*>(model->GetChild(0));
    ASSERT_NE(readbone, nullptr);
    EXPECT_EQ(readbone->boneindex, 1);
    // The table is indexed by boneindex and not by the position among the children: the bone is
    // child 0 but sits in slot 1, and slot 0 stays empty.
    EXPECT_EQ(model->GetBone(1), readbone);
    EXPECT_EQ(model->GetBone(0), nullptr);
    EXPECT_EQ(readbone->FindSkeletonOwner(), model);
    // The inverse bind matrix takes the model's space into the bone's.
    EXPECT_TRUE(Near(readbone->invbindmat * Vec3(0, 3, 0), Vec3(0, 0, 0)));

    ASSERT_EQ(model->CountAnimations(), 1);
    EXPECT_EQ(model->GetAnimationLength(0), 2);
    EXPECT_EQ(readbone->GetAnimationLength(0, false), 2);
    // Frames count from zero, so frame 1 is the second group of seven floats, with the translation
    // (0, 4, 0).
    EXPECT_TRUE(Near(readbone->GetAnimationFrame(1).GetTranslation(), Vec3(0, 4, 0)));

    model->Release();
    source->Release();
}

// Covers the other format, told apart by its file extension: two integers the loader passes over,
// the class number of the root, then the entity's own data as Write produces it.
TEST_F(ModelFileTest, SerialisedModelsSkipTheirFirstEightBytes)
{
    Model* source = Model::Create();
    Surface* surface = source->AddSurface();
    surface->AddVertex(0, 0, 0);
    surface->AddVertex(4, 0, 0);
    surface->AddVertex(0, 4, 0);
    surface->AddTriangle(0, 1, 2);
    source->SetPosition(0, 7, 0);
    Camera::Create(source)->SetPosition(0, 1, -2);
    Bank* bank = Bank::Create(0);
    BankStream* out = BankStream::Create(bank);
    // Two arbitrary integers make up the eight skipped bytes. The load below succeeds with them,
    // so their values carry no meaning for the reader.
    out->WriteInt(-12345);
    out->WriteInt(99);
    out->WriteInt(source->GetClass());
    source->Write(out);
    out->Release();
    // The bytes are copied while the bank still exists. Releasing the stream leaves the bank
    // alive, so it has to be deleted separately, and only after this copy.
    std::string bytes(reinterpret_cast<const char*>(bank->GetData()), bank->GetSize());
    delete bank;

    TempFolder folder;
    // The extension is in capitals here and in small letters further down; the format has to be
    // recognised in either case.
    folder.Put("saved.SER", bytes);
    Model* model = Model::Load(folder.Path("saved.SER"));
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(Near(model->GetPosition(), Vec3(0, 7, 0)));
    ASSERT_EQ(model->CountSurfaces(), 1);
    EXPECT_TRUE(Near(model->GetSurface(0)->GetVertexPosition(1), Vec3(4, 0, 0)));
    ASSERT_EQ(model->CountChildren(), 1);
    // The cast proves that the child came back as its own class and not as a plain entity carrying
    // the same position.
    ASSERT_NE(dynamic_cast<Camera*>(model->GetChild(0)), nullptr);
    EXPECT_TRUE(Near(model->GetChild(0)->GetPosition(), Vec3(0, 1, -2)));
    model->Release();
    source->Release();

    // Anything but a model is refused.
    folder.Put("pivot.ser", Int(0) + Int(0) + Int(Object::PivotClass) + std::string(100, '\0'));
    CapturePrint log;
    // The forged file has a class number in the right place and 100 bytes of payload behind it, so
    // it is not turned away merely for ending early.
    EXPECT_EQ(Model::Load(folder.Path("pivot.ser")), nullptr);
    EXPECT_TRUE(log.Contains("Error: Failed to load model"));
}

// Find is given two recording callbacks instead of real loaders. Both return null, which makes the
// search go on to its next candidate, so the recorded list shows the order of the whole search.
TEST_F(ModelFileTest, MaterialValuesAreSearchedInTheirFallbackOrder)
{
    TempFolder folder(true);
    // The model file is empty because only its path matters: the search takes the model's folder
    // from it.
    folder.Put("models/rock.mdl", "");
    const std::string model = folder.Path("models/rock.mdl");
    std::vector<std::string> tried;
    const ModelMaterials::Loader load = [&tried](const std::string& path) -> Material* {
        tried.push_back("load " + path);
        return nullptr;
    };
    const ModelMaterials::Loader fortexture = [&tried](const std::string& path) -> Material* {
        tried.push_back("texture " + path);
        return nullptr;
    };

    // An absolute texture path of another machine: nothing on disk.
    ModelMaterials::Find("C:\\art\\rock.tga", model, load, fortexture);
    // No file of that name exists, so the plain loader is not called at all. The texture callback
    // still receives a path, the bare name beside the model with ".tga" replaced by ".mat".
    EXPECT_EQ(tried, std::vector<std::string>{"texture " + folder.Path("models/rock.mat")});

    // The bare name beside the model.
    tried.clear();
    folder.Put("models/rock.mat", "");
    ModelMaterials::Find("C:\\art\\rock.tga", model, load, fortexture);
    EXPECT_EQ(tried, (std::vector<std::string>{"load " + folder.Path("models/rock.mat"),
                                               "texture " + folder.Path("models/rock.mat")}));

    // The value itself, with "/" and ".mat", comes first when it exists.
    tried.clear();
    folder.Put("art/stone.mat", "");
    // The value ends in ".png" while the file on disk ends in ".mat", so the extension has to be
    // exchanged before the existence check. Only the first attempt is compared; the later ones are
    // left open.
    ModelMaterials::Find(folder.Path("art/stone.png"), model, load, fortexture);
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried[0], "load " + folder.Path("art/stone.mat"));
}

// The location decides here, not whether the file exists. An absolute path outside loses its
// folder but keeps its name for the search beside the model; a relative path that climbs out ends
// the search with nothing tried.
TEST_F(ModelFileTest, MaterialValuesOutsideTheGameFolderAreRefused)
{
    TempFolder folder(true);
    TempFolder other;
    // This file really exists outside the game folder. A search that only asked whether the file
    // is there would load it, and a "load" entry would appear in the list.
    other.Put("stone.mat", "");
    folder.Put("models/rock.mdl", "");
    const std::string model = folder.Path("models/rock.mdl");
    std::vector<std::string> tried;
    const ModelMaterials::Loader load = [&tried](const std::string& path) -> Material* {
        tried.push_back("load " + path);
        return nullptr;
    };
    const ModelMaterials::Loader fortexture = [&tried](const std::string& path) -> Material* {
        tried.push_back("texture " + path);
        return nullptr;
    };
    // One "../" is added per slash in the folder's path, enough to reach the root from there: a
    // folder such as "/tmp/x" gives "../../".
    std::string climb;
    for (char c : folder.Path())
        if (c == '/') climb += "../";

    struct Row
    {
        std::string value;
        std::vector<std::string> tried;
    };
    // The first two rows expect only the texture callback, since no stone.mat lies beside the
    // model and the plain loader needs an existing file. The climbing row expects an empty list.
    const Row rows[] = {
        // An absolute path elsewhere: the warning, then the search beside
        // the model goes on.
        {other.Path("stone.png"), {"texture " + folder.Path("models/stone.mat")}},
        {other.Path("stone.mat"), {"texture " + folder.Path("models/stone.mat")}},
        // Climbing out of the working folder, or out of the model's folder.
        {climb + "etc/secret.tga", {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.value);
        tried.clear();
        // A fresh capture for each row lets the test demand exactly one printed line, so a warning
        // repeated at a later step of the search would fail too.
        CapturePrint log;
        ModelMaterials::Find(row.value, model, load, fortexture);
        EXPECT_EQ(tried, row.tried);
        ASSERT_EQ(log.Lines().size(), 1u);
        // The warning quotes the value as the file gave it, not a cleaned or completed path.
        EXPECT_EQ(log.Lines()[0], "Warning: Refused path \"" + row.value + "\" outside the game folder.");
    }
}

TEST_F(ModelFileTest, UnknownChunksAreReportedAndSkipped)
{
    CapturePrint log;
    // The payload of kind 9 is three bytes long, not a multiple of four. The reader has to step
    // over it by the stated size and still return the mesh around it.
    Model* model = Read(FileChunk({Mesh(0, 0, 0, {{9, "abc", {}}})}).Bytes());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(log.Contains("Unknown chunk in model file."));
    model->Release();
}

// The printed matrix is global, so both parents count. The node ends up at (1, 2 + 5, 3) = (1, 7,
// 3), and the bone, raised by 1 along the axis of the turn, at (1, 8, 3).
TEST_F(ModelFileTest, NodesNamedBip01PrintTheirGlobalMatrixAndItsEulerAngles)
{
    // The root at (1, 2, 3); below it a node turned a quarter about y and
    // raised by 5, and below that a bone with the same name; a node named
    // in another case prints nothing.
    Mat4 turned;
    turned.i = Vec4(0, 0, -1, 0);
    turned.k = Vec4(1, 0, 0, 0);
    turned.t = Vec4(0, 5, 0, 1);
    Mat4 raised;
    raised.t = Vec4(0, 1, 0, 1);
    const ChunkBytes bone{Chunk::Bone, Matrix(raised) + Int(0), {Properties({{"name", "Bip01"}})}};
    // The name is stored in a Properties child chunk, not in the node's own data, so it is known
    // only after that child has been read.
    const ChunkBytes node{Chunk::Node, Matrix(turned), {Properties({{"name", "Bip01"}}), bone}};
    const ChunkBytes other{Chunk::Node, Matrix(raised), {Properties({{"name", "bip01"}})}};
    CapturePrint log;
    Model* model = Read(FileChunk({Mesh(1, 2, 3, {node, other})}).Bytes());
    ASSERT_NE(model, nullptr);
    // Each node after its children: the bone first, then the node, each as
    // its global matrix and then the Euler angles of its rotation.
    const std::string rows = "0.000000, 0.000000, -1.000000, 0.000000;\n"
                             "0.000000, 1.000000, 0.000000, 0.000000;\n"
                             "1.000000, 0.000000, 0.000000, 0.000000;\n";
    // Two nodes match and each prints twice. A matrix is one print holding four rows of text, so
    // it counts as one captured line.
    ASSERT_EQ(log.Lines().size(), 4u);
    EXPECT_EQ(log.Lines()[0], rows + "1.000000, 8.000000, 3.000000, 1.000000;");
    EXPECT_EQ(log.Lines()[2], rows + "1.000000, 7.000000, 3.000000, 1.000000;");
    for (size_t line : {1u, 3u})
    {
        // The angles start at -1, so a component that was not parsed cannot pass for an expected
        // 0. Comparing numbers with a tolerance also accepts a zero printed with a minus sign.
        Vec3 angles(-1, -1, -1);
        ASSERT_EQ(std::sscanf(log.Lines()[line].c_str(), "%f, %f, %f", &angles.x, &angles.y, &angles.z), 3)
            << log.Lines()[line];
        EXPECT_TRUE(Near(angles, Vec3(0, 90, 0), 0.001f)) << log.Lines()[line];
    }
    model->Release();
}

// Cuts the file at each length from zero up to one byte short of the whole, so the end falls
// inside headers, payloads and between chunks alike.
TEST_F(ModelFileTest, EveryTruncationOfASmallFileIsRefused)
{
    const std::string bytes = SmallModel().Bytes();
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        Model* model = Read(bytes.substr(0, length));
        EXPECT_EQ(model, nullptr) << length << " of " << bytes.size() << " bytes";
        if (model) model->Release();
    }
    // The uncut bytes must load; without this check a reader that refused everything would pass
    // the loop above.
    Model* whole = Read(bytes);
    EXPECT_NE(whole, nullptr);
    if (whole) whole->Release();
}

TEST_F(ModelFileTest, ATruncatedFileOnDiskPrintsTheLoaderLine)
{
    TempFolder folder;
    const std::string bytes = SmallModel().Bytes();
    folder.Put("cut.mdl", bytes.substr(0, bytes.size() / 2));
    CapturePrint log;
    EXPECT_EQ(Model::Load(folder.Path("cut.mdl")), nullptr);
    // The complete list is compared, so a truncated file prints these two lines and nothing else.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Loading model \"" + folder.Path("cut.mdl") + "\"",
                                                     "Error: Failed to load model \"" + folder.Path("cut.mdl") +
                                                         "\"."}));
    log.Clear();
    EXPECT_EQ(Model::Load(folder.Path("missing.mdl")), nullptr);
    EXPECT_TRUE(log.Contains("Failed to read file " + folder.Path("missing.mdl")));
    EXPECT_TRUE(log.Contains("Error: Failed to load model \"" + folder.Path("missing.mdl") + "\"."));
    // Neither failed load may leave an entry in the driver's list of assets, where a later request
    // for the same path could find it.
    EXPECT_EQ(driver->CountAssets(), 0);
}

// Each row breaks one rule and keeps the rest plausible. The helper chunks normally work out their
// own size and child count; setting those fields by hand makes the header disagree with what
// follows it.
TEST_F(ModelFileTest, ForgedSizesAndCountsAreRefused)
{
    auto withsurface = [](std::vector<ChunkBytes> arrays) { return FileChunk({Mesh(0, 0, 0, {SurfaceChunk(arrays)})}); };
    ChunkBytes negativesize = SmallModel();
    negativesize.children[0].size = -4;
    ChunkBytes pastend = SmallModel();
    pastend.children[0].size = 1 << 30;
    ChunkBytes manychildren = SmallModel();
    manychildren.children[0].count = 1 << 28;
    ChunkBytes negativecount = SmallModel();
    negativecount.children[0].count = -7;
    ChunkBytes deep = Mesh(0, 0, 0);
    // Starting from one mesh, the loop wraps it MaxDepth + 2 times, so the chain is deeper than
    // the limit whether or not the file chunk itself is counted.
    for (int n = 0; n < Chunk::MaxDepth + 2; ++n) deep = Mesh(0, 0, 0, {deep});
    ChunkBytes twoindices = FileChunk({Mesh(0, 0, 0, {SurfaceChunk({Positions(), Indices({0, 1, 2}, 2)})})});
    Mat4 infinite;
    // An infinite value has the right number of bytes, so only a look at the number itself can
    // refuse it.
    infinite.t.x = INFINITY;

    struct Row
    {
        const char* what;
        std::string bytes;
    };
    // Several counts are chosen so that multiplying them in 32 bits goes wrong: 1 << 29 positions
    // of 12 bytes need 6442450944 bytes, and 1 << 30 indices of four bytes come to exactly 2^32,
    // which wraps to 0. Others fit in size but break another rule: 24 bytes are precisely one
    // position in doubles, and index 3 is one past the vertices 0 to 2. The last rows place
    // well-formed chunks under a parent that cannot take them.
    const Row rows[] = {
        {"under 6 bytes", std::string("\1\0\0\0\0", 5)},
        {"no node", FileChunk({}).Bytes()},
        {"root of another kind", ChunkBytes{Chunk::Mesh, Matrix(Mat4()), {}}.Bytes()},
        {"version 2", ChunkBytes{Chunk::File, Int(2), {Mesh(0, 0, 0)}}.Bytes()},
        {"negative data size", negativesize.Bytes()},
        {"data past the end", pastend.Bytes()},
        {"children past the end", manychildren.Bytes()},
        {"negative child count", negativecount.Bytes()},
        {"nesting too deep", FileChunk({deep}).Bytes()},
        {"short node matrix", FileChunk({{Chunk::Mesh, Floats({1, 0, 0}), {}}}).Bytes()},
        {"infinite matrix", FileChunk({{Chunk::Mesh, Matrix(infinite), {}}}).Bytes()},
        {"huge vertex count", withsurface({Array(1, 8, 3, 1 << 29, Floats({0, 0, 0}))}).Bytes()},
        {"negative vertex count", withsurface({Array(1, 8, 3, -3, "")}).Bytes()},
        {"data past the chunk", withsurface({Array(1, 8, 3, 4, Floats({0, 0, 0, 1, 1, 1, 2, 2, 2}))}).Bytes()},
        {"doubles for positions", withsurface({Array(1, 9, 3, 1, std::string(24, '\0'))}).Bytes()},
        {"two components for positions", withsurface({Array(1, 8, 2, 3, Floats({0, 0, 1, 0, 0, 1}))}).Bytes()},
        {"normals for fewer vertices",
         withsurface({Positions(), Array(2, 8, 3, 2, Floats({0, 0, 1, 0, 0, 1}))}).Bytes()},
        {"index past the vertices", withsurface({Positions(), Indices({0, 1, 3})}).Bytes()},
        {"huge index count",
         withsurface({Positions(), ChunkBytes{Chunk::IndiceArray, Int(1 << 30) + Int(0) + Int(4), {}}}).Bytes()},
        {"one-byte indices", twoindices.Bytes()},
        {"properties past the chunk", FileChunk({Mesh(0, 0, 0, {{Chunk::Properties, Int(1000) + "a\r\nb\r\n", {}}})}).Bytes()},
        {"negative property count", FileChunk({Mesh(0, 0, 0, {{Chunk::Properties, Int(-1), {}}})}).Bytes()},
        {"frames past the chunk", FileChunk({Mesh(0, 0, 0, {{Chunk::Animation, Int(1 << 26), {}}})}).Bytes()},
        {"negative frame count", FileChunk({Mesh(0, 0, 0, {{Chunk::Animation, Int(-2), {}}})}).Bytes()},
        {"bone index past the byte range", FileChunk({Mesh(0, 0, 0, {{Chunk::Bone, Matrix(Mat4()) + Int(1000), {}}})}).Bytes()},
        {"bone before any model", FileChunk({{Chunk::Bone, Matrix(Mat4()) + Int(0), {}}}).Bytes()},
        {"surface without a model", FileChunk({SurfaceChunk({Positions()})}).Bytes()},
        {"array without a surface", FileChunk({Mesh(0, 0, 0, {Positions()})}).Bytes()},
        {"indices without a surface", FileChunk({Mesh(0, 0, 0, {Indices({0})})}).Bytes()},
        {"animation without a node", FileChunk({{Chunk::Animation, Int(0), {}}}).Bytes()},
        {"properties without a parent", FileChunk({Properties({{"a", "b"}})}).Bytes()},
        {"node below a surface", FileChunk({Mesh(0, 0, 0, {SurfaceChunk({Mesh(0, 0, 0)})})}).Bytes()},
        {"surface below a bone",
         FileChunk({Mesh(0, 0, 0, {{Chunk::Bone, Matrix(Mat4()) + Int(0), {SurfaceChunk({Positions()})}}})}).Bytes()},
    };
    for (const Row& row : rows)
    {
        Model* model = Read(row.bytes);
        EXPECT_EQ(model, nullptr) << row.what;
        // A model accepted by mistake is still released, so one failing row does not spoil the
        // counts below as well.
        if (model) model->Release();
    }
    // Nothing read is left behind.
    EXPECT_EQ(world->CountEntities(), 0);
    // Several rows fail after a surface has already been created, so the reader has to free its
    // partial work on the way out. The baselines hold what was alive before the test.
    EXPECT_EQ(Surface::CountLiveSurfaces(), baselinesurfaces);
    EXPECT_EQ(Asset::CountLiveAssets(), baselineassets);
}

// The first root wins and the second is read but not kept. The surface count is checked while the
// first model is still alive: it has none of its own, so a surface left from the second root would
// show.
TEST_F(ModelFileTest, ASecondRootIsDroppedWithTheRead)
{
    Model* model = Read(FileChunk({Mesh(1, 0, 0), Mesh(2, 0, 0, {SurfaceChunk({Positions()})})}).Bytes());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(Near(model->GetPosition(), Vec3(1, 0, 0)));
    EXPECT_EQ(model->CountSurfaces(), 0);
    EXPECT_EQ(Surface::CountLiveSurfaces(), baselinesurfaces);
    model->Release();
}

TEST_F(ModelFileTest, DamagedBytesOfAWrittenSkeletonNeverBreakTheReader)
{
    Model* source = Model::Create();
    Surface* surface = source->AddSurface();
    surface->AddVertex(0, 0, 0, 0, 0, 1);
    surface->AddVertex(1, 0, 0, 0, 0, 1, 1, 0);
    surface->AddVertex(0, 1, 0, 0, 0, 1, 0, 1);
    surface->AddTriangle(0, 1, 2);
    surface->SetVertexBoneIndice(1, 0, 0);
    surface->SetVertexBoneWeight(1, 0, 1.0f);
    Bone* bone = Bone::Create(source);
    bone->boneindex = 0;
    bone->SetKeyValue("name", "arm");
    bone->sequences.push_back({0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 1});
    bone->sequencelengths.push_back(2);
    source->sequences.resize(1);
    source->sequencelengths.push_back(2);
    // The bytes are a copy of their own, so the source can be released before the rounds begin and
    // the world is empty apart from what they load.
    const std::vector<unsigned char> written = ModelWriter::Build(source);
    source->Release();

    // A fixed sequence of damage: bytes overwritten with random values or
    // with values near the size fields' limits.
    unsigned state = 12345;
    // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform and a
    // failing round can be repeated. The state runs on from round to round, which varies the
    // damage.
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    CapturePrint quiet;
    for (int round = 0; round < 3000; ++round)
    {
        // Each round starts from the undamaged bytes; otherwise the damage would pile up and soon
        // nearly every file would be refused at its first chunk.
        std::string bytes(written.begin(), written.end());
        const int changes = 1 + static_cast<int>(next() % 4);
        for (int c = 0; c < changes; ++c)
        {
            const size_t at = next() % bytes.size();
            const unsigned pick = next() % 4;
            // A value of 0xFF in the top byte of a size makes it negative, and 0x7F there makes it
            // at least 2130706432. The random case takes its byte from higher bits of the
            // generator.
            bytes[at] = pick == 0 ? char(0xFF) : pick == 1 ? char(0x7F) : pick == 2 ? char(0) : char(next() >> 16);
        }
        // Acceptance is not a failure: a changed byte inside a vertex position or a name still
        // leaves a well-formed file.
        if (Model* model = Read(bytes))
        {
            // Whatever was accepted can be drawn, animated and written.
            model->SetAnimationFrame(round * 0.37);
            // The result is dropped on purpose; what counts is that writing runs to its end on
            // whatever values got through.
            ModelWriter::Build(model);
            model->Release();
        }
    }
    // Holds for refused and accepted rounds together, so a half-built tree left in the world by
    // any of the 3000 rounds would show here.
    EXPECT_EQ(world->CountEntities(), 0);
}

TEST_F(ModelFileTest, ASurfaceMaterialValueLoadsTheMaterialBesideTheFile)
{
    TempFolder folder;
    folder.Put("models/rock.mat", "\n");
    // The value names a path on another machine, so only its bare name can lead to the material in
    // the model's folder.
    folder.Put("models/rock.mdl",
               FileChunk({Mesh(0, 0, 0, {SurfaceChunk({Positions(), Properties({{"material", "D:\\art\\Rock.tga"}})})})})
                   .Bytes());
    CapturePrint log;
    Model* model = Model::Load(folder.Path("models/rock.mdl"));
    ASSERT_NE(model, nullptr);
    Material* material = model->GetSurface(0)->material;
    ASSERT_NE(material, nullptr);
    // The value says "Rock" and the file is called "rock", so both paths are put in lower case
    // before they are compared.
    EXPECT_EQ(String::Lower(material->GetPath()), String::Lower(folder.Path("models/rock.mat")));
    // The surface holds the only reference besides the cache's none.
    EXPECT_EQ(material->GetRefCount(), 1);
    // The material pointer was only borrowed from the surface, so the test releases the model
    // alone.
    model->Release();
}
