#include "bench/draw/placeholder.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr const char* kFont = "DejaVu Sans";

double text_width(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// As much of `text` as fits in `room` pixels, an ellipsis standing for the rest, and `tail`
// after it whatever was cut. Cuts fall between UTF-8 characters.
std::string fitted(cairo_t* cr, const std::string& text, const std::string& tail, double room) {
    if (text_width(cr, text + tail) <= room) return text + tail;
    std::string head = text;
    while (!head.empty()) {
        head.pop_back();
        while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
            head.pop_back();
        const std::string shown = head + "\u2026" + tail;
        if (text_width(cr, shown) <= room) return shown;
    }
    return tail;
}

} // namespace

void draw_placeholder(Image& dst, const Box& box, const std::string& label, bool guessed,
                      double scale) {
    if (box.empty() || dst.width() <= 0) return;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(dst.pixels_data()), CAIRO_FORMAT_ARGB32, dst.width(),
        dst.height(), dst.width() * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_paint(cr);

    // A whole number of pixels wide, laid on whole pixels: the outline's pixels are its colour.
    const double line = std::max(1.0, std::round(2 * scale));
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, line);
    cairo_set_source_rgb(cr, ((kPlaceholderOutline >> 16) & 0xFF) / 255.0,
                         ((kPlaceholderOutline >> 8) & 0xFF) / 255.0,
                         (kPlaceholderOutline & 0xFF) / 255.0);
    if (guessed) {
        const double dash[] = {std::max(2.0, 6 * scale), std::max(2.0, 4 * scale)};
        cairo_set_dash(cr, dash, 2, 0);
    }
    cairo_rectangle(cr, box.x + line / 2, box.y + line / 2, std::max(0.0, box.w - line),
                    std::max(0.0, box.h - line));
    cairo_stroke(cr);

    // The name centred, as large as the box allows up to the bench's label size: on one line,
    // or when that does not fit and there is room, the module and the gauge on a line each.
    const double pad = line + 2;
    const double size = std::min(11 * std::max(scale, 0.5), box.h - 2 * pad);
    if (size >= 5) {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, size);
        const double room = box.w - 2 * pad;
        const std::string tail = guessed ? " ?" : "";
        std::vector<std::string> lines{fitted(cr, label, tail, room)};
        const auto bang = label.find('!');
        if (lines[0] != label + tail && bang != std::string::npos && box.h - 2 * pad >= 2.4 * size)
            lines = {fitted(cr, label.substr(0, bang + 1), "", room),
                     fitted(cr, label.substr(bang + 1), tail, room)};
        cairo_set_source_rgb(cr, 1, 1, 1);
        const double step = 1.2 * size;
        double baseline =
            box.y + box.h / 2.0 - step * static_cast<double>(lines.size() - 1) / 2 + size * 0.35;
        for (const std::string& text : lines) {
            cairo_move_to(cr, box.x + std::max(pad, (box.w - text_width(cr, text)) / 2), baseline);
            cairo_show_text(cr, text.c_str());
            baseline += step;
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

} // namespace bench
