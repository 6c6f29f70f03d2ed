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

void softDiscDabMask(DabMask& m, double radius, double sigma, int steps, int phaseX, int phaseY) {
    SoftDiscProfile profile(radius, sigma);
    double e = profile.extent();
    double px = static_cast<double>(phaseX) / steps, py = static_cast<double>(phaseY) / steps;
    // Only pixels whose centre lies inside the extent can be covered.
    int left = static_cast<int>(std::ceil(px - e - 0.5)),
        right = static_cast<int>(std::floor(px + e - 0.5)) + 1;
    int top = static_cast<int>(std::ceil(py - e - 0.5)),
        bottom = static_cast<int>(std::floor(py + e - 0.5)) + 1;
    if (right <= left || bottom <= top) {
        m.bounds = {};
        m.coverage.assign(DabMask::Padding, 0);
        m.rows.clear();
        return;
    }
    m.bounds = {left, top, right - left, bottom - top};
    auto width = static_cast<std::size_t>(m.bounds.width);
    // Padded for the blend's whole-vector reads at the ends of rows. Reusing the vectors
    // keeps a mask drawn once from costing fresh pages.
    m.coverage.resize(width * static_cast<std::size_t>(m.bounds.height) + DabMask::Padding);
    std::fill(m.coverage.end() - DabMask::Padding, m.coverage.end(), uint8_t{0});
    m.rows.resize(static_cast<std::size_t>(m.bounds.height));
    constexpr int Chunk = 256;
    uint16_t alphas[Chunk];
    for (int j = 0; j < m.bounds.height; ++j) {
        double dy = top + j + 0.5 - py;
        auto dy2 = static_cast<float>(dy * dy);
        uint8_t* out = m.coverage.data() + static_cast<std::size_t>(j) * width;
        for (int from = 0; from < m.bounds.width; from += Chunk) {
            int n = std::min(Chunk, m.bounds.width - from);
            profile.rowAlphas(dy2, static_cast<float>(left + from + 0.5 - px), n, 255.0f, alphas);
            for (int i = 0; i < n; ++i)
                out[from + i] = static_cast<uint8_t>(std::min<uint16_t>(alphas[i], 255));
        }
        // Coverage falls with distance: what is covered, and what fully, are single runs.
        DabMask::Row& row = m.rows[static_cast<std::size_t>(j)];
        int first = 0, last = m.bounds.width;
        while (first < last && !out[first])
            ++first;
        while (last > first && !out[last - 1])
            --last;
        int coreFirst = first, coreLast = last;
        while (coreFirst < coreLast && out[coreFirst] != 255)
            ++coreFirst;
        while (coreLast > coreFirst && out[coreLast - 1] != 255)
            --coreLast;
        if (coreFirst == coreLast)
            coreFirst = coreLast = first;
        row = {first, last, coreFirst, coreLast};
    }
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
    if (const DabMask* kept = keptSoftDisc(radius, sigma, steps, phaseX, phaseY))
        return *kept;
    softDiscDabMask(m_scratch, radius, sigma, steps, phaseX, phaseY);
    return m_scratch;
}

const DabMask* DabMaskCache::keptSoftDisc(double radius, double sigma, int steps, int phaseX, int phaseY) {
    Key key{radius, sigma, steps, phaseX, phaseY};
    if (auto it = m_index.find(key); it != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return &it->second->mask;
    }
    // A size and phase seen once may never come back (a pen's pressure moves the size from
    // dab to dab): it is kept only when it is asked for again.
    if (m_seen.insert(key).second) {
        if (m_seen.size() > SeenLimit) {
            m_seen.clear();
            m_seen.insert(key);
        }
        return nullptr;
    }
    m_seen.erase(key);
    m_entries.push_front({key, {}});
    softDiscDabMask(m_entries.front().mask, radius, sigma, steps, phaseX, phaseY);
    m_index.emplace(key, m_entries.begin());
    m_bytes += m_entries.front().mask.bytes();
    // The newest mask stays even when it alone is over budget: it is about to be drawn.
    while (m_bytes > m_budget && m_entries.size() > 1) {
        Entry& old = m_entries.back();
        m_bytes -= old.mask.bytes();
        m_index.erase(old.key);
        m_entries.pop_back();
    }
    return &m_entries.front().mask;
}

} // namespace pm::raster
