@OpenGL2.Vertex
#version 120
// 2D drawing: the vertex carries only its corner number (0 to 3) in x. The
// corner is placed at "position" moved by "drawmatrix" and nudged by
// "offset", all in pixels, and projected onto the buffer.

uniform mat4 projectionmatrix;
uniform mat4 drawmatrix;
uniform vec2 offset;
uniform vec2 position[4];

attribute vec3 vertex_position;

void main()
{
    int corner = int(clamp(vertex_position.x + 0.5, 0.0, 3.0));
    vec4 placed = drawmatrix * vec4(position[corner], 0.0, 1.0);
    placed.xy += offset;
    // A line uses only the first two corners and runs between pixel
    // centres, where rasterisers break ties their own way. Pulled back a
    // quarter pixel along its direction it draws its first pixel and leaves
    // out its last everywhere.
    if (position[2] == vec2(0.0) && position[3] == vec2(0.0) && position[1] != position[0])
    {
        vec4 start = drawmatrix * vec4(position[0], 0.0, 1.0);
        vec4 end = drawmatrix * vec4(position[1], 0.0, 1.0);
        vec2 direction = end.xy - start.xy;
        if (dot(direction, direction) > 0.0) placed.xy -= 0.25 * normalize(direction);
    }
    gl_Position = projectionmatrix * placed;
}

@OpenGL2.Fragment
#version 120
// Points, lines and rectangles in the drawing colour.

uniform vec4 drawcolor;

void main()
{
    gl_FragColor = drawcolor;
}
