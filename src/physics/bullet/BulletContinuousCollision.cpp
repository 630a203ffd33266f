#include "physics/bullet/BulletContinuousCollision.h"

#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        // The nearest of the planes that bound the shape in many directions
        // (the integer directions up to 2 along each axis): no nearer than
        // the shape's true inner radius, and close to it.
        btScalar SampledInnerRadius(const btConvexShape& shape)
        {
            btScalar inner = BT_LARGE_FLOAT;
            for (int x = -2; x <= 2; ++x)
                for (int y = -2; y <= 2; ++y)
                    for (int z = -2; z <= 2; ++z)
                    {
                        if (x == 0 && y == 0 && z == 0) continue;
                        const btVector3 direction = btVector3(btScalar(x), btScalar(y), btScalar(z)).normalized();
                        inner = std::min(inner, shape.localGetSupportingVertex(direction).dot(direction));
                    }
            return std::max(btScalar(0), inner);
        }
    }

    btScalar InnerRadius(const btCollisionShape& shape)
    {
        switch (shape.getShapeType())
        {
        case BOX_SHAPE_PROXYTYPE:
        {
            const btVector3 half = static_cast<const btBoxShape&>(shape).getHalfExtentsWithMargin();
            return half[half.minAxis()];
        }
        case SPHERE_SHAPE_PROXYTYPE:
            return static_cast<const btSphereShape&>(shape).getRadius();
        case CYLINDER_SHAPE_PROXYTYPE:
        {
            const auto& cylinder = static_cast<const btCylinderShape&>(shape);
            const btVector3 half = cylinder.getHalfExtentsWithMargin();
            return std::min(cylinder.getRadius(), half[cylinder.getUpAxis()]);
        }
        case CONE_SHAPE_PROXYTYPE:
        {
            // The origin is halfway up the axis: the slanted side is nearer
            // than the base.
            const auto& cone = static_cast<const btConeShape&>(shape);
            const btScalar r = cone.getRadius(), h = cone.getHeight();
            return r * h / 2 / std::sqrt(r * r + h * h) + cone.getMargin();
        }
        case CONVEX_HULL_SHAPE_PROXYTYPE:
        {
            const auto& hull = static_cast<const btConvexHullShape&>(shape);
            if (const btConvexPolyhedron* polyhedron = hull.getConvexPolyhedron())
            {
                btScalar inner = BT_LARGE_FLOAT;
                for (int f = 0; f < polyhedron->m_faces.size(); ++f)
                    inner = std::min(inner, -polyhedron->m_faces[f].m_plane[3]);
                if (polyhedron->m_faces.size() > 0) return std::max(btScalar(0), inner + hull.getMargin());
            }
            return SampledInnerRadius(hull);
        }
        default:
            return shape.isConvex() ? SampledInnerRadius(static_cast<const btConvexShape&>(shape)) : 0;
        }
    }

    void SetContinuousCollision(btRigidBody& body, bool swept)
    {
        const btScalar inner = InnerRadius(*body.getCollisionShape());
        if (inner <= 0)
        {
            body.setCcdMotionThreshold(0);
            return;
        }
        // The sphere is the largest inside the body: where it stops, the
        // body touches and has gone into nothing. A body moving less than
        // that a step cannot end a step with its centre past a surface it
        // started in front of; swept collision sweeps from a quarter of it.
        body.setCcdMotionThreshold(swept ? inner * btScalar(0.25) : inner);
        body.setCcdSweptSphereRadius(inner);
    }
}
