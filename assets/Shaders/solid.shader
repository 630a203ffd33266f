@OpenGL2.Vertex
#version 120
// One flat colour: the material's diffuse colour times the instance colour
// and the vertex colour. No textures, no lighting.

uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;

attribute vec3 vertex_position;
attribute vec4 vertex_color;

varying vec4 color;

void main()
{
    // The instance colour rides in the fourth component of each column.
    mat4 m = entitymatrix;
    vec4 instancecolor = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    gl_Position = projectioncameramatrix * (m * vec4(vertex_position, 1.0));
    // Vertex colours are stored inverted: no colour array reads as white.
    color = instancecolor * vec4(1.0 - vertex_color.rgb, vertex_color.a);
}

@OpenGL2.Fragment
#version 120

uniform vec4 materialcolordiffuse;

varying vec4 color;

void main()
{
    gl_FragColor = materialcolordiffuse * color;
}
