@OpenGL2.Vertex
#version 120
// The box of an occlusion test: positions only. Colour and depth writes are
// off while it draws; only the samples that pass count.

uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;

attribute vec3 vertex_position;

void main()
{
    mat4 m = entitymatrix;
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    gl_Position = projectioncameramatrix * (m * vec4(vertex_position, 1.0));
}

@OpenGL2.Fragment
#version 120

void main()
{
    gl_FragColor = vec4(1.0);
}
