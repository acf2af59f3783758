// Smooth motion between the game's 3D frames. Each polygon of the published
// frame is paired, once per frame, with the one it most likely was in the
// frame before: the same drawing window (as an offset into the back buffer,
// which the game may swap), kind, texture, colour, translucency and number
// of corners, and then the pair whose corners lie nearest, one by one.
// Candidates come from a grid of polygon centres: two polygons whose corners
// lie on average within max_match_distance have centres at most that far
// apart, so only the neighbouring cells hold them, in groups of any size.
// Between two frame ends the pairs are drawn part of the way, the polygons
// without a partner at the nearer frame.
#include "dos/scene3d/scene3d.h"

#include <algorithm>
#include <bit>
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

// A frame's polygons as the matching reads them: each one's corners, x and
// y in turn, side by side for all polygons, and its centre.
struct Corners {
    std::vector<double> xy;
    std::vector<size_t> first; // polygon n's corners start at xy[first[n]]
    struct Centre {
        double x = 0, y = 0;
        bool finite = false;
    };
    std::vector<Centre> centres;

    explicit Corners(const std::vector<Polygon>& polygons)
    {
        first.reserve(polygons.size());
        centres.reserve(polygons.size());
        for (const Polygon& p : polygons) {
            first.push_back(xy.size());
            Centre c;
            for (const Scene3D::Vertex& v : p.vertices) {
                xy.push_back(v.x);
                xy.push_back(v.y);
                c.x += v.x;
                c.y += v.y;
            }
            c.x /= static_cast<double>(std::max<size_t>(p.vertices.size(), 1));
            c.y /= static_cast<double>(std::max<size_t>(p.vertices.size(), 1));
            c.finite = std::isfinite(c.x) && std::isfinite(c.y) && std::fabs(c.x) < 1e9 && std::fabs(c.y) < 1e9;
            centres.push_back(c);
        }
    }
};

// The mean distance between the corners of two polygons of n corners each.
double distance(const double* a, const double* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < 2 * n; i += 2) {
        const double dx = a[i] - b[i], dy = a[i + 1] - b[i + 1];
        sum += std::sqrt(dx * dx + dy * dy);
    }
    return sum / static_cast<double>(n);
}

// A grid cell as one number: its column and row, each a whole max_match_distance wide.
int64_t cell(int64_t column, int64_t row) { return column * (int64_t{1} << 32) + row; }
int64_t cell_of(double v) { return static_cast<int64_t>(std::floor(v / Scene3D::max_match_distance)); }

// Ordered by cost, then by the two polygons: a cost is never negative,
// so its bits order as the number does.
struct Pair {
    uint64_t cost_bits;
    uint64_t polygons; // before << 32 | now
    double cost() const { return std::bit_cast<double>(cost_bits); }
    int32_t before() const { return static_cast<int32_t>(polygons >> 32); }
    int32_t now() const { return static_cast<int32_t>(polygons & 0xFFFFFFFF); }
    bool operator<(const Pair& o) const
    {
        return cost_bits != o.cost_bits ? cost_bits < o.cost_bits : polygons < o.polygons;
    }
};

// Pairs polygons by increasing cost, each at most once, as going through
// every candidate pair sorted would. A pair that is the cheapest left for
// both its polygons is the one the sorted walk takes for them, whatever
// else it takes: such pairs are taken first, a pass at a time, and only the
// few pairs left after some passes are sorted.
void pair_cheapest(std::vector<Pair>& pairs, std::vector<int32_t>& partner_before, std::vector<int32_t>& partner_now,
                   std::vector<int32_t>& best_before, std::vector<int32_t>& best_now)
{
    const auto take = [&](const Pair& p) {
        partner_before[size_t(p.before())] = p.now();
        partner_now[size_t(p.now())] = p.before();
    };
    for (int pass = 0; pass < 4 && !pairs.empty(); ++pass) {
        for (size_t k = 0; k < pairs.size(); ++k) {
            int32_t& b = best_before[size_t(pairs[k].before())];
            int32_t& n = best_now[size_t(pairs[k].now())];
            if (b < 0 || pairs[k] < pairs[size_t(b)])
                b = static_cast<int32_t>(k);
            if (n < 0 || pairs[k] < pairs[size_t(n)])
                n = static_cast<int32_t>(k);
        }
        bool took = false;
        for (size_t k = 0; k < pairs.size(); ++k)
            if (best_before[size_t(pairs[k].before())] == int32_t(k) && best_now[size_t(pairs[k].now())] == int32_t(k)) {
                take(pairs[k]);
                took = true;
            }
        for (const Pair& p : pairs)
            best_before[size_t(p.before())] = best_now[size_t(p.now())] = -1;
        std::erase_if(pairs, [&](const Pair& p) {
            return partner_before[size_t(p.before())] >= 0 || partner_now[size_t(p.now())] >= 0;
        });
        if (!took)
            break;
    }
    std::sort(pairs.begin(), pairs.end());
    for (const Pair& p : pairs)
        if (partner_before[size_t(p.before())] < 0 && partner_now[size_t(p.now())] < 0)
            take(p);
}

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

    std::vector<Pair> pairs;
    std::vector<int32_t> best_before(previous_.polygons.size(), -1), best_now(published_.polygons.size(), -1);
    // The published frame's polygons of a group by grid cell, each with its centre.
    struct Place {
        int64_t cell;
        double x, y;
        int32_t polygon;
    };
    std::vector<Place> grid;
    const Corners was(previous_.polygons), is(published_.polygons);
    constexpr double reach = max_match_distance * max_match_distance;
    for (const auto& [k, group] : groups) {
        const auto& [before, now] = group;
        if (before.empty() || now.empty())
            continue;
        const size_t n = std::get<7>(k); // corners of every polygon of the group
        grid.clear();
        for (const int32_t j : now)
            if (const Corners::Centre& c = is.centres[size_t(j)]; c.finite)
                grid.push_back({cell(cell_of(c.x), cell_of(c.y)), c.x, c.y, j});
        std::sort(grid.begin(), grid.end(), [](const Place& a, const Place& b) {
            return a.cell != b.cell ? a.cell < b.cell : a.polygon < b.polygon;
        });
        pairs.clear();
        for (const int32_t i : before) {
            const Corners::Centre& c = was.centres[size_t(i)];
            if (!c.finite || n == 0)
                continue;
            const double* a = &was.xy[was.first[size_t(i)]];
            const int64_t column = cell_of(c.x), row = cell_of(c.y);
            // The three cells of a neighbouring column lie together in the sorted grid.
            for (int64_t dx = -1; dx <= 1; ++dx) {
                const int64_t first = cell(column + dx, row - 1), last = cell(column + dx, row + 1);
                for (auto it = std::partition_point(grid.begin(), grid.end(), [first](const Place& p) { return p.cell < first; });
                     it != grid.end() && it->cell <= last; ++it) {
                    if ((it->x - c.x) * (it->x - c.x) + (it->y - c.y) * (it->y - c.y) > reach)
                        continue;
                    const size_t j = size_t(it->polygon);
                    const double cost = distance(a, &is.xy[is.first[j]], n);
                    if (cost <= max_match_distance)
                        pairs.push_back({std::bit_cast<uint64_t>(cost), uint64_t(uint32_t(i)) << 32 | uint32_t(j)});
                }
            }
        }
        pair_cheapest(pairs, partner_of_previous_, partner_of_published_, best_before, best_now);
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
