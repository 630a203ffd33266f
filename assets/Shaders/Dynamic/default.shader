@OpenGL2.Vertex
#version 120
// The lit scene shader: the first texture times the material's diffuse
// colour, the instance colour and the vertex colour, lit by the ambient light
// and up to four lights. Lights arrive in camera space: directional lights
// first (position w 0, direction along the light's z axis), then point and
// spot lights (position w 1, cone cosines (outer, inner) as set by the light).

uniform mat4 projectioncameramatrix;
uniform mat4 entitymatrix;
uniform mat4 camerainversematrix;

attribute vec3 vertex_position;
attribute vec3 vertex_normal;
attribute vec2 vertex_texcoords0;
attribute vec4 vertex_color;

varying vec4 color;
varying vec2 texcoords0;
varying vec3 eyeposition;
varying vec3 eyenormal;

void main()
{
    mat4 m = entitymatrix;
    vec4 instancecolor = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);
    m[0][3] = 0.0;
    m[1][3] = 0.0;
    m[2][3] = 0.0;
    m[3][3] = 1.0;
    vec4 world = m * vec4(vertex_position, 1.0);
    gl_Position = projectioncameramatrix * world;
    eyeposition = (camerainversematrix * world).xyz;
    eyenormal = mat3(camerainversematrix) * (mat3(m) * vertex_normal);
    color = instancecolor * vec4(1.0 - vertex_color.rgb, vertex_color.a);
    texcoords0 = vertex_texcoords0;
}

@OpenGL2.Fragment
#version 120

uniform sampler2D texture0;
uniform vec4 materialcolordiffuse;
uniform vec4 materialcolorspecular;
uniform vec4 ambientlight;
uniform float lightrange[4];
uniform vec2 lightingconeanglescos[4];
uniform vec3 lightdirection[4];
uniform vec4 lightposition[4];
uniform vec4 lightcolor[4];
uniform vec4 lightspecular[4];

varying vec4 color;
varying vec2 texcoords0;
varying vec3 eyeposition;
varying vec3 eyenormal;

void main()
{
    vec4 albedo = texture2D(texture0, texcoords0) * materialcolordiffuse * color;
    vec3 normal = normalize(eyenormal);
    vec3 toeye = normalize(-eyeposition);
    vec3 diffuse = ambientlight.rgb;
    vec3 specular = vec3(0.0);
    for (int n = 0; n < 4; ++n)
    {
        vec3 tolight;
        float attenuation = 1.0;
        if (lightposition[n].w == 0.0)
        {
            // Directional: shines along its z axis.
            tolight = -normalize(lightdirection[n] + vec3(0.0, 0.0, 1e-12));
        }
        else
        {
            vec3 offset = lightposition[n].xyz - eyeposition;
            float distance = length(offset);
            tolight = offset / max(distance, 1e-6);
            attenuation = clamp(1.0 - distance / max(lightrange[n], 1e-6), 0.0, 1.0);
            // Spot cone: full inside the inner cosine, none outside the outer.
            float outer = lightingconeanglescos[n].x;
            float inner = lightingconeanglescos[n].y;
            if (outer < 1.0)
            {
                float along = dot(-tolight, normalize(lightdirection[n] + vec3(0.0, 0.0, 1e-12)));
                attenuation *= clamp((along - outer) / max(inner - outer, 1e-4), 0.0, 1.0);
            }
        }
        float lambert = max(dot(normal, tolight), 0.0);
        diffuse += lightcolor[n].rgb * lambert * attenuation;
        if (lambert > 0.0)
        {
            vec3 halfway = normalize(tolight + toeye);
            specular += lightspecular[n].rgb * pow(max(dot(normal, halfway), 0.0), 32.0) * attenuation;
        }
    }
    gl_FragColor = vec4(albedo.rgb * diffuse + specular * materialcolorspecular.rgb, albedo.a);
}
