#include "raster/SoftShapes.h"

#include "raster/DabMask.h"
#include "raster/Rasterizer.h"
#include "raster/RowKernels.h"
#include "raster/SourceOver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pm::raster {

namespace {

// Exponentially scaled modified Bessel function of order 0: exp(-x) I0(x), x >= 0.
double besselI0Scaled(double x) {
    if (x <= 3.75) {
        double t = x / 3.75;
        t *= t;
        double i0 =
            1 + t * (3.5156229 +
                     t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
        return i0 * std::exp(-x);
    }
    double t = 3.75 / x;
    double p =
        0.39894228 +
        t * (0.01328592 +
             t * (0.00225319 +
                  t * (-0.00157565 +
                       t * (0.00916281 +
                            t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return p / std::sqrt(x);
}

// Coverage at distance t of a disc of radius a blurred by a unit Gaussian: the mass of a
// unit Gaussian centred at distance t that falls inside the disc, integrated over rings.
double blurredDisc(double a, double t) {
    double lo = std::max(0.0, t - 7.0), hi = std::min(a, t + 7.0);
    if (hi <= lo)
        return 0;
    int n = std::max(2, static_cast<int>(std::ceil((hi - lo) * 16)));
    n += n & 1;
    double h = (hi - lo) / n;
    auto f = [t](double rho) { return rho * std::exp(-(t - rho) * (t - rho) / 2) * besselI0Scaled(t * rho); };
    double s = f(lo) + f(hi);
    for (int i = 1; i < n; ++i)
        s += f(lo + i * h) * (i & 1 ? 4 : 2);
    return std::clamp(s * h / 3, 0.0, 1.0);
}

constexpr double TableMaxA = 16;
constexpr int RowsPerUnit = 4;
constexpr int ColsPerUnit = 16;
constexpr double TableMaxT = 22;
constexpr int TableRows = static_cast<int>(TableMaxA) * RowsPerUnit + 1;
constexpr int TableCols = static_cast<int>(TableMaxT) * ColsPerUnit + 1;

const std::vector<float>& discTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(static_cast<std::size_t>(TableRows) * TableCols);
        for (int i = 0; i < TableRows; ++i)
            for (int j = 0; j < TableCols; ++j)
                t[static_cast<std::size_t>(i) * TableCols + j] = static_cast<float>(
                    blurredDisc(static_cast<double>(i) / RowsPerUnit, static_cast<double>(j) / ColsPerUnit));
        return t;
    }();
    return table;
}

// One disc-to-blur ratio of the table, ready to interpolate along the distance: a dab's
// profile reads hundreds of points of the same row, so the row is found once.
class DiscTableRow {
  public:
    explicit DiscTableRow(double a) {
        const std::vector<float>& tab = discTable();
        double fa = std::clamp(a, 0.0, TableMaxA) * RowsPerUnit;
        int ia = std::min(static_cast<int>(fa), TableRows - 2);
        m_wa = fa - ia;
        m_row = tab.data() + static_cast<std::size_t>(ia) * TableCols;
    }

    float at(double t) const {
        double ft = std::clamp(t, 0.0, TableMaxT) * ColsPerUnit;
        int it = std::min(static_cast<int>(ft), TableCols - 2);
        double wt = ft - it;
        const float* r0 = m_row + it;
        const float* r1 = r0 + TableCols;
        double v0 = r0[0] + (r0[1] - r0[0]) * wt;
        double v1 = r1[0] + (r1[1] - r1[0]) * wt;
        return static_cast<float>(v0 + (v1 - v0) * m_wa);
    }

  private:
    const float* m_row;
    double m_wa;
};

const std::vector<float>& cdfTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(8 * 2 * 128 + 2);
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<float>(0.5 *
                                      std::erfc(-(static_cast<double>(i) / 128 - 8) / std::numbers::sqrt2));
        return t;
    }();
    return table;
}

// Pixel-area sampling of a Gaussian-blurred edge behaves like one more blur of variance 1/12.
double effectiveSigma(double sigma) {
    return std::sqrt(sigma * sigma + 1.0 / 12.0);
}

bool isHard(double radius, double sigma) {
    return !(sigma > 0) || !(radius > 0);
}

// Area of a unit pixel on the inner side of a straight edge whose unit normal is (nx, ny),
// `s` being the signed distance from the pixel centre to the edge (positive inside).
inline double edgeCoverage(double s, double nx, double ny) {
    double a = std::max(std::abs(nx), std::abs(ny));
    double b = std::min(std::abs(nx), std::abs(ny));
    double half = (a + b) / 2;
    if (s >= half)
        return 1;
    if (s <= -half)
        return 0;
    if (b < 1e-6)
        return std::clamp(0.5 + s, 0.0, 1.0);
    double flat = (a - b) / 2;
    if (std::abs(s) <= flat)
        return 0.5 + s / a;
    double u = half - std::abs(s);
    double corner = u * u / (2 * a * b);
    return s > 0 ? 1 - corner : corner;
}

// Hard disc edge: the pixel's area under the tangent at the nearest rim point.
inline float hardDiscCoverage(double radius, double dx, double dy) {
    double d = std::sqrt(dx * dx + dy * dy);
    if (d < 1e-9)
        return static_cast<float>(std::clamp(radius + 0.5, 0.0, 1.0));
    double inv = 1 / d;
    return static_cast<float>(edgeCoverage(radius - d, dx * inv, dy * inv));
}

} // namespace

float normalCdf(double x) {
    if (!(x > -8))
        return 0;
    if (x >= 8)
        return 1;
    const std::vector<float>& t = cdfTable();
    double f = (x + 8) * 128;
    int i = static_cast<int>(f);
    double w = f - i;
    return static_cast<float>(t[static_cast<std::size_t>(i)] +
                              (t[static_cast<std::size_t>(i) + 1] - t[static_cast<std::size_t>(i)]) * w);
}

SoftDiscProfile::SoftDiscProfile(double radius, double sigma)
    : m_radius(std::max(0.0, radius)), m_sigma(sigma) {
    if (isHard(m_radius, sigma)) {
        m_sigma = 0;
        m_extent = m_radius + 0.75;
        m_solid = std::max(0.0, m_radius - 0.75);
        return;
    }
    m_sigma = effectiveSigma(sigma);
    double a = m_radius / m_sigma;
    m_extent = m_radius + 3.1 * m_sigma;
    m_solid = std::max(0.0, m_radius - 3.1 * m_sigma);
    // Beyond the table a blurred disc edge is a blurred straight edge: the normal CDF.
    if (a <= TableMaxA) {
        m_tabulated = true;
        int n = std::clamp(static_cast<int>(std::ceil(m_extent * 4)), 16, Samples);
        m_scale = n / m_extent;
        DiscTableRow row(a);
        for (int i = 0; i <= n; ++i)
            m_table[i] = row.at((i / m_scale) / m_sigma);
        m_table[n + 1] = 0;
    }
    // Sampled so that one step of squared distance near the rim is about sigma / 8.
    double extent2 = m_extent * m_extent;
    m_squaredCount = std::clamp(
        static_cast<int>(std::ceil(8 * extent2 / (2 * std::max(1.0, m_radius) * m_sigma))), 32, Samples);
    m_squaredScale = static_cast<float>(m_squaredCount / extent2);
    for (int i = 0; i <= m_squaredCount; ++i)
        m_squared[i] = atSoft(std::sqrt(i / static_cast<double>(m_squaredScale)));
    m_squared[m_squaredCount] = 0;
    m_squared[m_squaredCount + 1] = 0;
    // A small disc under a wide blur never reaches full coverage near its rim.
    while (m_solid > 0 && at(m_solid) < 0.998f)
        m_solid = std::max(0.0, m_solid - m_sigma / 2);
}

float SoftDiscProfile::at(double d) const {
    if (m_sigma <= 0)
        return static_cast<float>(std::clamp(m_radius + 0.5 - d, 0.0, 1.0));
    return atSoft(d);
}

float SoftDiscProfile::at(double dx, double dy) const {
    if (m_sigma > 0)
        return atSoft(std::sqrt(dx * dx + dy * dy));
    return hardDiscCoverage(m_radius, dx, dy);
}

float SoftDiscProfile::atSoft(double d) const {
    if (d >= m_extent)
        return 0;
    if (!m_tabulated)
        return normalCdf((m_radius - d) / m_sigma);
    double f = d * m_scale;
    int i = static_cast<int>(f);
    double w = f - i;
    return static_cast<float>(m_table[i] + (m_table[i + 1] - m_table[i]) * w);
}

namespace {

// The vector versions below repeat this loop's float operations in the same order (no
// fused multiply-add), so every build yields the same alphas.
void rowAlphasScalar(const float* table, float scale, float last, float dy2, float firstDx, int from,
                     int count, float a255, uint16_t* out) {
    for (int i = from; i < count; ++i) {
        float dx = firstDx + static_cast<float>(i);
        float f = std::min((dx * dx + dy2) * scale, last);
        int k = static_cast<int>(f);
        float w = f - static_cast<float>(k);
        float cov = table[k] + (table[k + 1] - table[k]) * w;
        out[i] = static_cast<uint16_t>(cov * a255 + 0.5f);
    }
}

// A hard edge, as hardDiscCoverage, in float and with the normal left unnormalised
// (scaled by the distance d) so a row needs one root and no branches. `ay` is |dy|.
inline float hardCoverage(float radius, float ay, float dy2, float dx) {
    float d = std::sqrt(dx * dx + dy2);
    float big = std::max(std::fabs(dx), ay), small = std::min(std::fabs(dx), ay);
    float s = radius - d;
    float sd = s * d, asd = std::fabs(s) * d;
    float halfD = (big + small) * 0.5f, flatD = (big - small) * 0.5f;
    if (d < 1e-9f)
        return std::clamp(radius + 0.5f, 0.0f, 1.0f);
    if (sd >= halfD)
        return 1;
    if (sd <= -halfD)
        return 0;
    if (small < 1e-6f * d)
        return std::clamp(0.5f + s, 0.0f, 1.0f);
    // One division serves both cases: 1 / big = small / (big * small).
    float q = 1.0f / (big * small);
    if (asd <= flatD)
        return 0.5f + (sd * small) * q;
    float u = halfD - asd;
    float corner = ((u * u) * q) * 0.5f;
    return s > 0 ? 1 - corner : corner;
}

void hardRowAlphasScalar(float radius, float dy2, float firstDx, int from, int count, float a255,
                         uint16_t* out) {
    float ay = std::sqrt(dy2);
    for (int i = from; i < count; ++i)
        out[i] = static_cast<uint16_t>(hardCoverage(radius, ay, dy2, firstDx + static_cast<float>(i)) * a255 +
                                       0.5f);
}

#if defined(__x86_64__)

// Eight alphas at `out + i`, of which only those before `count` are kept.
inline void storeAlphas(uint16_t* out, int i, int count, __m128i packed) {
    if (i + 8 <= count) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
        return;
    }
    uint16_t tail[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tail), packed);
    std::memcpy(out + i, tail, static_cast<std::size_t>(count - i) * sizeof(uint16_t));
}

