// Smooth motion between the game's 3D frames. Each polygon of the published
// frame is paired, once per frame, with the one it most likely was in the
// frame before: the same drawing window (as an offset into the back buffer,
// which the game may swap), kind, texture, colour, translucency and number
// of corners, and then the pair whose corners lie nearest, one by one.
// Between two frame ends the pairs are drawn part of the way, the polygons
// without a partner at the nearer frame.
#include "dos/scene3d/scene3d.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace qln::dos {

namespace {

using Frame = Scene3D::CapturedFrame;
using Polygon = Scene3D::Polygon;

// What a polygon and its partner share.
using Key = std::tuple<int64_t, int32_t, uint32_t, int32_t, int32_t, uint8_t, uint32_t, size_t>;

Key key(const Frame& frame, const Polygon& p)
{
    return {int64_t{p.viewport} - int64_t{frame.back_buffer}, p.kind, p.texture, p.texture_width, p.texture_height,
            p.colour, p.blend_b, p.vertices.size()};
}

// The mean distance between the corners of two polygons of one key.
double distance(const Polygon& a, const Polygon& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.vertices.size(); ++i)
        sum += std::hypot(a.vertices[i].x - b.vertices[i].x, a.vertices[i].y - b.vertices[i].y);
    return sum / static_cast<double>(a.vertices.size());
}

// Every pair of a group is weighed up to this many; a larger group is paired
// in drawing order.
constexpr size_t max_weighed_pairs = 65536;

int32_t mix(int32_t a, int32_t b, double w)
{
    return static_cast<int32_t>(std::lround(a + (static_cast<double>(b) - a) * w));
}

} // namespace

void Scene3D::match_frames()
{
    matched_ = publications_;
    partner_of_previous_.assign(previous_.polygons.size(), -1);
    partner_of_published_.assign(published_.polygons.size(), -1);

    std::map<Key, std::pair<std::vector<int32_t>, std::vector<int32_t>>> groups;
    for (size_t i = 0; i < previous_.polygons.size(); ++i)
        groups[key(previous_, previous_.polygons[i])].first.push_back(static_cast<int32_t>(i));
    for (size_t j = 0; j < published_.polygons.size(); ++j)
        if (const auto found = groups.find(key(published_, published_.polygons[j])); found != groups.end())
            found->second.second.push_back(static_cast<int32_t>(j));

    struct Pair {
        double cost;
        int32_t before, now;
    };
    std::vector<Pair> pairs;
    for (const auto& [k, group] : groups) {
        const auto& [before, now] = group;
        if (before.empty() || now.empty())
            continue;
        pairs.clear();
        if (before.size() * now.size() <= max_weighed_pairs) {
            for (const int32_t i : before)
                for (const int32_t j : now)
                    pairs.push_back({distance(previous_.polygons[size_t(i)], published_.polygons[size_t(j)]), i, j});
            std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
                return std::tie(a.cost, a.before, a.now) < std::tie(b.cost, b.before, b.now);
            });
        } else {
            for (size_t n = 0; n < std::min(before.size(), now.size()); ++n)
                pairs.push_back({distance(previous_.polygons[size_t(before[n])], published_.polygons[size_t(now[n])]),
                                 before[n], now[n]});
        }
        for (const Pair& p : pairs)
            if (p.cost <= max_match_distance && partner_of_previous_[size_t(p.before)] < 0 &&
                partner_of_published_[size_t(p.now)] < 0) {
                partner_of_previous_[size_t(p.before)] = p.now;
                partner_of_published_[size_t(p.now)] = p.before;
            }
    }

    // A polygon of the frame before, drawn over the published frame's
    // pictures, takes the snapshot of its window there.
    std::map<int64_t, int32_t> window_snapshot;
    for (const Polygon& p : published_.polygons)
        window_snapshot.emplace(int64_t{p.viewport} - int64_t{published_.back_buffer}, p.snapshot);
    snapshot_of_previous_.resize(previous_.polygons.size());
    const auto last = static_cast<int32_t>(published_.snapshots.size()) - 1;
    for (size_t i = 0; i < previous_.polygons.size(); ++i) {
        const Polygon& p = previous_.polygons[i];
        const auto found = window_snapshot.find(int64_t{p.viewport} - int64_t{previous_.back_buffer});
        snapshot_of_previous_[i] = found != window_snapshot.end() ? found->second : std::min(p.snapshot, last);
    }

    // Everything but the polygons is the published frame's.
    blended_.back_buffer = published_.back_buffer;
    blended_.screen = published_.screen;
    blended_.snapshots = published_.snapshots;
}

void Scene3D::blend(double weight)
{
    const bool early = weight < 0.5; // the unpaired polygons of the nearer frame, in its drawing order
    const Frame& order = early ? previous_ : published_;
    const std::vector<int32_t>& partners = early ? partner_of_previous_ : partner_of_published_;
    size_t n = 0;
    blended_.polygons.resize(order.polygons.size());
    for (size_t i = 0; i < order.polygons.size(); ++i) {
        const int32_t partner = partners[i];
        if (partner < 0) {
            Polygon& out = blended_.polygons[n++];
            out = order.polygons[i];
            if (early) { // moved into the published frame's back buffer and snapshots
                out.viewport = out.viewport - previous_.back_buffer + published_.back_buffer;
                out.snapshot = snapshot_of_previous_[i];
            }
            continue;
        }
        const Polygon& a = early ? order.polygons[i] : previous_.polygons[size_t(partner)];
        const Polygon& b = early ? published_.polygons[size_t(partner)] : order.polygons[i];
        Polygon& out = blended_.polygons[n++];
        out = b;
        for (size_t v = 0; v < out.vertices.size(); ++v) {
            const Vertex& from = a.vertices[v];
            Vertex& to = out.vertices[v];
            to.x = from.x + (to.x - from.x) * weight;
            to.y = from.y + (to.y - from.y) * weight;
            to.sx = mix(from.sx, to.sx, weight);
            to.sy = mix(from.sy, to.sy, weight);
            to.z = mix(from.z, to.z, weight);
            to.intensity = mix(from.intensity, to.intensity, weight);
            to.u = mix(from.u, to.u, weight);
            to.v = mix(from.v, to.v, weight);
        }
    }
    blended_.polygons.resize(n);
}

bool Scene3D::show_at(double now)
{
    double weight = 1;
    const double period = published_at_ - previous_at_;
    // A frame drawn again as it was moves nothing: a still scene costs nothing.
    if (smooth_ && moved_ && !previous_.polygons.empty() && !published_.polygons.empty() && period > 0 &&
        period <= max_idle_ms)
        weight = std::clamp((now - published_at_) / period, 0.0, 1.0);
    // A new frame that is the same as the one before changes nothing shown at its end.
    const bool changed = weight != shown_weight_ || (publications_ != shown_publication_ && (moved_ || weight < 1));
    shown_publication_ = publications_;
    shown_weight_ = weight;
    if (weight >= 1) { // the published frame itself
        blending_ = false;
        return changed;
    }
    if (matched_ != publications_)
        match_frames();
    if (changed || !blending_)
        blend(weight);
    blending_ = true;
    return changed;
}

} // namespace qln::dos
