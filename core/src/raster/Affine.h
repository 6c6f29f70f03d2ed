#pragma once

#include "raster/Geometry.h"

#include <cmath>

namespace pm::raster {

// 2D affine transform in the canvas convention: x' = a x + c y + e, y' = b x + d y + f.
// Composition follows the canvas too: t.translated(...) applies the translation first.
struct Affine {
    double a{1}, b{0}, c{0}, d{1}, e{0}, f{0};

    static Affine translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static Affine scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine rotation(double radians) {
        double cs = std::cos(radians), sn = std::sin(radians);
        return {cs, sn, -sn, cs, 0, 0};
    }

    // this ∘ o: o is applied to the point first.
    Affine operator*(const Affine& o) const {
        return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
                b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
    }
    Affine translated(double tx, double ty) const { return *this * translation(tx, ty); }
    Affine scaled(double sx, double sy) const { return *this * scaling(sx, sy); }
    Affine rotated(double radians) const { return *this * rotation(radians); }

    PointF map(PointF p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    double determinant() const { return a * d - b * c; }
    bool invertible() const { return std::abs(determinant()) > 1e-12; }
    Affine inverted() const {
        double det = determinant();
        double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        return {ia, ib, ic, id, -(ia * e + ic * f), -(ib * e + id * f)};
    }
};

} // namespace pm::raster
