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
// The first half of the blur pre-pass: the scene reduced to half size and
// blurred along "orientation" (across, (1, 0)). Nine taps one destination
// pixel ("buffersize") apart, weighted like a Gaussian of two pixels.

uniform sampler2D texture0;
uniform vec2 buffersize;
uniform vec2 orientation;

varying vec2 texcoords0;

void main()
{
    vec2 step = orientation / max(buffersize, vec2(1.0));
    vec4 sum = texture2D(texture0, texcoords0) * 0.204;
    sum += (texture2D(texture0, texcoords0 + step) + texture2D(texture0, texcoords0 - step)) * 0.180;
    sum += (texture2D(texture0, texcoords0 + 2.0 * step) + texture2D(texture0, texcoords0 - 2.0 * step)) * 0.124;
    sum += (texture2D(texture0, texcoords0 + 3.0 * step) + texture2D(texture0, texcoords0 - 3.0 * step)) * 0.066;
    sum += (texture2D(texture0, texcoords0 + 4.0 * step) + texture2D(texture0, texcoords0 - 4.0 * step)) * 0.028;
    gl_FragColor = sum;
}
