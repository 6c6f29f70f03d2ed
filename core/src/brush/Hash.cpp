/*
 * Turns points, salts and stroke seeds into repeatable pseudo-random values. The sine of a
 * weighted sum is scaled up and only its fractional part is kept. Integer seeds are folded from
 * doubles through a JavaScript-style ToUint32 and a multiply-xorshift mixer. Only randomSeed32
 * reads a real entropy source.
 */
#include "brush/Hash.h"

#include <cmath>
#include <random>

namespace pm::brush {

// Uses floor, so negatives also land in [0, 1): fract(-0.25) is 0.75.
double fract(double v) {
    return v - std::floor(v);
}

double hashPoint01(double x, double y, double salt) {
    return fract(std::sin((x + 17.3 * salt) * 127.1 + (y + 31.7 * salt) * 311.7) * 43758.5453);
}

double signedHashPoint(double x, double y, double salt) {
    return 2 * hashPoint01(x, y, salt) - 1;
}

double seededHash01(uint32_t seed, double x, double y, double salt) {
    // The seed is scaled by a millionth, so seed 2000000 shifts x by 7.4 and y by 10.6 before the
    // sine.
    double s = static_cast<double>(seed) * 0.000001;
    return fract(
        std::sin((x + 17.3 * salt + 3.7 * s) * 127.1 + (y + 31.7 * salt + 5.3 * s) * 311.7 + 2.1 * s) *
        43758.5453);
}

uint32_t toUint32(double v) {
    if (!std::isfinite(v))
        return 0;
    double t = std::trunc(v);
    // fmod keeps the sign of t, so negatives are lifted into [0, 2^32): -1 becomes 4294967295.
    double m = std::fmod(t, 4294967296.0);
    if (m < 0)
        m += 4294967296.0;
    return static_cast<uint32_t>(m);
}

uint32_t mixSeed32(double v) {
    uint32_t t = toUint32(std::floor(v));
    // The fraction gets its own word, so 1.5 and 1.25 share the integer word but still differ.
    t ^= toUint32(std::floor(fract(v) * 4294967295.0));
    for (int i = 0; i < 2; ++i)
        t = (t ^ (t >> 16)) * 0x45D9F3Bu;
    return t ^ (t >> 16);
}

uint32_t seedFromPoint(double x, double y) {
    return mixSeed32(x * 1000003 + y * 7919 + 2654435769.0);
}

uint32_t randomSeed32() {
    std::random_device device;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    return static_cast<uint32_t>(std::floor(uniform(device) * 4294967296.0));
}

} // namespace pm::brush
