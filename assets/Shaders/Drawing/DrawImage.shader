@OpenGL2.Vertex
#version 120
// Textured 2D drawing: the vertex carries only its corner number (0 to 3)
// in x. The corner is placed at "position" moved by "drawmatrix", in
// pixels, and projected onto the buffer. "offset" is left out: it moves
// points and lines onto pixel centres, while a textured quad on whole
// pixels lets every pixel sample the centre of its texel.

uniform mat4 projectionmatrix;
uniform mat4 drawmatrix;
uniform vec2 position[4];
uniform vec2 texcoords[4];

attribute vec3 vertex_position;

varying vec2 texcoords0;

void main()
{
    int corner = int(clamp(vertex_position.x + 0.5, 0.0, 3.0));
    gl_Position = projectionmatrix * (drawmatrix * vec4(position[corner], 0.0, 1.0));
    texcoords0 = texcoords[corner];
}

@OpenGL2.Fragment
#version 120
// A texture tinted by the drawing colour.

uniform sampler2D texture0;
uniform vec4 drawcolor;

varying vec2 texcoords0;

void main()
{
    gl_FragColor = texture2D(texture0, texcoords0) * drawcolor;
}