__attribute__((target("avx2"))) void hardRowAlphasAvx2(float radius, float dy2, float firstDx, int count,
                                                       float a255, uint16_t* out) {
    const __m256 vr = _mm256_set1_ps(radius), vdy2 = _mm256_set1_ps(dy2), ay = _mm256_set1_ps(std::sqrt(dy2));
    const __m256 vfirst = _mm256_set1_ps(firstDx), va255 = _mm256_set1_ps(a255), half = _mm256_set1_ps(0.5f);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1), sign = _mm256_set1_ps(-0.0f);
    const __m256 centre = _mm256_set1_ps(std::clamp(radius + 0.5f, 0.0f, 1.0f));
    const __m256i lane = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int i = 0; i < count; i += 8) {
        __m256 dx = _mm256_add_ps(vfirst, _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), lane)));
        __m256 d = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), vdy2));
        __m256 ax = _mm256_andnot_ps(sign, dx);
        __m256 big = _mm256_max_ps(ax, ay), small = _mm256_min_ps(ax, ay);
        __m256 s = _mm256_sub_ps(vr, d);
        __m256 sd = _mm256_mul_ps(s, d), asd = _mm256_mul_ps(_mm256_andnot_ps(sign, s), d);
        __m256 halfD = _mm256_mul_ps(_mm256_add_ps(big, small), half);
        __m256 flatD = _mm256_mul_ps(_mm256_sub_ps(big, small), half);
        __m256 u = _mm256_sub_ps(halfD, asd);
        __m256 q = _mm256_div_ps(one, _mm256_mul_ps(big, small));
        __m256 corner = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(u, u), q), half);
        // The scalar code's cases, lowest priority first, each overriding the ones before.
        __m256 cov = _mm256_blendv_ps(corner, _mm256_sub_ps(one, corner), _mm256_cmp_ps(s, zero, _CMP_GT_OQ));
        cov = _mm256_blendv_ps(cov, _mm256_add_ps(half, _mm256_mul_ps(_mm256_mul_ps(sd, small), q)),
                               _mm256_cmp_ps(asd, flatD, _CMP_LE_OQ));
        cov = _mm256_blendv_ps(cov, _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(half, s), zero), one),
                               _mm256_cmp_ps(small, _mm256_mul_ps(_mm256_set1_ps(1e-6f), d), _CMP_LT_OQ));
        cov = _mm256_blendv_ps(cov, zero, _mm256_cmp_ps(sd, _mm256_sub_ps(zero, halfD), _CMP_LE_OQ));
        cov = _mm256_blendv_ps(cov, one, _mm256_cmp_ps(sd, halfD, _CMP_GE_OQ));
        cov = _mm256_blendv_ps(cov, centre, _mm256_cmp_ps(d, _mm256_set1_ps(1e-9f), _CMP_LT_OQ));
        __m256i a = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(cov, va255), half));
        __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        storeAlphas(out, i, count, packed);
    }
}

