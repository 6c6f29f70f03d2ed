#pragma once

#include <cstdint>

namespace pm::brush {

// Deterministic stand-ins for randomness while drawing: the same point and salt always
// give the same value, so a stroke redrawn from the same points and seed is identical.

double fract(double v);

// [0, 1) and [-1, 1) from a point and a salt.
double hashPoint01(double x, double y, double salt = 0);
double signedHashPoint(double x, double y, double salt = 0);
// [0, 1) from a stroke seed, a point and a salt.
double seededHash01(uint32_t seed, double x, double y, double salt = 0);

uint32_t mixSeed32(double v);
uint32_t seedFromPoint(double x, double y);
// The one source of true randomness: called once per stroke.
uint32_t randomSeed32();

// JavaScript's ToUint32 (the `>>> 0` of a number).
uint32_t toUint32(double v);

// A point fed to the hashes.
struct HashPoint {
    double x{0};
    double y{0};
    bool operator==(const HashPoint&) const = default;
};

} // namespace pm::brush
