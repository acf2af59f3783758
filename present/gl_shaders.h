// The two shader programs of the OpenGL presenter: the frame stretched over
// the 4:3 viewport, and the captured scene's triangles with the game's
// colour rules.
#pragma once

namespace qln::gl_shaders {

constexpr const char* screen_vertex = R"(#version 330 core
layout(location = 0) in vec2 pos;
out vec2 uv;
void main()
{
    uv = vec2(pos.x, 1.0 - pos.y); // the frame's first row at the top
    gl_Position = vec4(pos * 2.0 - 1.0, 0.0, 1.0);
}
)";

// prescale: output pixels per frame pixel for sharp scaling (with the
// texture's linear filter), 1 for plain sampling. Sharp: each frame pixel
// samples its own centre but for the last half output pixel on each side,
// so only a seam one output pixel wide blends two neighbours.
constexpr const char* screen_fragment = R"(#version 330 core
in vec2 uv;
uniform sampler2D screen;
uniform vec2 texels;
uniform vec2 prescale;
out vec4 colour;
void main()
{
    vec2 texel = uv * texels;
    vec2 centre = fract(texel) - 0.5;
    vec2 inside = 0.5 - 0.5 / prescale;
    vec2 f = (centre - clamp(centre, -inside, inside)) * prescale + 0.5;
    colour = vec4(texture(screen, (floor(texel) + f) / texels).rgb, 1.0);
}
)";

// (x, y) in the game's 640 x 480 screen; depth 0 to 1, larger is nearer.
constexpr const char* item_vertex = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in float depth;
layout(location = 2) in float light;
layout(location = 3) in vec2 uv;
layout(location = 4) in vec4 rect;
layout(location = 5) in float alpha;
layout(location = 6) in ivec2 kind;
layout(location = 7) in vec4 pack;
out vec2 f_uv;
out float f_light;
out vec2 f_screen;
flat out vec4 f_rect;
flat out float f_alpha;
flat out ivec2 f_kind;
flat out vec4 f_pack;
void main()
{
    gl_Position = vec4(pos.x / 320.0 - 1.0, 1.0 - pos.y / 240.0, depth * 2.0 - 1.0, 1.0);
    f_uv = uv;
    f_light = light;
    f_screen = pos;
    f_rect = rect;
    f_alpha = alpha;
    f_kind = kind;
    f_pack = pack;
}
)";

// The game's colour rules: texel or flat colour, shaded by the light except
// kind 11 (whose texel 0 is clear), then the palette; the 2D picture stays
// in front where the hidden mask says so. A texture pack's picture (f_pack:
// its place in the pack atlas, width 0 for none) stands in for the texels,
// lit by the shade level's brightness. Linear filtering mixes the colours
// those rules give, weighted by opacity, so clear texels never bleed.
constexpr const char* item_fragment = R"(#version 330 core
in vec2 f_uv;
in float f_light;
in vec2 f_screen;
flat in vec4 f_rect;
flat in float f_alpha;
flat in ivec2 f_kind;
flat in vec4 f_pack;
uniform usampler2D atlas;
uniform usampler2D shade;
uniform sampler2D palette;
uniform usampler2D hidden;
uniform sampler2D pack;
uniform bool linear;
uniform vec3 light[33];
out vec4 colour;

vec4 game_texel(ivec2 t, int row)
{
    t = clamp(t, ivec2(0, 0), ivec2(f_rect.zw) - 1);
    uint index = texelFetch(atlas, ivec2(f_rect.xy) + t, 0).r;
    if (f_kind.x == 11) {
        if (index == 0u)
            return vec4(0.0);
    } else {
        index = texelFetch(shade, ivec2(int(index), row), 0).r;
    }
    return vec4(texelFetch(palette, ivec2(int(index), 0), 0).rgb, 1.0);
}

vec4 texel(ivec2 t, int row)
{
    if (f_pack.z > 0.0)
        return texelFetch(pack, ivec2(f_pack.xy) + clamp(t, ivec2(0, 0), ivec2(f_pack.zw) - 1), 0);
    return game_texel(t, row);
}

vec4 bilinear(vec2 p, int row)
{
    vec2 s = p - 0.5;
    ivec2 t = ivec2(floor(s));
    vec2 f = s - floor(s);
    vec4 a = texel(t, row), b = texel(t + ivec2(1, 0), row);
    vec4 c = texel(t + ivec2(0, 1), row), d = texel(t + ivec2(1, 1), row);
    vec4 sum = vec4(a.rgb * a.a, a.a) * (1.0 - f.x) * (1.0 - f.y) + vec4(b.rgb * b.a, b.a) * f.x * (1.0 - f.y) +
               vec4(c.rgb * c.a, c.a) * (1.0 - f.x) * f.y + vec4(d.rgb * d.a, d.a) * f.x * f.y;
    return sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0);
}

void main()
{
    ivec2 s = clamp(ivec2(floor(f_screen)), ivec2(0, 0), ivec2(639, 479));
    if (texelFetch(hidden, s, 0).r != 0u)
        discard;
    int row = clamp(int(floor((f_light + 2048.0) / 4096.0)), 0, 32);
    vec4 c;
    if (f_kind.x == 7) {
        uint index = texelFetch(shade, ivec2(f_kind.y, row), 0).r;
        c = vec4(texelFetch(palette, ivec2(int(index), 0), 0).rgb, 1.0);
    } else {
        vec2 p = f_pack.z > 0.0 ? f_uv / f_rect.zw * f_pack.zw : f_uv;
        c = linear ? bilinear(p, row) : texel(ivec2(floor(p)), row);
        if (c.a < 0.5)
            discard;
        if (f_pack.z > 0.0 && f_kind.x != 11)
            c.rgb = min(c.rgb * light[row], vec3(1.0));
    }
    colour = vec4(c.rgb, f_alpha);
}
)";

// The menu over the picture: Dear ImGui's triangles in window pixels, each
// vertex colour times its image.
constexpr const char* menu_vertex = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
uniform vec2 display;
out vec2 image_uv;
out vec4 tint;
void main()
{
    image_uv = uv;
    tint = colour;
    gl_Position = vec4(position.x / display.x * 2.0 - 1.0, 1.0 - position.y / display.y * 2.0, 0.0, 1.0);
}
)";

constexpr const char* menu_fragment = R"(#version 330 core
in vec2 image_uv;
in vec4 tint;
uniform sampler2D image;
out vec4 colour;
void main()
{
    colour = tint * texture(image, image_uv);
}
)";

} // namespace qln::gl_shaders
