@OpenGL2.Vertex
#version 120
// Receivers of a projected shadow: level geometry copied under a shadow
// caster. projectedshadowmappingmatrix takes a world point into the shadow
// box, x and y from -0.5 to 0.5 across the caster's picture and z from 0 to
// 1 along the shadow direction.

uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;
uniform mat4 projectedshadowmappingmatrix;

attribute vec3 vertex_position;

varying vec3 shadowcoords;

void main()
{
    mat4 m = entitymatrix;
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    vec4 world = m * vec4(vertex_position, 1.0);
    gl_Position = projectioncameramatrix * world;
    shadowcoords = (projectedshadowmappingmatrix * world).xyz;
}

@OpenGL2.Fragment
#version 120
// The caster's picture covers the buffer where its alpha is above 0; the
// receivers are drawn multiplied onto the scene, so white leaves it as it
// is and the covered parts darken it.

uniform sampler2D texture0;

varying vec3 shadowcoords;

void main()
{
    // The picture was rendered into an unflipped buffer: camera y runs
    // down its rows.
    vec2 uv = vec2(0.5 + shadowcoords.x, 0.5 - shadowcoords.y);
    float inside = step(0.0, uv.x) * step(uv.x, 1.0) * step(0.0, uv.y) * step(uv.y, 1.0) *
                   step(0.0, shadowcoords.z) * step(shadowcoords.z, 1.0);
    float coverage = texture2D(texture0, uv).a * inside;
    gl_FragColor = vec4(vec3(1.0 - 0.65 * coverage), 1.0);
}
