#pragma once

#include "brush/StrokePoint.h"
#include <optional>
#include <vector>

namespace pm::tools {

using brush::StrokePoint;

// A pull-string: the drawn tip trails the pointer by a fixed distance and only moves
// when the pointer pulls the string taut, which irons out hand tremor.
class StrokeStabilizer {
  public:
    void setAmount(double amount);
    double amount() const { return m_amount; }
    // Pull distance in px: 0 when off, 96 at 100.
    double pullDistance() const;

    void reset(const StrokePoint& p);
    std::vector<StrokePoint> push(const StrokePoint& p);
    // The catch-up tail from the tip to the last pointer position.
    std::vector<StrokePoint> finish();
    void clear();

  private:
    double m_amount{0};
    std::optional<StrokePoint> m_tip;
    std::optional<StrokePoint> m_lastInput;
};

// Points every 2 px or less from a (excluded) to b (included); nothing under half a pixel.
std::vector<StrokePoint> resamplePoints(const StrokePoint& a, const StrokePoint& b);

} // namespace pm::tools
