#pragma once

#include "raster/Affine.h"
#include "raster/Bitmap.h"
#include "raster/Color.h"
#include "raster/Composite.h"
#include "raster/Geometry.h"
#include "raster/Mask.h"
#include "raster/SourceOver.h"

#include <cstdint>

namespace pm::raster {

// Analytic soft discs and capsules: the coverage a disc (or round-capped line) would have
// after rasterising it anti-aliased and blurring it with a Gaussian of standard deviation
// `sigma`, evaluated directly per pixel. This is what keeps a soft dab from costing a blur.
// sigma <= 0 means a hard, anti-aliased edge.

// Radial coverage profile of one disc, prepared once per dab.
class SoftDiscProfile {
  public:
    SoftDiscProfile(double radius, double sigma);

    // How far from the centre coverage can be non-zero (in pixels).
    double extent() const { return m_extent; }
    // Inside this distance coverage rounds to 1 in 8 bits.
    double solidRadius() const { return m_solid; }
    float at(double distance) const;
    // Coverage of the pixel whose centre lies at (dx, dy) from the disc's centre; hard
    // edges take the pixel's exact area under the local tangent.
    float at(double dx, double dy) const;

    // Soft coverage from the squared distance: no square root in the per-pixel loop.
    bool soft() const { return m_sigma > 0; }
    float atSquared(float distanceSquared) const {
        float f = distanceSquared * m_squaredScale;
        if (f >= static_cast<float>(m_squaredCount))
            return 0;
        int i = static_cast<int>(f);
        float w = f - static_cast<float>(i);
        return m_squared[i] + (m_squared[i + 1] - m_squared[i]) * w;
    }

    // 8-bit alphas (coverage x a255, rounded) of `count` pixels along a row whose first
    // pixel centre lies at (firstDx, dy) from the centre: the hot loop of a dab. Hard
    // edges are computed in float here, so they may differ from at() by a level.
    void rowAlphas(float dy2, float firstDx, int count, float a255, uint16_t* out) const;
    // The same soft coverage as a row for the fused blend (sourceOverSolidRadial).
    RadialRow radialRow(float dy2, float firstDx, float gain, int alpha) const {
        return {m_squared, m_squaredScale, static_cast<float>(m_squaredCount), dy2, firstDx, gain, alpha};
    }

  private:
    float atSoft(double distance) const;
    static constexpr int Samples = 512;
    double m_radius;
    double m_sigma;
    double m_extent;
    double m_solid;
    double m_scale{0}; // samples per pixel of distance
    bool m_tabulated{false};
    // Left uninitialised on purpose: only the prepared part is ever read, and clearing
    // 4 KiB per dab would cost more than a small dab itself.
    float m_table[Samples + 2];
    // Room past the last sample for the radial rows' whole-vector loads.
    float m_squared[Samples + 10];
    int m_squaredCount{0};
    float m_squaredScale{0};
};

// Standard normal cumulative distribution, tabulated (accurate to about 1e-5).
float normalCdf(double x);

Mask softDiscMask(PointF centre, double radius, double sigma, IntRect clip);
Mask softCapsuleMask(PointF a, PointF b, double radius, double sigma, IntRect clip);

// A rectangle [x0, x1] x [y0, y1] placed by a rotation-and-translation `placement`,
// blurred by `sigma`: separable in its own frame, so exact without a blur pass.
Mask softRectMask(const Affine& placement, double x0, double y0, double x1, double y1, double sigma,
                  IntRect clip);

class DabMaskCache;

// Fused mask-and-blend: nothing is allocated, pixels outside the target are skipped.
// Given a cache, soft discs blend a prepared mask for their size and quantised centre
// instead (within a level or two of the direct evaluation); dabs of one stroke share it.
void drawSoftDisc(BitmapView dst, PointF centre, double radius, double sigma, ColorF color, float alpha,
                  CompositeOp op = CompositeOp::SourceOver, DabMaskCache* masks = nullptr);
void drawSoftCapsule(BitmapView dst, PointF a, PointF b, double radius, double sigma, ColorF color,
                     float alpha, CompositeOp op = CompositeOp::SourceOver);

} // namespace pm::raster
