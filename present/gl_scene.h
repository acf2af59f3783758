// The parts of OpenGL presentation that are plain arithmetic: the 4:3
// viewport, the mouse mapping, the texture atlas's packing and the
// vertices of a captured scene.
#pragma once

#include "dos/scene3d/scene3d.h"
#include "present/scaling.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace qln {

struct GlViewport {
    int x, y, w, h; // y from the bottom, as OpenGL counts
};
// The picture's place in a window of pw x ph pixels (place_picture), as OpenGL counts.
GlViewport gl_viewport(int pw, int ph, Scaling scaling = Scaling::sharp);
// A window position (window coordinates, window w x h) in the game's 640 x 480 space, not clamped.
void map_to_game(float x, float y, int w, int h, Scaling scaling, float& game_x, float& game_y);

// One triangle corner as the item shader takes it: 68 bytes.
struct GlVertex {
    float x, y;       // the game's screen position
    float depth;      // 0 to 1, larger is nearer
    float light;      // shade level x 4096
    float u, v;       // texel column and row
    float rect[4];    // the texture's place in the atlas: x, y, w, h
    float alpha;
    int32_t kind, colour;
    float pack[4];    // its replacement's place in the pack atlas; w 0 for none
};
static_assert(sizeof(GlVertex) == 68);

// Shelf packing into a square atlas; a texture keeps its place while its
// hash is known. upload(texture, x, y) puts its texels there; texture is
// the list's own entry.
class AtlasPacker {
public:
    explicit AtlasPacker(int size = 2048) : size_(size) {}
    int size() const { return size_; }
    using Place = std::pair<int, int>; // (-1, -1): not placed
    using Upload = std::function<void(const dos::Scene3D::Texture&, int x, int y)>;

    // The places of the scene's textures: a round over all of them, and when
    // one does not fit, the atlas emptied and a second round.
    std::vector<Place> place(const std::vector<dos::Scene3D::Texture>& textures, const Upload& upload);

private:
    bool round(const std::vector<dos::Scene3D::Texture>& textures, const Upload& upload, std::vector<Place>& places);

    int size_;
    std::map<uint64_t, Place> places_;
    int shelf_x_ = 0, shelf_y_ = 0, shelf_height_ = 0;
};

// A texture's replacement in the pack atlas: x, y, w, h; w 0 for none.
using PackRect = std::array<float, 4>;

// Three corners per triangle, in order; triangles whose texture has no place
// are left out. pack: each texture's replacement, or empty for none at all.
void build_vertices(const dos::Scene3D::DrawList& scene, const std::vector<AtlasPacker::Place>& places,
                    const std::vector<PackRect>& pack, std::vector<GlVertex>& out);

} // namespace qln
