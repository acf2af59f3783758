#include "present/gl_scene.h"

namespace qln {

GlViewport gl_viewport(int pw, int ph)
{
    GlViewport v;
    if (ph * 4 < pw * 3) {
        v.h = ph;
        v.w = ph * 4 / 3;
    } else {
        v.w = pw;
        v.h = pw * 3 / 4;
    }
    v.x = (pw - v.w) / 2;
    v.y = ph - (ph - v.h) / 2 - v.h; // the top margin is the smaller half
    return v;
}

void map_to_game(float x, float y, int w, int h, float& game_x, float& game_y)
{
    int vw, vh;
    if (w * 3 > h * 4) {
        vw = h * 4 / 3;
        vh = h;
    } else {
        vw = w;
        vh = w * 3 / 4;
    }
    game_x = vw > 0 ? (x - static_cast<float>((w - vw) / 2)) * 640 / static_cast<float>(vw) : 0;
    game_y = vh > 0 ? (y - static_cast<float>((h - vh) / 2)) * 480 / static_cast<float>(vh) : 0;
}

bool AtlasPacker::round(const std::vector<dos::Scene3D::Texture>& textures, const Upload& upload,
                        std::vector<Place>& places)
{
    for (size_t i = 0; i < textures.size(); ++i) {
        const dos::Scene3D::Texture& t = textures[i];
        if (const auto known = places_.find(t.hash); known != places_.end()) {
            places[i] = known->second;
            continue;
        }
        if (t.width > size || t.height > size)
            return false;
        if (shelf_x_ + t.width > size) {
            shelf_y_ += shelf_height_;
            shelf_x_ = 0;
            shelf_height_ = 0;
        }
        if (shelf_y_ + t.height > size)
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
    places_.clear();
    shelf_x_ = shelf_y_ = shelf_height_ = 0;
    places.assign(textures.size(), {-1, -1});
    round(textures, upload, places); // what does not fit now stays unplaced
    return places;
}

void build_vertices(const dos::Scene3D::DrawList& scene, const std::vector<AtlasPacker::Place>& places,
                    std::vector<GlVertex>& out)
{
    out.clear();
    for (const dos::Scene3D::Triangle& t : scene.triangles) {
        float rect[4] = {0, 0, 1, 1};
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
        }
        for (const auto& c : t.corners)
            out.push_back({c.x, c.y, c.z, c.intensity, c.u, c.v, {rect[0], rect[1], rect[2], rect[3]}, t.alpha,
                           t.kind, t.colour});
    }
}

} // namespace qln
