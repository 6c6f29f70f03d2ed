/*
 * Plans and applies a paint-bucket fill on an RGBA layer. plan records the seed colour and mode,
 * then reuses a per-pixel state buffer (0 untested, 1 filled, 2 queued edge pixel, Refused). It
 * runs scanFill to mark the region connected to the seed and, outside transparent mode, growEdges
 * to extend it into soft pixels along line art, then returns the changed box. apply paints the
 * state-1 pixels in that box, so it must follow plan on a bitmap of the same size.
 */
#include "tools/FloodFill.h"

#include "document/SketchCore.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pm::tools {

namespace {

constexpr int EdgePasses = 8;
constexpr uint8_t Refused = 3; // tested by the fill and refused; still open to edge growth

int maxChannel(const uint8_t* p) {
    return std::max({p[0], p[1], p[2]});
}
int minChannel(const uint8_t* p) {
    return std::min({p[0], p[1], p[2]});
}
int channelSum(const uint8_t* p) {
    return p[0] + p[1] + p[2];
}

// Brightness comparisons are made on the channel sum (3 x Y) to stay in integers.
bool isInk(const uint8_t* p) {
    // Ink is fairly opaque and either near black (channel sum at most 24) or strongly coloured.
    // For example, (200,30,30) has a spread of 170 and a minimum of 30, so it counts.
    return p[3] >= 180 && (channelSum(p) <= 24 || (maxChannel(p) - minChannel(p) > 60 && minChannel(p) < 45));
}
bool isNearWhite(const uint8_t* p) {
    return p[0] > 248 && p[1] > 248 && p[2] > 248;
}
bool isGreyish(const uint8_t* p) {
    return std::max({std::abs(p[0] - p[1]), std::abs(p[1] - p[2]), std::abs(p[0] - p[2])}) <= 12;
}

} // namespace

// Selection coverage of 128 or more counts as inside; without a selection the whole bitmap does.
bool FloodFill::inside(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_src.width() || y >= m_src.height())
        return false;
    if (!m_selection)
        return true;
    if (x >= m_selection->width || y >= m_selection->height)
        return false;
    return m_selection->coverage[static_cast<std::size_t>(y) * m_selection->width + x] >= 128;
}

// Transparent mode takes any pixel under alpha 230. A dark seed (sum at most 60) takes only pixels
// within 32 on every channel. Otherwise ink must also be within 32. Greys darker than the seed by
// 30 in sum are taken within 128, and mid greys (sum 25..165, alpha above 100) are taken at any
// distance. Other non-ink pixels that are not near black are taken within 128.
bool FloodFill::accepts(const uint8_t* p) const {
    if (m_transparent)
        return p[3] < 230;
    int d = std::max({std::abs(p[0] - m_r0), std::abs(p[1] - m_g0), std::abs(p[2] - m_b0)});
    if (m_sum0 <= 60)
        return d <= 32;
    bool ink = isInk(p);
    if (ink && d > 32)
        return false;
    if (d <= 32)
        return true;
    int sum = channelSum(p);
    if (isGreyish(p) &&
        ((sum > 24 && m_sum0 - sum >= 30 && d <= 128) || (sum > 24 && sum <= 165 && p[3] > 100)))
        return true;
    return !ink && sum > 24 && d <= 128;
}

