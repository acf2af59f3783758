/*
 * Turns window sizes and captured scenes into the numbers OpenGL needs, without calling OpenGL
 * itself. The viewport and the mouse mapping both start from place_picture, so they agree when
 * given the same sizes and scaling. For a scene, AtlasPacker::place returns one place per texture,
 * and build_vertices looks these up by texture index, so both must get the same texture list.
 */
#include "present/gl_scene.h"

namespace qln {

GlViewport gl_viewport(int pw, int ph, Scaling scaling)
{
    const Placement p = place_picture(pw, ph, scaling);
    // In a window 150 high, a picture 100 high starting 20 from the top gets y = 150 - 20 - 100 =
    // 30.
    return {p.x, ph - p.y - p.h, p.w, p.h};
}

void map_to_game(float x, float y, int w, int h, Scaling scaling, float& game_x, float& game_y)
{
    const Placement p = place_picture(w, h, scaling);
    // With the picture at x 240 and 1440 wide, x 960 gives (960 - 240) * 640 / 1440 = 320.
    game_x = p.w > 0 ? (x - static_cast<float>(p.x)) * 640 / static_cast<float>(p.w) : 0;
    game_y = p.h > 0 ? (y - static_cast<float>(p.y)) * 480 / static_cast<float>(p.h) : 0;
}

bool AtlasPacker::round(const std::vector<dos::Scene3D::Texture>& textures, const Upload& upload,
                        std::vector<Place>& places)
{
    for (size_t i = 0; i < textures.size(); ++i) {
        const dos::Scene3D::Texture& t = textures[i];
        // A known hash skips the upload, so duplicates in one list share a place.
        if (const auto known = places_.find(t.hash); known != places_.end()) {
            places[i] = known->second;
            continue;
        }
        if (t.width > size_ || t.height > size_)
            return false;
        // At size 2048, a texture 64 wide at shelf_x_ 2000 would end at 2064, so it opens a new
        // shelf below the tallest texture of this one.
        if (shelf_x_ + t.width > size_) {
            shelf_y_ += shelf_height_;
            shelf_x_ = 0;
            shelf_height_ = 0;
        }
        if (shelf_y_ + t.height > size_)
            return false;
        places[i] = {shelf_x_, shelf_y_};
        shelf_x_ += t.width;
        shelf_height_ = std::max(shelf_height_, t.height);
        upload(t, places[i].first, places[i].second);
        places_[t.hash] = places[i];
    }
    return true;
}

std::vector<AtlasPacker::Place> AtlasPacker::place(const std::vector<dos::Scene3D::Texture>& textures,
                                                   const Upload& upload)
{
    std::vector<Place> places(textures.size(), {-1, -1});
    if (round(textures, upload, places))
        return places;
    // Forgetting the hashes makes the second round upload everything again, as new places may
    // overwrite old texels.
    places_.clear();
    shelf_x_ = shelf_y_ = shelf_height_ = 0;
    places.assign(textures.size(), {-1, -1});
    round(textures, upload, places); // what does not fit now stays unplaced
    return places;
}

void build_vertices(const dos::Scene3D::DrawList& scene, const std::vector<AtlasPacker::Place>& places,
                    const std::vector<PackRect>& pack, std::vector<GlVertex>& out)
{
    out.clear();
    for (const dos::Scene3D::Triangle& t : scene.triangles) {
        float rect[4] = {0, 0, 1, 1};
        PackRect replacement{0, 0, 0, 0};
        // Kind 7 needs no texture, so it keeps the dummy rect and is never skipped.
        if (t.kind != 7) {
            const int32_t i = t.texture;
            if (i < 0 || static_cast<size_t>(i) >= scene.textures.size() || static_cast<size_t>(i) >= places.size() ||
                places[static_cast<size_t>(i)].first < 0)
                continue;
            const auto& texture = scene.textures[static_cast<size_t>(i)];
            rect[0] = static_cast<float>(places[static_cast<size_t>(i)].first);
            rect[1] = static_cast<float>(places[static_cast<size_t>(i)].second);
            rect[2] = static_cast<float>(texture.width);
            rect[3] = static_cast<float>(texture.height);
            if (static_cast<size_t>(i) < pack.size())
                replacement = pack[static_cast<size_t>(i)];
        }
        for (const auto& c : t.corners)
            out.push_back({c.x, c.y, c.z, c.intensity, c.u, c.v, {rect[0], rect[1], rect[2], rect[3]}, t.alpha,
                           t.kind, t.colour, {replacement[0], replacement[1], replacement[2], replacement[3]}});
    }
}

} // namespace qln
