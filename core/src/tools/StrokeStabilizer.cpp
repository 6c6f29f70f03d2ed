/*
 * Smooths pointer input by a pull-string. push moves the tip only by how far the pointer has
 * pulled past the pull distance, and returns evenly spaced points along that move. finish returns
 * the points that close the remaining gap to the last pointer sample. With the amount at 0 or no
 * tip yet, points pass straight through, so reset should seed the tip at the stroke's start.
 */
#include "tools/StrokeStabilizer.h"

#include <algorithm>
#include <cmath>

namespace pm::tools {

void StrokeStabilizer::setAmount(double amount) {
    // NaN or infinite amounts turn the stabiliser off instead of being clamped.
    m_amount = std::isfinite(amount) ? std::clamp(amount, 0.0, 100.0) : 0;
}

double StrokeStabilizer::pullDistance() const {
    // The 1.35 power keeps low amounts gentle: 50 gives 0.5^1.35 × 96 ≈ 37.7 px.
    return m_amount <= 0 ? 0 : std::pow(m_amount / 100, 1.35) * 96;
}

void StrokeStabilizer::reset(const StrokePoint& p) {
    m_tip = p;
    m_lastInput = p;
}

std::vector<StrokePoint> StrokeStabilizer::push(const StrokePoint& p) {
    m_lastInput = p;
    if (m_amount <= 0 || !m_tip) {
        m_tip = p;
        return {p};
    }
    double length = std::hypot(p.x - m_tip->x, p.y - m_tip->y);
    double d = pullDistance();
    if (length <= d)
        return {};
    // The tip moves just far enough to end d behind the pointer. With d 10 and length 25, a is
    // 0.6, so the tip moves 15.
    double a = 1 - d / length;
    StrokePoint from = *m_tip;
    StrokePoint to{from.x + (p.x - from.x) * a, from.y + (p.y - from.y) * a,
                   from.pressure + (p.pressure - from.pressure) * a, p.time};
    m_tip = to;
    return resamplePoints(from, to);
}

std::vector<StrokePoint> StrokeStabilizer::finish() {
    if (m_amount <= 0 || !m_tip || !m_lastInput)
        return {};
    auto tail = resamplePoints(*m_tip, *m_lastInput);
    m_tip = m_lastInput;
    return tail;
}

void StrokeStabilizer::clear() {
    m_tip.reset();
    m_lastInput.reset();
}

std::vector<StrokePoint> resamplePoints(const StrokePoint& a, const StrokePoint& b) {
    double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length < 0.5)
        return {};
    // One point per 2 px, rounded up: a 5 px move gives 3 points at t = 1/3, 2/3 and 1, all
    // stamped with b's time.
    int n = std::max(1, static_cast<int>(std::ceil(length / 2)));
    std::vector<StrokePoint> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        double t = static_cast<double>(i) / n;
        out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t,
                       a.pressure + (b.pressure - a.pressure) * t, b.time});
    }
    return out;
}

} // namespace pm::tools
