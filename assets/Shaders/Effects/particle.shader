@OpenGL2.Vertex
#version 120
// Particle quads: the emitter writes them in world space, so the entity
// matrix only carries the instance colour in its fourth column. Vertex
// colours are stored with red, green and blue inverted.

uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;

attribute vec3 vertex_position;
attribute vec2 vertex_texcoords0;
attribute vec4 vertex_color;

varying vec4 color;
varying vec2 texcoords0;

void main()
{
    mat4 m = entitymatrix;
    vec4 instancecolor = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    gl_Position = projectioncameramatrix * (m * vec4(vertex_position, 1.0));
    color = instancecolor * vec4(1.0 - vertex_color.rgb, vertex_color.a);
    texcoords0 = vertex_texcoords0;
}

@OpenGL2.Fragment
#version 120
// A soft round spot drawn from the texture coordinates, brightest in the
// middle of the quad and fading to nothing at its rim.

uniform vec4 materialcolordiffuse;

varying vec4 color;
varying vec2 texcoords0;

void main()
{
    vec2 offset = texcoords0 * 2.0 - 1.0;
    float falloff = clamp(1.0 - dot(offset, offset), 0.0, 1.0);
    gl_FragColor = color * materialcolordiffuse * vec4(1.0, 1.0, 1.0, falloff);
}
