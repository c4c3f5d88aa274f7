#version 330 compatibility
// Scan lines that scroll over whatever the stage draws. `time` is in frames and `strength`
// (0 to 1) sets how dark the lines get; both are set by the level script.
uniform float time;
uniform float strength;

layout(location = 0) out vec4 fragColor;

void main()
{
    float line = mod(gl_FragCoord.y + time * 0.5, 4.0);
    float shade = line < 2.0 ? 1.0 - strength : 1.0;
    fragColor = vec4(gl_Color.rgb * shade, gl_Color.a);
}
