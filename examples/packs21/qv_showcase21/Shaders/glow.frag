#version 120
// Background glow: brighter rings that travel outwards from the centre and a slow colour
// wave across the screen. The level script sets `time` (frames), `pulse` (0 to 1, the beat)
// and `resolution` (the drawing size in pixels).
uniform float time;
uniform float pulse;
uniform vec2 resolution;

const float PI = 3.14159265;
vec3 tint = vec3(0.35, 0.75, 1.0);

void main()
{
    vec2 uv = gl_FragCoord.xy / resolution - vec2(0.5);
    float dist = length(uv);
    float rings = 0.6 + 0.4 * cos(dist * PI * 8.0 - time * 0.08);
    float wave = 0.5 + 0.5 * sin(time * 0.02 + uv.x * PI);
    vec3 colour = gl_Color.rgb * rings + tint * wave * (0.1 + 0.3 * pulse);
    gl_FragColor = vec4(colour, gl_Color.a);
}