std::optional<raster::IntRect> FloodFill::plan(raster::ConstBitmapView pixels, int x, int y, brush::Rgb color,
                                               bool isBackground, const SelectionMask* selection) {
    m_src = pixels;
    m_selection = selection;
    m_color = color;
    m_box = {};
    if (!inside(x, y))
        return std::nullopt;
    const uint8_t* seed = pixels.row(y) + x * 4;
    // A fairly opaque seed already within 31 of the fill colour on every channel would change
    // nothing visible, so no fill is planned.
    if (seed[3] > 200 && std::abs(seed[0] - color.r) < 32 && std::abs(seed[1] - color.g) < 32 &&
        std::abs(seed[2] - color.b) < 32)
        return std::nullopt;
    m_r0 = seed[0];
    m_g0 = seed[1];
    m_b0 = seed[2];
    m_sum0 = channelSum(seed);
    m_transparent = !isBackground && seed[3] < 128;

    std::size_t count = static_cast<std::size_t>(pixels.width()) * pixels.height();
    // The buffer is reallocated and zeroed when the bitmap's size or width changes. Otherwise only
    // the last fill's written box is zeroed, so a small fill on a large image costs its own area.
    if (m_filled.size() != count || m_filledWidth != pixels.width()) {
        m_filled.assign(count, 0);
        m_filledWidth = pixels.width();
    } else {
        // Only the last fill's box and its one-pixel ring were written.
        for (int row = m_written.y; row < m_written.bottom(); ++row)
            std::memset(&m_filled[static_cast<std::size_t>(row) * m_filledWidth + m_written.x], 0,
                        static_cast<std::size_t>(m_written.width));
    }
    m_written = {};
    scanFill(x, y);
    if (!m_transparent)
        growEdges();
    if (!m_box.empty())
        m_written = raster::IntRect{m_box.x - 1, m_box.y - 1, m_box.width + 2, m_box.height + 2}.intersected(
            {0, 0, pixels.width(), pixels.height()});
    else
        m_written = {x, y, 1, 1};
    return m_box.empty() ? std::nullopt : std::optional(m_box);
}

// Span filling: the same connected region a breadth-first walk over 4-neighbours finds,
// without a queue entry per pixel.
void FloodFill::scanFill(int x0, int y0) {
    const int w = m_src.width();
    int left = x0, top = y0, right = x0, bottom = y0;
    // Each pixel is tested once: a refusal is remembered, and pixels exactly like the
    // seed (most of a flat page) skip the colour rules.
    uint32_t seed;
    // The four seed bytes are compared whole, so only an exact RGBA match skips accepts.
    std::memcpy(&seed, m_src.row(y0) + x0 * 4, 4);
    auto open = [&](int x, int y) {
        uint8_t& state = m_filled[static_cast<std::size_t>(y) * w + x];
        if (state != 0)
            return false;
        const uint8_t* p = m_src.row(y) + x * 4;
        uint32_t value;
        std::memcpy(&value, p, 4);
        if (inside(x, y) && (value == seed || accepts(p)))
            return true;
        state = Refused;
        return false;
    };
    if (!open(x0, y0))
        return;
    m_stack.clear();
    m_stack.push_back(y0 * w + x0);
    while (!m_stack.empty()) {
        int index = m_stack.back();
        m_stack.pop_back();
        int y = index / w, x = index % w;
        if (m_filled[static_cast<std::size_t>(index)])
            continue;
        int l = x, r = x;
        // The run extends left and right while pixels stay open, then the whole run is marked
        // filled.
        while (l > 0 && open(l - 1, y))
            --l;
        while (r + 1 < w && open(r + 1, y))
            ++r;
        std::memset(&m_filled[static_cast<std::size_t>(y) * w + l], 1, static_cast<std::size_t>(r - l + 1));
        left = std::min(left, l);
        right = std::max(right, r);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        // In each neighbouring row only the first pixel of every open run is pushed; popping it
        // later scans the rest of that run.
        for (int ny : {y - 1, y + 1}) {
            if (ny < 0 || ny >= m_src.height())
                continue;
            bool inRun = false;
            for (int nx = l; nx <= r; ++nx) {
                bool o = open(nx, ny);
                if (o && !inRun)
                    m_stack.push_back(ny * w + nx);
                inRun = o;
            }
        }
    }
    m_box = {left, top, right - left + 1, bottom - top + 1};
}

