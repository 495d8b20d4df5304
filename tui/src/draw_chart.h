// The chart popup: the active symbol's kept prices over the last ten minutes
// as a line of Braille dots (2x4 a cell) in a large centred box. The right
// edge is the newest point's second and the left edge kChartSeconds before
// it; older points are not drawn. Prices scale between the low and high of
// the points drawn (a flat series sits in the middle); consecutive points
// are joined, so gaps and jumps stay one line. The line is Green when the
// last price is at or above the first, Red otherwise. Beside it: the high
// and low, the last price at its height, local HH:MM ticks along the bottom.
// Without points it says it is waiting. Everything clips to the screen.
#pragma once

#include "app.h"
#include "term/buffer.h"

namespace vellomar {

void draw_chart_popup(const App& app, term::Buffer& buffer);

}  // namespace vellomar
