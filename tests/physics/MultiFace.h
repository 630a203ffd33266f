#pragma once

// Geometry that bodies meet on several faces at once (corners, grooves,
// trenches, pits, slots, thin slabs and walls, floors with seams), built of
// blocks: boxes, each turned about z. The same blocks make the three worlds
// the tables compare: primitive boxes of the engine, one engine mesh of all
// the blocks' triangles (as a level of boxes exported as one model loads),
// and plain Bullet on that mesh. A scene may bring a mesh of its own in
// place of the blocks' triangles (a floor of two triangles over a box).
// Also what the tables measure of a body, frame by frame, in either world.

#include "physics/ThrownProps.h"

#include "physics/bullet/BulletMath.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace Quorvane::Testing
{
    // A box of the given centre and full size, turned by roll degrees about
    // z (counter-clockwise seen from +z: a positive roll raises its +x end).
    struct Block
    {
        Vec3 centre;
        Vec3 size;
        float roll = 0.0f;

        btTransform Place() const
        {
            return btTransform(btQuaternion(btVector3(0, 0, 1), roll * 3.14159265f / 180), ToBullet(centre));
        }

        // Whether the point is inside the box by more than the margin.
        bool Inside(const btVector3& point, float margin = 0.0f) const
        {
            const btVector3 local = Place().invXform(point);
            return std::fabs(local.x()) < size.x / 2 - margin && std::fabs(local.y()) < size.y / 2 - margin &&
                   std::fabs(local.z()) < size.z / 2 - margin;
        }
    };

    // The blocks' triangles as one model: every face of every block facing
    // out, corners at the same place joined (as a reader joins them).
    inline TestModel BlockMesh(const std::vector<Block>& blocks)
    {
        TestModel model;
        std::map<std::tuple<long, long, long>, int> joined;
        auto vertex = [&](const btVector3& p) {
            const auto key = std::make_tuple(std::lround(p.x() * 1e4), std::lround(p.y() * 1e4), std::lround(p.z() * 1e4));
            const auto found = joined.find(key);
            if (found != joined.end()) return found->second;
            const int index = model.VertexCount();
            model.vertices.insert(model.vertices.end(), {p.x(), p.y(), p.z()});
            joined.emplace(key, index);
            return index;
        };
        for (const Block& block : blocks)
        {
            const btTransform place = block.Place();
            const btVector3 half(block.size.x / 2, block.size.y / 2, block.size.z / 2);
            auto corner = [&](int c) {
                return place(btVector3(c & 1 ? half.x() : -half.x(), c & 2 ? half.y() : -half.y(),
                                       c & 4 ? half.z() : -half.z()));
            };
            // The four corners of each face, around it.
            const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
            for (int f = 0; f < 6; ++f)
            {
                btVector3 p[4];
                for (int c = 0; c < 4; ++c) p[c] = corner(faces[f][c]);
                const btVector3 centre = (p[0] + p[1] + p[2] + p[3]) * btScalar(0.25);
                const btVector3 out = centre - place.getOrigin();
                int i[4];
                for (int c = 0; c < 4; ++c) i[c] = vertex(p[c]);
                // Counter-clockwise about the outward normal.
                const bool turn = (p[1] - p[0]).cross(p[2] - p[0]).dot(out) > 0;
                if (turn)
                    model.indices.insert(model.indices.end(), {i[0], i[1], i[2], i[0], i[2], i[3]});
                else
                    model.indices.insert(model.indices.end(), {i[0], i[2], i[1], i[0], i[3], i[2]});
            }
        }
        return model;
    }

    // The blocks as static primitive boxes of the engine, in the world of
    // the current test.
    inline void BlockBoxes(const std::vector<Block>& blocks)
    {
        for (const Block& block : blocks)
        {
            Pivot* pivot = Pivot::Create();
            Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, block.size.x, block.size.y, block.size.z);
            pivot->SetShape(box);
            box->Release();
            pivot->SetMatrix(FromBullet(block.Place()), true);
            pivot->SetMass(0);
        }
    }

    // How deep shapes placed among the blocks go into them: Bullet's contact
    // query against a box for each block.
    class BlockDepths
    {
    public:
        explicit BlockDepths(const std::vector<Block>& blocks)
            : dispatcher(&configuration), world(&dispatcher, &broadphase, &configuration)
        {
            for (const Block& block : blocks)
            {
                auto box = std::make_unique<btBoxShape>(btVector3(block.size.x / 2, block.size.y / 2, block.size.z / 2));
                box->setMargin(0);
                auto object = std::make_unique<btCollisionObject>();
                object->setCollisionShape(box.get());
                object->setWorldTransform(block.Place());
                world.addCollisionObject(object.get());
                shapes.push_back(std::move(box));
                objects.push_back(std::move(object));
            }
        }

        ~BlockDepths()
        {
            for (auto& object : objects) world.removeCollisionObject(object.get());
        }

        // The deepest the shape at the place goes into any block (0 when it
        // touches none).
        float Depth(btCollisionShape* shape, const btTransform& at)
        {
            btCollisionObject probe;
            probe.setCollisionShape(shape);
            probe.setWorldTransform(at);
            struct Deepest : btCollisionWorld::ContactResultCallback
            {
                float depth = 0;
                btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper*, int, int,
                                         const btCollisionObjectWrapper*, int, int) override
                {
                    depth = std::max(depth, -point.getDistance());
                    return 0;
                }
            } deepest;
            world.contactTest(&probe, deepest);
            return deepest.depth;
        }

    private:
        btDefaultCollisionConfiguration configuration;
        btCollisionDispatcher dispatcher;
        btDbvtBroadphase broadphase;
        btCollisionWorld world;
        std::vector<std::unique_ptr<btBoxShape>> shapes;
        std::vector<std::unique_ptr<btCollisionObject>> objects;
    };

    // What happened to one body, in any world, watched frame by frame:
    // energy (mass 1, gravity 20; rotation not counted) gained over its
    // start by more than 1, and velocity growing while it stands still (its
    // speed up by more than 1 within a quarter of a second, to more than 2,
    // while its centre moved less than 0.05).
    class BodyWatch
    {
    public:
        static float Energy(const btVector3& at, const btVector3& velocity)
        {
            return 0.5f * velocity.length2() + 20.0f * at.y();
        }

        void Start(const btVector3& at, const btVector3& velocity)
        {
            start = Energy(at, velocity);
            window = at;
            speed = velocity.length();
            elapsed = 0;
        }

        void Frame(const btVector3& at, const btVector3& velocity, int milliseconds, bool energy)
        {
            if (energy && Energy(at, velocity) > start + 1.0f) gained = true;
            elapsed += milliseconds;
            if (elapsed < 250) return;
            const float now = velocity.length();
            if ((at - window).length() < 0.05f && now > speed + 1.0f && now > 2.0f) frozen = true;
            window = at;
            speed = now;
            elapsed = 0;
        }

        bool gained = false;
        bool frozen = false;
        // Set by the table where the centre went where only a body through
        // a face gets, wherever it ends (a plate through a slab may slide on
        // past the slab's edge below it).
        bool through = false;

    private:
        float start = 0;
        btVector3 window;
        float speed = 0;
        int elapsed = 0;
    };
}