void rowAlphasSse2(const float* table, float scale, float last, float dy2, float firstDx, int count,
                   float a255, uint16_t* out) {
    const __m128 vscale = _mm_set1_ps(scale), vlast = _mm_set1_ps(last), vdy2 = _mm_set1_ps(dy2);
    const __m128 vfirst = _mm_set1_ps(firstDx), va255 = _mm_set1_ps(a255), vhalf = _mm_set1_ps(0.5f);
    const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 dx = _mm_add_ps(vfirst, _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i), lane)));
        __m128 f = _mm_min_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(dx, dx), vdy2), vscale), vlast);
        __m128i k = _mm_cvttps_epi32(f);
        __m128 w = _mm_sub_ps(f, _mm_cvtepi32_ps(k));
        alignas(16) int idx[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), k);
        __m128 t0 = _mm_set_ps(table[idx[3]], table[idx[2]], table[idx[1]], table[idx[0]]);
        __m128 t1 = _mm_set_ps(table[idx[3] + 1], table[idx[2] + 1], table[idx[1] + 1], table[idx[0] + 1]);
        __m128 cov = _mm_add_ps(t0, _mm_mul_ps(_mm_sub_ps(t1, t0), w));
        __m128i a = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(cov, va255), vhalf));
        // Alphas are at most 255: the signed pack cannot saturate.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, a));
    }
    rowAlphasScalar(table, scale, last, dy2, firstDx, i, count, a255, out);
}

