#pragma once

#include <btBulletCollisionCommon.h>

namespace Quorvane
{
    // Bullet's adjustment of a contact between a convex body and a triangle
    // of a mesh near an edge the triangle shares with another
    // (btAdjustInternalEdgeContacts, both sides of the triangles, from the
    // mesh's edge information): a contact at a seam takes the surface's
    // normal instead of the edge's, so that bodies do not catch on seams.
    //
    // Bullet turns the normal as though the body lay where the two triangles
    // face, however it lies; at the foot of a wall (two triangles meeting in
    // a hollow) it can turn a wall's contact to point into the floor, and on
    // a slope a contact to point from the body into the triangle. The turned
    // normal is kept only where it pushes the body's centre away from the
    // triangle's plane, or along it, and not into the back of the triangle
    // across the edge; otherwise the contact stays as Bullet found it.
    //
    // triangle is the triangle's wrapper, whose collision object holds the
    // mesh (a btBvhTriangleMeshShape or a scaled view of one with its edge
    // information); convex the other body's; part and index name the
    // triangle in the mesh.
    void AdjustEdgeContact(btManifoldPoint& point, const btCollisionObjectWrapper* triangle,
                           const btCollisionObjectWrapper* convex, int part, int index);
}
