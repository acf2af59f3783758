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
out vec2 f_uv;
out float f_light;
out vec2 f_screen;
flat out vec4 f_rect;
flat out float f_alpha;
flat out ivec2 f_kind;
void main()
{
    gl_Position = vec4(pos.x / 320.0 - 1.0, 1.0 - pos.y / 240.0, depth * 2.0 - 1.0, 1.0);
    f_uv = uv;
    f_light = light;
    f_screen = pos;
    f_rect = rect;
    f_alpha = alpha;
    f_kind = kind;
}
)";

// The game's colour rules: texel or flat colour, shaded by the light except
// kind 11 (whose texel 0 is clear), then the palette; the 2D picture stays
// in front where the hidden mask says so.
constexpr const char* item_fragment = R"(#version 330 core
in vec2 f_uv;
in float f_light;
in vec2 f_screen;
flat in vec4 f_rect;
flat in float f_alpha;
flat in ivec2 f_kind;
uniform usampler2D atlas;
uniform usampler2D shade;
uniform sampler2D palette;
uniform usampler2D hidden;
out vec4 colour;
void main()
{
    ivec2 s = clamp(ivec2(floor(f_screen)), ivec2(0, 0), ivec2(639, 479));
    if (texelFetch(hidden, s, 0).r != 0u)
        discard;
    uint index;
    if (f_kind.x == 7) {
        index = uint(f_kind.y);
    } else {
        ivec2 t = clamp(ivec2(floor(f_uv)), ivec2(0, 0), ivec2(f_rect.zw) - 1);
        index = texelFetch(atlas, ivec2(f_rect.xy) + t, 0).r;
    }
    if (f_kind.x == 11) {
        if (index == 0u)
            discard;
    } else {
        int row = clamp(int(floor((f_light + 2048.0) / 4096.0)), 0, 32);
        index = texelFetch(shade, ivec2(int(index), row), 0).r;
    }
    colour = vec4(texelFetch(palette, ivec2(int(index), 0), 0).rgb, f_alpha);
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
