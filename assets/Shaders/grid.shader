@OpenGL2.Vertex
#version 120
// The camera's editing grid: line tiles placed by "entitymatrix" (whose
// fourth column carries the instance colour), coloured by the vertex colours
// of the tile times "Color" and the material colour. The clip vertex is the
// eye-space position, so the clip planes the camera gives with the view
// matrix as modelview bound the grid to the world's box.

uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;
uniform vec4 Color;

attribute vec3 vertex_position;
attribute vec4 vertex_color;

varying vec4 color;

void main()
{
    mat4 m = entitymatrix;
    vec4 instancecolor = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    vec4 world = m * vec4(vertex_position, 1.0);
    gl_ClipVertex = gl_ModelViewMatrix * world;
    gl_Position = projectioncameramatrix * world;
    // Vertex colours are stored inverted: no colour array reads as white.
    color = Color * instancecolor * vec4(1.0 - vertex_color.rgb, vertex_color.a);
}

@OpenGL2.Fragment
#version 120

uniform vec4 materialcolordiffuse;

varying vec4 color;

void main()
{
    gl_FragColor = materialcolordiffuse * color;
}