__attribute__((target("avx2"))) void rowAlphasAvx2(const float* table, float scale, float last, float dy2,
                                                   float firstDx, int count, float a255, uint16_t* out) {
    const __m256 vscale = _mm256_set1_ps(scale), vlast = _mm256_set1_ps(last), vdy2 = _mm256_set1_ps(dy2);
    const __m256 vfirst = _mm256_set1_ps(firstDx), va255 = _mm256_set1_ps(a255), vhalf = _mm256_set1_ps(0.5f);
    const __m256i lane = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int i = 0;
    // The last vector runs past the row: its extra lanes clamp to the table's end and are
    // dropped, which is cheaper than finishing a short row one pixel at a time.
    for (; i < count; i += 8) {
        __m256 dx = _mm256_add_ps(vfirst, _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), lane)));
        __m256 f = _mm256_min_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), vdy2), vscale), vlast);
        __m256i k = _mm256_cvttps_epi32(f);
        __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(k));
        __m256 t0 = _mm256_i32gather_ps(table, k, 4);
        __m256 t1 = _mm256_i32gather_ps(table + 1, k, 4);
        __m256 cov = _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(t1, t0), w));
        __m256i a = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(cov, va255), vhalf));
        __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        storeAlphas(out, i, count, packed);
    }
}

bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

} // namespace

void SoftDiscProfile::rowAlphas(float dy2, float firstDx, int count, float a255, uint16_t* out) const {
    if (!soft()) {
        auto radius = static_cast<float>(m_radius);
#if defined(__x86_64__)
        if (!portableRows() && hasAvx2()) {
            hardRowAlphasAvx2(radius, dy2, firstDx, count, a255, out);
            return;
        }
#endif
        hardRowAlphasScalar(radius, dy2, firstDx, 0, count, a255, out);
        return;
    }
    const auto last = static_cast<float>(m_squaredCount);
#if defined(__x86_64__)
    if (portableRows())
        rowAlphasScalar(m_squared, m_squaredScale, last, dy2, firstDx, 0, count, a255, out);
    else if (hasAvx2())
        rowAlphasAvx2(m_squared, m_squaredScale, last, dy2, firstDx, count, a255, out);
    else
        rowAlphasSse2(m_squared, m_squaredScale, last, dy2, firstDx, count, a255, out);
#else
    rowAlphasScalar(m_squared, m_squaredScale, last, dy2, firstDx, 0, count, a255, out);
#endif
}

