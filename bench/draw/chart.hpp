// Pictures drawn with cairo: the chart of the demo's readings over time, and text labels on the
// bench's images (the times on the contact sheet).
#pragma once

#include "bench/draw/raster.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct ChartSample {
    double seconds;
    double rpm, cht_c, oil_c, bus_volts;
};

struct ChartMark {
    double seconds;
    std::string what; // e.g. "battery on"
};

// Writes a PNG chart: engine speed, cylinder-head temperature, oil temperature and bus voltage
// over time, one band each, with every mark drawn as a numbered line across the bands and listed
// with its time beside them. Throws std::runtime_error naming the file when it cannot be written.
void write_readings_chart(const std::vector<ChartSample>& readings,
                          const std::vector<ChartMark>& marks, const std::string& title,
                          const std::filesystem::path& path);

// Writes text with its top-left corner at (x, y), white on a dark box, in a sans-serif face of
// `size` pixels.
void draw_label(Image& image, int x, int y, const std::string& text, double size);

} // namespace bench