void FloodFill::growEdges() {
    if (m_box.empty())
        return;
    const int w = m_src.width(), h = m_src.height();
    auto filledAt = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && m_filled[static_cast<std::size_t>(y) * w + x] == 1;
    };
    auto qualifies = [&](int x, int y) {
        const uint8_t* p = m_src.row(y) + x * 4;
        if (isInk(p))
            return false;
        // A non-ink pixel that is not near white always qualifies. A near-white one qualifies only
        // if it touches the fill on one side and ink or a non-white pixel on another, which takes
        // white slivers between fill and line but not open white areas.
        if (!isNearWhite(p))
            return true;
        bool filledSide = false, openSide = false;
        constexpr int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
            int nx = x + dx[k], ny = y + dy[k];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                continue;
            if (filledAt(nx, ny)) {
                filledSide = true;
            } else {
                const uint8_t* q = m_src.row(ny) + nx * 4;
                if (isInk(q) || !isNearWhite(q))
                    openSide = true;
            }
        }
        return filledSide && openSide;
    };
    auto consider = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        uint8_t& state = m_filled[static_cast<std::size_t>(y) * w + x];
        if ((state != 0 && state != Refused) || !inside(x, y) || !qualifies(x, y))
            return;
        // State 2 marks a queued pixel, so it is queued only once per pass.
        state = 2;
        m_next.push_back(y * w + x);
    };

    // The first frontier is every filled pixel; later ones are only the pixels the last
    // pass added, since nothing else changed around the rest.
    m_next.clear();
    // The first frontier is every unfilled pixel in the box and its ring that touches a filled
    // pixel, diagonals included.
    raster::IntRect scan{m_box.x - 1, m_box.y - 1, m_box.width + 2, m_box.height + 2};
    scan = scan.intersected({0, 0, w, h});
    for (int y = scan.y; y < scan.bottom(); ++y) {
        const uint8_t* mid = &m_filled[static_cast<std::size_t>(y) * w];
        const uint8_t* up = y > 0 ? mid - w : nullptr;
        const uint8_t* down = y + 1 < h ? mid + w : nullptr;
        for (int x = scan.x; x < scan.right(); ++x) {
            if (mid[x] == 1 || mid[x] == 2)
                continue;
            int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1);
            bool touches = mid[x0] == 1 || mid[x1] == 1;
            for (int k = x0; k <= x1 && !touches; ++k)
                touches = (up && up[k] == 1) || (down && down[k] == 1);
            if (touches)
                consider(x, y);
        }
    }
    // Each pass commits its frontier to state 1 and widens m_box. It then gathers those pixels'
    // eight neighbours for the next pass, except on the last pass, which only commits.
    for (int pass = 0; pass < EdgePasses && !m_next.empty(); ++pass) {
        m_frontier.swap(m_next);
        m_next.clear();
        int left = m_box.x, top = m_box.y, right = m_box.right() - 1, bottom = m_box.bottom() - 1;
        for (int index : m_frontier) {
            m_filled[static_cast<std::size_t>(index)] = 1;
            int x = index % w, y = index / w;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        m_box = {left, top, right - left + 1, bottom - top + 1};
        if (pass + 1 == EdgePasses)
            break;
        for (int index : m_frontier) {
            int x = index % w, y = index / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    consider(x + dx, y + dy);
        }
    }
    // Queued pixels that no pass committed go back to Refused, so no state 2 reaches apply or the
    // next plan's clearing.
    for (int index : m_next)
        m_filled[static_cast<std::size_t>(index)] = Refused;
    m_next.clear();
}

// Writes the opaque fill colour only where the state is 1. Indexing uses the planned bitmap's
// width, so pixels must have that width.
void FloodFill::apply(raster::BitmapView pixels) const {
    const int w = m_src.width();
    for (int y = m_box.y; y < m_box.bottom(); ++y) {
        uint8_t* row = pixels.row(y);
        const uint8_t* filled = &m_filled[static_cast<std::size_t>(y) * w];
        for (int x = m_box.x; x < m_box.right(); ++x)
            if (filled[x] == 1) {
                uint8_t* p = row + x * 4;
                p[0] = static_cast<uint8_t>(m_color.r);
                p[1] = static_cast<uint8_t>(m_color.g);
                p[2] = static_cast<uint8_t>(m_color.b);
                p[3] = 255;
            }
    }
}

} // namespace pm::tools