namespace {

// Small hard discs are mostly edge, where a tangent line overestimates the area: their
// coverage comes from the general path.
constexpr double SmallHardRadius = 2.0;
bool useGeneralDisc(double radius, double sigma) {
    return isHard(radius, sigma) && radius < SmallHardRadius;
}

Mask generalDiscMask(PointF c, double radius, IntRect clip) {
    Path p;
    p.addCircle(c.x, c.y, radius);
    return rasterizePath(p, FillRule::NonZero, clip);
}

bool finite(PointF p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

struct Capsule {
    PointF a, b;
    double radius;
    double sigma; // effective, 0 when hard
    double ux{1}, uy{0}, length{0};
    SoftDiscProfile cap;

    Capsule(PointF a0, PointF b0, double r, double s)
        : a(a0), b(b0), radius(std::max(0.0, r)), sigma(0), cap(r, s) {
        length = std::hypot(b.x - a.x, b.y - a.y);
        if (length > 1e-9) {
            ux = (b.x - a.x) / length;
            uy = (b.y - a.y) / length;
        }
        if (!isHard(radius, s))
            sigma = effectiveSigma(s);
    }

    double extent() const { return cap.extent(); }

    float at(double px, double py) const {
        double dx = px - a.x, dy = py - a.y;
        double s = dx * ux + dy * uy;
        double q = -dx * uy + dy * ux;
        if (sigma <= 0) {
            double t = std::clamp(s, 0.0, length);
            double ex = px - (a.x + ux * t), ey = py - (a.y + uy * t);
            // A pixel's edge coverage is all or nothing farther than 0.75 px from the rim
            // (the square's half-diagonal is 0.71), so the root is taken only near it.
            double d2 = ex * ex + ey * ey;
            if (radius > 0.75 && d2 <= (radius - 0.75) * (radius - 0.75))
                return 1;
            if (d2 >= (radius + 0.75) * (radius + 0.75))
                return 0;
            double d = std::sqrt(d2);
            if (d < 1e-9)
                return 1;
            return static_cast<float>(edgeCoverage(radius - d, ex / d, ey / d));
        }
        // Body: a blurred rectangle is separable. Caps: each half-disc is its blurred disc
        // weighted by how much of the blur lies on its side of the cut (exact on the cut).
        double across = normalCdf((radius - q) / sigma) - normalCdf((-radius - q) / sigma);
        double along = normalCdf((length - s) / sigma) - normalCdf(-s / sigma);
        double v = across * along;
        v += cap.at(std::sqrt(dx * dx + dy * dy)) * normalCdf(-s / sigma);
        v += cap.at(std::sqrt((px - b.x) * (px - b.x) + (py - b.y) * (py - b.y))) *
             normalCdf((s - length) / sigma);
        return static_cast<float>(std::min(1.0, v));
    }
};

IntRect boxAround(double l, double t, double r, double b) {
    constexpr double Limit = 1 << 28;
    return IntRect::enclosing(std::clamp(l, -Limit, Limit), std::clamp(t, -Limit, Limit),
                              std::clamp(r, -Limit, Limit), std::clamp(b, -Limit, Limit));
}

} // namespace

Mask softDiscMask(PointF centre, double radius, double sigma, IntRect clip) {
    if (!finite(centre) || !(radius > 0))
        return {};
    if (useGeneralDisc(radius, sigma))
        return generalDiscMask(centre, radius, clip);
    SoftDiscProfile profile(radius, sigma);
    double e = profile.extent();
    IntRect box = boxAround(centre.x - e, centre.y - e, centre.x + e, centre.y + e).intersected(clip);
    Mask m(box);
    for (int y = box.y; y < box.bottom(); ++y) {
        float* row = m.row(y);
        double dy = y + 0.5 - centre.y;
        for (int x = box.x; x < box.right(); ++x)
            row[x - box.x] = profile.at(x + 0.5 - centre.x, dy);
    }
    return m;
}

Mask softCapsuleMask(PointF a, PointF b, double radius, double sigma, IntRect clip) {
    if (!finite(a) || !finite(b) || !(radius > 0))
        return {};
    Capsule cap(a, b, radius, sigma);
    double e = cap.extent();
    IntRect box = boxAround(std::min(a.x, b.x) - e, std::min(a.y, b.y) - e, std::max(a.x, b.x) + e,
                            std::max(a.y, b.y) + e)
                      .intersected(clip);
    Mask m(box);
    for (int y = box.y; y < box.bottom(); ++y) {
        float* row = m.row(y);
        for (int x = box.x; x < box.right(); ++x)
            row[x - box.x] = cap.at(x + 0.5, y + 0.5);
    }
    return m;
}

Mask softRectMask(const Affine& placement, double x0, double y0, double x1, double y1, double sigma,
                  IntRect clip) {
    if (!placement.invertible() || !(x1 > x0) || !(y1 > y0))
        return {};
    double s = effectiveSigma(std::max(0.0, sigma));
    double pad = 3.1 * s;
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (PointF c : {PointF{x0 - pad, y0 - pad}, PointF{x1 + pad, y0 - pad}, PointF{x0 - pad, y1 + pad},
                     PointF{x1 + pad, y1 + pad}}) {
        PointF m = placement.map(c);
        l = std::min(l, m.x);
        t = std::min(t, m.y);
        r = std::max(r, m.x);
        b = std::max(b, m.y);
    }
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b))
        return {};
    IntRect box = boxAround(l, t, r, b).intersected(clip);
    Mask m(box);
    Affine inv = placement.inverted();
    for (int y = box.y; y < box.bottom(); ++y) {
        float* row = m.row(y);
        for (int x = box.x; x < box.right(); ++x) {
            PointF u = inv.map({x + 0.5, y + 0.5});
            double across = normalCdf((x1 - u.x) / s) - normalCdf((x0 - u.x) / s);
            double down = normalCdf((y1 - u.y) / s) - normalCdf((y0 - u.y) / s);
            row[x - box.x] = static_cast<float>(std::max(0.0, across * down));
        }
    }
    return m;
}

