/*
 * Draws two kinds of picture with cairo. write_readings_chart stacks the four kBands bands down a
 * white RGB24 surface. Each band gets its own value range widened to multiples of nice_step, and
 * all share one time axis through x_of. Marks become dashed numbered lines across the bands, also
 * listed at the right, and the result is written as a PNG. draw_label wraps an existing Image's
 * pixel buffer in a cairo surface and paints white text on a translucent black box straight into
 * it.
 */
#include "bench/draw/chart.hpp"

#include "bench/draw/number_text.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace bench {

namespace {

constexpr const char* kFont = "DejaVu Sans";

// Rounds to whole seconds first: 125.4 becomes 125, shown as "2:05".
std::string clock_text(double seconds) {
    char buf[32];
    const int s = static_cast<int>(std::lround(seconds));
    std::snprintf(buf, sizeof buf, "%d:%02d", s / 60, s % 60);
    return buf;
}

// A step of 1, 2 or 5 times a power of ten that splits `span` into about `parts`.
double nice_step(double span, int parts) {
    // For example, span 37 with 4 parts gives raw 9.25 and power 1. Span 730 gives raw 182.5 and
    // power 100, so the step is 200.
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    // Reached when raw exceeds five times its power of ten, as 9.25 does, giving 10.
    return 10 * power;
}

void set_rgb(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

// `y` is the baseline. `align` shifts the text left by that fraction of its advance: 0 starts at
// x, 0.5 centres on x, 1 ends at x.
void text_at(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold = false,
             double align = 0) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - align * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

struct Band {
    const char* name;
    // Picks which ChartSample field the band plots, read as r.*band.value.
    double ChartSample::*value;
    std::uint32_t colour;
};

constexpr Band kBands[] = {
    {"Engine speed (rpm)", &ChartSample::rpm, 0x1f6fd0},
    {"Cylinder-head temperature (\u00b0C)", &ChartSample::cht_c, 0xd04a1f},
    {"Oil temperature (\u00b0C)", &ChartSample::oil_c, 0xb08a00},
    {"Bus voltage (V)", &ChartSample::bus_volts, 0x2a9a4a},
};

} // namespace

void write_readings_chart(const std::vector<ChartSample>& readings,
                          const std::vector<ChartMark>& marks, const std::string& title,
                          const std::filesystem::path& path) {
    // Two readings are needed so that t0 and t1 span a range for x_of.
    if (readings.size() < 2)
        throw std::runtime_error(path.string() + ": too few readings to chart");
    const int width = 1200, band_h = 130, band_gap = 34, top = 110, left = 70, plot_w = 780;
    const int nb = static_cast<int>(std::size(kBands));
    // 110 + 4 × (130 + 34) + 30 = 796 pixels.
    const int height = top + nb * (band_h + band_gap) + 30;
    const double t0 = readings.front().seconds, t1 = readings.back().seconds;
    // Maps t0 to x 70 and t1 to x 850.
    auto x_of = [&](double t) { return left + (t - t0) / (t1 - t0) * plot_w; };

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    set_rgb(cr, 0xffffff);
    cairo_paint(cr);
    set_rgb(cr, 0x202020);
    text_at(cr, left, 30, title, 20, true);

    // Marks: a thin line down through every band, and its number above the first band. Numbers
    // that would touch move right, joined to their line by a short slanted lead.
    double label_end = -1e9;
    const double y_label = top - 30, y_lead = top - 26, y_foot = top - 4;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        // Rounding and adding 0.5 puts the one-pixel line on a pixel centre, so it is not smeared
        // over two columns.
        const double x = std::round(x_of(marks[i].seconds)) + 0.5;
        // Each label takes 9 pixels and keeps 9 clear after it, so labels sit at least 18 apart.
        // Marks at 100.5 and 105.5 put the second label at 118.5, with its lead slanting back down
        // to 105.5.
        const double lx = std::max(x, label_end + 9);
        label_end = lx + 9;
        set_rgb(cr, 0x888888);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, lx, y_lead);
        cairo_line_to(cr, x, y_foot);
        cairo_stroke(cr);
        cairo_move_to(cr, x, y_foot);
        // Down to the bottom of the last band: 110 + 4 × 164 − 34 = 732.
        cairo_line_to(cr, x, top + nb * (band_h + band_gap) - band_gap);
        const double dashes[] = {2, 3};
        cairo_set_dash(cr, dashes, 2, 0);
        cairo_stroke(cr);
        // The dash is cleared again so that grid lines, ticks and outlines stay solid.
        cairo_set_dash(cr, nullptr, 0, 0);
        set_rgb(cr, 0x404040);
        text_at(cr, lx, y_label, std::to_string(i + 1), 10, true, 0.5);
    }

    for (int b = 0; b < nb; ++b) {
        const Band& band = kBands[b];
        const double y0 = top + b * (band_h + band_gap), y1 = y0 + band_h;
        double lo = 1e300, hi = -1e300;
        for (const ChartSample& r : readings) {
            const double v = r.*band.value;
            // Non-finite readings are left out of the range; below, they also break the line into
            // separate pieces.
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // No finite reading at all leaves lo above hi, so the band shows 0 to 1.
        if (lo > hi) lo = 0, hi = 1;
        lo = std::min(lo, 0.0); // every band starts at zero, or below where readings go below
        // A flat series, such as all zeros, gets a range one unit tall.
        if (hi - lo < 1e-9) hi = lo + 1;
        const double step = nice_step(hi - lo, 4);
        // For bus voltage from 0 to 14.2, the step is 5 (raw 3.55) and the range becomes 0 to 15,
        // with grid lines at 0, 5, 10 and 15.
        lo = std::floor(lo / step) * step;
        hi = std::ceil(hi / step) * step;
        auto y_of = [&](double v) { return y1 - (v - lo) / (hi - lo) * band_h; };

        set_rgb(cr, 0x202020);
        text_at(cr, left + plot_w, y0 - 8, band.name, 13, true, 1);
        // Grid and value axis.
        cairo_set_line_width(cr, 1);
        // The half-step slack keeps the top line even when repeated addition lands slightly past
        // hi.
        for (double v = lo; v <= hi + step / 2; v += step) {
            const double y = std::round(y_of(v)) + 0.5;
            set_rgb(cr, 0xe4e4e4);
            cairo_move_to(cr, left, y);
            cairo_line_to(cr, left + plot_w, y);
            cairo_stroke(cr);
            set_rgb(cr, 0x505050);
            // Repeated addition can leave a tiny non-zero value where zero belongs; it is shown as
            // 0.
            text_at(cr, left - 6, y + 4, number_text(std::abs(v) < step / 2 ? 0.0 : v), 11, false,
                    1);
        }
        // Time axis: a tick and a label every 30 s (or every 10 s on short runs).
        const double every = t1 - t0 > 90 ? 30 : 10;
        // The first tick is the first multiple of `every` at or after t0.
        for (double t = std::ceil(t0 / every) * every; t <= t1 + 1e-9; t += every) {
            const double x = std::round(x_of(t)) + 0.5;
            set_rgb(cr, 0x808080);
            cairo_move_to(cr, x, y1);
            cairo_line_to(cr, x, y1 + 4);
            cairo_stroke(cr);
            text_at(cr, x, y1 + 15, clock_text(t), 10, false, 0.5);
        }
        set_rgb(cr, 0x909090);
        cairo_rectangle(cr, left + 0.5, y0 + 0.5, plot_w, band_h);
        cairo_stroke(cr);
        // The readings.
        set_rgb(cr, band.colour);
        cairo_set_line_width(cr, 2);
        // False whenever the path needs a fresh move_to, at the start and after each gap. The one
        // stroke below draws all the pieces.
        bool drawing = false;
        for (const ChartSample& r : readings) {
            const double v = r.*band.value;
            if (!std::isfinite(v)) {
                drawing = false;
                continue;
            }
            if (drawing)
                cairo_line_to(cr, x_of(r.seconds), y_of(v));
            else
                cairo_move_to(cr, x_of(r.seconds), y_of(v));
            drawing = true;
        }
        cairo_stroke(cr);
    }

    // The list of marks beside the bands.
    const double list_x = left + plot_w + 30;
    set_rgb(cr, 0x202020);
    text_at(cr, list_x, top - 8, "Clicks", 13, true);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        // Each row is 18 pixels below the last: the number right-aligned at list_x + 18, then the
        // time, then the text.
        const double y = top + 12 + 18.0 * static_cast<double>(i);
        set_rgb(cr, 0x404040);
        text_at(cr, list_x + 18, y, std::to_string(i + 1), 11, true, 1);
        set_rgb(cr, 0x606060);
        text_at(cr, list_x + 26, y, clock_text(marks[i].seconds), 11);
        set_rgb(cr, 0x202020);
        text_at(cr, list_x + 64, y, marks[i].what, 11);
    }

    cairo_destroy(cr);
    // The context is destroyed first. The surface is destroyed whether or not the write succeeded,
    // and the status is checked only afterwards.
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(path.string() + ": cannot write the chart (" +
                                 cairo_status_to_string(status) + ")");
}

void draw_label(Image& image, int x, int y, const std::string& text, double size) {
    // Cairo draws straight into the image's own buffer, with rows of width × 4 bytes. Nothing is
    // copied back afterwards.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(image.pixels_data()), CAIRO_FORMAT_ARGB32, image.width(),
        image.height(), image.width() * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    const double pad = size * 0.25;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    // The box is the text's advance plus 2 × pad wide and size + 2 × pad tall. At size 16, pad is
    // 4, the box is 24 tall and the baseline sits at y + 16.8.
    cairo_rectangle(cr, x, y, e.x_advance + 2 * pad, size + 2 * pad);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, x + pad, y + pad + size * 0.8);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    // The flush finishes cairo's pending drawing into the buffer before the surface is let go.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

} // namespace bench
