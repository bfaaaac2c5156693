// The box drawn where a gauge line stands that the bench cannot run (see Placeholder in
// panel.hpp): a dark, see-through box with an amber outline and the line's name in it, as much of
// the name as fits. A box whose size the bench guessed has a dashed outline and a "?" after the
// name.
#pragma once

#include "bench/draw/box.hpp"
#include "bench/draw/raster.hpp"

#include <string>

namespace bench {

// The outline's colour, opaque: a test finds the box by it.
inline constexpr std::uint32_t kPlaceholderOutline = 0xFFE0A020;

// Draws the placeholder filling `box` of dst (pixels of dst; parts outside dst are cut off),
// its outline and lettering sized for `scale` pixels per design unit.
void draw_placeholder(Image& dst, const Box& box, const std::string& label, bool guessed,
                      double scale);

} // namespace bench