// How a row's alphas come from coverage: `gain` x coverage, rounded, then scaled by a
// mask's alpha (mulDiv255) when `alpha` is below 255; `solidAlpha` where coverage is whole.
struct DiscAlphas {
    float gain;
    int alpha;
    int solidAlpha;
    // Horizontal distances taken in double: exact for a centre on a phase step, so every
    // pixel sees the very distance its prepared mask would.
    bool exactDx;
};

// The soft disc row by row: each row's span inside the extent is found once; soft
// coverage is evaluated and blended in one pass, hard coverage read from the row's alphas
// in a plain float loop and only then blended, so neither loop carries the other's branches.
static void drawSoftDiscRows(BitmapView dst, IntRect box, PointF c, const SoftDiscProfile& profile,
                             const int rgb[3], DiscAlphas how, double solid) {
    // Far out the coverage still exists but rounds to nothing at this alpha: find where
    // the dab's alpha drops below half a step and skip the ring beyond it.
    double e = profile.extent();
    double lo = solid, hi = e;
    for (int i = 0; i < 20 && profile.soft() && hi - lo > 0.25; ++i) {
        double mid = (lo + hi) / 2;
        float d2 = static_cast<float>(mid * mid);
        (profile.atSquared(d2) * how.gain + 0.5f < 1.0f ? hi : lo) = mid;
    }
    e = std::min(e, hi + 0.5);
    double e2 = e * e;
    const float cx = static_cast<float>(c.x);
    auto firstDx = [&](int x) {
        return how.exactDx ? static_cast<float>(x + 0.5 - c.x) : static_cast<float>(x) + 0.5f - cx;
    };
    for (int y = box.y; y < box.bottom(); ++y) {
        double dy = y + 0.5 - c.y;
        double dy2 = dy * dy;
        if (dy2 >= e2)
            continue;
        double half = std::sqrt(e2 - dy2);
        int left = std::max(box.x, static_cast<int>(std::ceil(c.x - half - 0.5)));
        int right = std::min(box.right(), static_cast<int>(std::floor(c.x + half - 0.5)) + 1);
        if (right <= left)
            continue;
        int coreL = right, coreR = right;
        if (solid > 0 && dy2 < solid * solid) {
            double inner = std::sqrt(solid * solid - dy2);
            coreL = std::clamp(static_cast<int>(std::ceil(c.x - inner - 0.5)), left, right);
            coreR = std::clamp(static_cast<int>(std::floor(c.x + inner - 0.5)) + 1, coreL, right);
            // A short core costs less as part of the row than as a call of its own.
            if (coreR - coreL < 16)
                coreL = coreR = right;
        }
        const auto dy2f = static_cast<float>(dy2);
        uint8_t* row = dst.row(y);
        if (profile.soft()) {
            auto blend = [&](int a, int b) {
                if (b > a)
                    sourceOverSolidRadial(row + a * 4, rgb,
                                          profile.radialRow(dy2f, firstDx(a), how.gain, how.alpha), b - a);
            };
            blend(left, coreL);
            if (coreR > coreL)
                sourceOverSolidFill(row + coreL * 4, rgb, how.solidAlpha, coreR - coreL);
            blend(coreR, right);
            continue;
        }
        // In chunks, so the alphas live on the stack whatever the disc's size.
        constexpr int Chunk = 256;
        uint16_t out[Chunk];
        for (int from = left; from < right; from += Chunk) {
            int to = std::min(right, from + Chunk);
            auto coverage = [&](int a, int b) {
                a = std::max(a, from);
                b = std::min(b, to);
                if (b > a)
                    profile.rowAlphas(dy2f, firstDx(a), b - a, how.gain, out + (a - from));
            };
            coverage(left, coreL);
            coverage(coreR, right);
            auto blend = [&](int a, int b) {
                a = std::max(a, from);
                b = std::min(b, to);
                if (b > a)
                    sourceOverSolidSpan(row + a * 4, rgb, out + (a - from), b - a);
            };
            blend(left, coreL);
            int solidFrom = std::max(coreL, from), solidTo = std::min(coreR, to);
            if (solidTo > solidFrom)
                sourceOverSolidFill(row + solidFrom * 4, rgb, how.solidAlpha, solidTo - solidFrom);
            blend(coreR, right);
        }
    }
}

