// Pieces several of the round instruments share: the bezel ring and the corner screws.
#pragma once

#include "artgen.hpp"

namespace artgen {

// A dark round bezel about (cx, cy): an outer ring lit from the top left out to `outer`, a narrow
// inner lip lit from the bottom right down to `lip`, and a thin shadow line at `face`, where the
// face begins. `shade` scales the brightness (1 = dark grey).
void bezel(cairo_t* cr, double cx, double cy, double outer, double lip, double face,
           double shade = 1.0);

// A cross-head screw head of radius r, its slots turned by `turn_deg`.
void screw(cairo_t* cr, double cx, double cy, double r, double turn_deg);

} // namespace artgen
