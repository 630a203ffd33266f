@OpenGL2.Vertex
#version 120
// The wireframe render level: every surface in one colour, the material's
// diffuse colour times the instance colour. The renderer draws polygons as
// lines at this level.

uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;

attribute vec3 vertex_position;

varying vec4 color;

void main()
{
    mat4 m = entitymatrix;
    vec4 instancecolor = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    gl_Position = projectioncameramatrix * (m * vec4(vertex_position, 1.0));
    color = instancecolor;
}

@OpenGL2.Fragment
#version 120

uniform vec4 materialcolordiffuse;

varying vec4 color;

void main()
{
    gl_FragColor = vec4((materialcolordiffuse * color).rgb, 1.0);
}