// Splits a coordinate into the pixel it falls in and the nearest phase step inside it.
static bool quantise(double v, int steps, long long& pixel, int& phase) {
    double q = std::floor(v * steps + 0.5);
    constexpr double Limit = 1LL << 40;
    if (!(std::abs(q) < Limit))
        return false;
    auto n = static_cast<long long>(q);
    pixel = n >= 0 ? n / steps : -((-n + steps - 1) / steps);
    phase = static_cast<int>(n - pixel * steps);
    return true;
}

// Inside this distance a soft profile's coverage rounds to a whole byte, with room to
// spare for the float rounding of the distance: a mask holds 255 there.
static double byteSolidRadius(const SoftDiscProfile& profile) {
    double r = profile.solidRadius();
    while (r > 0 && profile.atSquared(static_cast<float>(r * r)) < 0.9995f)
        r -= 0.5;
    return std::max(0.0, r - 0.5);
}

static void drawMaskedDisc(BitmapView dst, PointF c, double radius, double sigma, int steps, const int rgb[3],
                           int alpha, DabMaskCache& masks) {
    long long px = 0, py = 0;
    int phaseX = 0, phaseY = 0;
    if (!quantise(c.x, steps, px, phaseX) || !quantise(c.y, steps, py, phaseY))
        return;
    // Reject far-off dabs before preparing a mask for them.
    double e = radius + 3.1 * effectiveSigma(sigma) + 1;
    if (c.x + e < 0 || c.y + e < 0 || c.x - e > dst.width() || c.y - e > dst.height())
        return;
    const DabMask* kept = masks.keptSoftDisc(radius, sigma, steps, phaseX, phaseY);
    if (!kept) {
        // A size met for the first time (every dab of a pen with pressure) is evaluated
        // at the quantised centre as it blends: the bytes a prepared mask would give.
        PointF q{static_cast<double>(px) + static_cast<double>(phaseX) / steps,
                 static_cast<double>(py) + static_cast<double>(phaseY) / steps};
        SoftDiscProfile profile(radius, sigma);
        double pe = profile.extent();
        IntRect box = boxAround(q.x - pe, q.y - pe, q.x + pe, q.y + pe).intersected(dst.rect());
        if (!box.empty())
            drawSoftDiscRows(dst, box, q, profile, rgb, {255.0f, alpha, alpha, true},
                             byteSolidRadius(profile));
        return;
    }
    const DabMask& mask = *kept;
    auto ox = static_cast<int>(px) + mask.bounds.x, oy = static_cast<int>(py) + mask.bounds.y;
    int j0 = std::max(0, -oy), j1 = std::min(mask.bounds.height, dst.height() - oy);
    for (int j = j0; j < j1; ++j) {
        const DabMask::Row& r = mask.rows[static_cast<std::size_t>(j)];
        int first = std::max(r.first, -ox), last = std::min(r.last, dst.width() - ox);
        if (last <= first)
            continue;
        int coreFirst = std::clamp(r.coreFirst, first, last),
            coreLast = std::clamp(r.coreLast, coreFirst, last);
        // Mask column i lands on pixel ox + i of the row.
        uint8_t* row = dst.row(oy + j);
        auto at = [&](int i) { return row + static_cast<std::ptrdiff_t>(ox + i) * 4; };
        const uint8_t* cov = mask.row(j);
        if (coreFirst > first)
            sourceOverSolidMask(at(first), rgb, cov + first, alpha, coreFirst - first);
        if (coreLast > coreFirst)
            sourceOverSolidFill(at(coreFirst), rgb, alpha, coreLast - coreFirst);
        if (last > coreLast)
            sourceOverSolidMask(at(coreLast), rgb, cov + coreLast, alpha, last - coreLast);
    }
}

