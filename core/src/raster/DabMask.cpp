#include "raster/DabMask.h"

#include "raster/SoftShapes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace pm::raster {

int dabMaskPhaseSteps(double sigma) {
    if (!(sigma > 0))
        return 0;
    // The steepest slope of a blurred edge is 1 / (sqrt(2 pi) sigma) per pixel; half a
    // step along both axes then moves coverage by at most 72 / (steps * sigma) levels.
    double effective = std::sqrt(sigma * sigma + 1.0 / 12.0);
    double wanted = 128 / effective;
    constexpr int MaxSteps = 64;
    if (wanted > MaxSteps)
        return 0;
    return static_cast<int>(std::bit_ceil(static_cast<unsigned>(std::max(1.0, std::ceil(wanted)))));
}

DabMask softDiscDabMask(double radius, double sigma, int steps, int phaseX, int phaseY) {
    DabMask m;
    SoftDiscProfile profile(radius, sigma);
    double e = profile.extent();
    double px = static_cast<double>(phaseX) / steps, py = static_cast<double>(phaseY) / steps;
    // Only pixels whose centre lies inside the extent can be covered.
    int left = static_cast<int>(std::ceil(px - e - 0.5)),
        right = static_cast<int>(std::floor(px + e - 0.5)) + 1;
    int top = static_cast<int>(std::ceil(py - e - 0.5)),
        bottom = static_cast<int>(std::floor(py + e - 0.5)) + 1;
    if (right <= left || bottom <= top)
        return m;
    m.bounds = {left, top, right - left, bottom - top};
    // Padded for the blend's whole-vector reads at the ends of rows.
    m.coverage.assign(static_cast<std::size_t>(m.bounds.width) * static_cast<std::size_t>(m.bounds.height) +
                          DabMask::Padding,
                      0);
    m.rows.resize(static_cast<std::size_t>(m.bounds.height));
    std::vector<uint16_t> alphas(static_cast<std::size_t>(m.bounds.width));
    auto firstDx = static_cast<float>(left + 0.5 - px);
    for (int j = 0; j < m.bounds.height; ++j) {
        double dy = top + j + 0.5 - py;
        profile.rowAlphas(static_cast<float>(dy * dy), firstDx, m.bounds.width, 255.0f, alphas.data());
        uint8_t* out =
            m.coverage.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m.bounds.width);
        DabMask::Row& row = m.rows[static_cast<std::size_t>(j)];
        row.first = m.bounds.width;
        row.last = 0;
        for (int i = 0; i < m.bounds.width; ++i) {
            auto v = static_cast<uint8_t>(std::min<uint16_t>(alphas[static_cast<std::size_t>(i)], 255));
            out[i] = v;
            if (v) {
                row.first = std::min(row.first, i);
                row.last = i + 1;
            }
        }
        if (row.last <= row.first) {
            row = {};
            continue;
        }
        // The profile falls with distance, so full coverage forms one run around the centre.
        row.coreFirst = row.coreLast = row.first;
        for (int i = row.first; i < row.last; ++i)
            if (out[i] == 255) {
                if (row.coreLast == row.coreFirst)
                    row.coreFirst = i;
                row.coreLast = i + 1;
            }
        if (row.coreLast == row.first)
            row.coreFirst = row.coreLast = row.first;
    }
    return m;
}

std::size_t DabMaskCache::KeyHash::operator()(const Key& k) const {
    std::size_t h = std::hash<double>{}(k.radius);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<double>{}(k.sigma));
    mix(static_cast<std::size_t>(k.steps));
    mix(static_cast<std::size_t>(k.phaseX) * 131 + static_cast<std::size_t>(k.phaseY));
    return h;
}

const DabMask& DabMaskCache::softDisc(double radius, double sigma, int steps, int phaseX, int phaseY) {
    Key key{radius, sigma, steps, phaseX, phaseY};
    if (auto it = m_index.find(key); it != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return it->second->mask;
    }
    m_entries.push_front({key, softDiscDabMask(radius, sigma, steps, phaseX, phaseY)});
    m_index.emplace(key, m_entries.begin());
    m_bytes += m_entries.front().mask.bytes();
    // The newest mask stays even when it alone is over budget: it is about to be drawn.
    while (m_bytes > m_budget && m_entries.size() > 1) {
        Entry& old = m_entries.back();
        m_bytes -= old.mask.bytes();
        m_index.erase(old.key);
        m_entries.pop_back();
    }
    return m_entries.front().mask;
}

} // namespace pm::raster
