@OpenGL2.Vertex
#version 120
// A post-effect pass draws one rectangle over its destination as 2D
// drawing does: the vertex carries only its corner number (0 to 3) in x,
// placed at "position" moved by "drawmatrix" and projected onto the
// buffer; "texcoords" spans the source image.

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
// An example colour effect: the image so far with its colours inverted
// (alpha kept).

uniform sampler2D texture0;

varying vec2 texcoords0;

void main()
{
    vec4 colour = texture2D(texture0, texcoords0);
    gl_FragColor = vec4(vec3(1.0) - colour.rgb, colour.a);
}