void drawSoftDisc(BitmapView dst, PointF c, double radius, double sigma, ColorF color, float alpha,
                  CompositeOp op, DabMaskCache* masks) {
    if (!finite(c) || !(radius > 0) || !(alpha > 0))
        return;
    if (useGeneralDisc(radius, sigma) || op != CompositeOp::SourceOver) {
        fillMask(dst, softDiscMask(c, radius, sigma, dst.rect()), color, alpha, op);
        return;
    }
    // Masks are kept to a size the cache can hold several of (4 MiB); larger dabs are
    // few and slow enough that evaluating them directly costs nothing extra.
    constexpr double MaxMaskExtent = 1024;
    bool maskable = masks && !isHard(radius, sigma) && radius + 3.1 * effectiveSigma(sigma) <= MaxMaskExtent;
    if (int steps = maskable ? dabMaskPhaseSteps(sigma) : 0; steps > 0) {
        int rgb[3] = {byteFromUnit(color.r), byteFromUnit(color.g), byteFromUnit(color.b)};
        float a = std::clamp(alpha * color.a, 0.0f, 1.0f);
        drawMaskedDisc(dst, c, radius, sigma, steps, rgb, static_cast<int>(a * 255.0f + 0.5f), *masks);
        return;
    }
    SoftDiscProfile profile(radius, sigma);
    double e = profile.extent();
    IntRect box = boxAround(c.x - e, c.y - e, c.x + e, c.y + e).intersected(dst.rect());
    if (box.empty())
        return;
    int rgb[3] = {byteFromUnit(color.r), byteFromUnit(color.g), byteFromUnit(color.b)};
    float a = std::clamp(alpha * color.a, 0.0f, 1.0f);
    int solidAlpha = static_cast<int>(a * 255.0f + 0.5f);
    double solid = profile.solidRadius();
    double e2 = e * e;
    bool soft = profile.soft();
    const uint32_t* reciprocal = reciprocalTable();
    float a255 = a * 255.0f;
    // Float coverage needs the centre and rim within reach of float precision.
    constexpr double FloatReach = 1 << 20;
    bool hardRows = std::abs(c.x) < FloatReach && std::abs(c.y) < FloatReach && radius < FloatReach;
    if (soft || hardRows) {
        drawSoftDiscRows(dst, box, c, profile, rgb, {a255, 255, solidAlpha, false}, solid);
        return;
    }
    for (int y = box.y; y < box.bottom(); ++y) {
        double dy = y + 0.5 - c.y;
        double dy2 = dy * dy;
        if (dy2 >= e2)
            continue;
        // The row's span inside the solid core needs no per-pixel coverage.
        int coreL = box.right(), coreR = box.right();
        if (solid > 0 && dy2 < solid * solid) {
            double half = std::sqrt(solid * solid - dy2);
            coreL = std::max(box.x, static_cast<int>(std::ceil(c.x - half - 0.5)));
            coreR = std::min(box.right(), static_cast<int>(std::floor(c.x + half - 0.5)) + 1);
            if (coreR <= coreL)
                coreL = coreR = box.right();
        }
        uint8_t* rowp = dst.row(y);
        for (int x = box.x; x < box.right(); ++x) {
            if (x == coreL) {
                // A few pixels are cheaper blended in place than through the vector kernel.
                if (coreR - x >= 16) {
                    sourceOverSolidFill(rowp + x * 4, rgb, solidAlpha, coreR - x);
                    x = coreR;
                }
                for (uint8_t* p = rowp + x * 4; x < coreR; ++x, p += 4)
                    sourceOverSolid(p, rgb, solidAlpha, reciprocal);
                if (x >= box.right())
                    break;
            }
            double dx = x + 0.5 - c.x;
            double d2 = dx * dx + dy2;
            if (d2 >= e2)
                continue;
            float cov = soft ? profile.atSquared(static_cast<float>(d2)) : hardDiscCoverage(radius, dx, dy);
            sourceOverSolid(rowp + x * 4, rgb, static_cast<int>(cov * a255 + 0.5f), reciprocal);
        }
    }
}

void drawSoftCapsule(BitmapView dst, PointF a, PointF b, double radius, double sigma, ColorF color,
                     float alpha, CompositeOp op) {
    if (!finite(a) || !finite(b) || !(radius > 0) || !(alpha > 0))
        return;
    if (op != CompositeOp::SourceOver || (isHard(radius, sigma) && radius < SmallHardRadius)) {
        Mask m = isHard(radius, sigma) && radius < SmallHardRadius ? [&] {
            Path p;
            p.addCapsule(a, b, radius);
            return rasterizePath(p, FillRule::NonZero, dst.rect());
        }()
                                                       : softCapsuleMask(a, b, radius, sigma, dst.rect());
        fillMask(dst, m, color, alpha, op);
        return;
    }
    Capsule cap(a, b, radius, sigma);
    double e = cap.extent();
    IntRect box = boxAround(std::min(a.x, b.x) - e, std::min(a.y, b.y) - e, std::max(a.x, b.x) + e,
                            std::max(a.y, b.y) + e)
                      .intersected(dst.rect());
    int rgb[3] = {byteFromUnit(color.r), byteFromUnit(color.g), byteFromUnit(color.b)};
    float k = std::clamp(alpha * color.a, 0.0f, 1.0f);
    const uint32_t* reciprocal = reciprocalTable();
    for (int y = box.y; y < box.bottom(); ++y) {
        uint8_t* p = dst.row(y) + box.x * 4;
        for (int x = box.x; x < box.right(); ++x, p += 4) {
            float cov = cap.at(x + 0.5, y + 0.5);
            if (cov > 0)
                sourceOverSolid(p, rgb, static_cast<int>(cov * k * 255.0f + 0.5f), reciprocal);
        }
    }
}

} // namespace pm::raster
