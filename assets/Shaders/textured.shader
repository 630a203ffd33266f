@OpenGL2.Vertex
#version 120
// The first texture times the material's diffuse colour, the instance colour
// and the vertex colour. No lighting.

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

uniform sampler2D texture0;
uniform vec4 materialcolordiffuse;

varying vec4 color;
varying vec2 texcoords0;

void main()
{
    gl_FragColor = texture2D(texture0, texcoords0) * materialcolordiffuse * color;
}
