// The artwork generator's drawing kit: a canvas, colours, centred text, a few geometric helpers,
// and the writer that turns a finished canvas into an uncompressed Windows BMP (4-bit, 8-bit or
// 24-bit) plus a PNG preview.
//
// Each drawing lives in its own source file and registers itself:
//
//     static void draw_dunmere(const std::filesystem::path& root) { ... }
//     static int reg = artgen::register_drawing({"dunmere", &draw_dunmere});
//
// main() runs every registered drawing, or only those named on the command line.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace artgen {

struct Rgb {
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kBlack{0, 0, 0};

struct Drawing {
    const char* name;
    void (*draw)(const std::filesystem::path& root);
};

// Adds a drawing to the list main() runs; returns its index so it can initialise a static.
int register_drawing(Drawing d);
const std::vector<Drawing>& drawings();

// An ARGB32 image surface of w x h pixels, filled opaque black.
cairo_surface_t* canvas(int w, int h);

// Where a module's bitmap resource lives: <root>/<dir>/res/<id as 4 lowercase hex digits>.bmp.
std::filesystem::path resource_file(const std::filesystem::path& root, const std::string& dir,
                                    unsigned id);

// Where write_bmp puts its PNG previews (set by main to <root>/build/artgen/preview).
void set_preview_dir(const std::filesystem::path& dir);

// Writes the canvas as a BMP of the given depth (4, 8 or 24) and a PNG preview of the result,
// then destroys nothing: the caller still owns the surface. For 4 and 8 bits the palette is
// built by libimagequant; pure black and every colour in `exact` are fixed palette entries, and
// every pixel that is exactly one of those colours is written as exactly that entry (no
// dithering there). A pixel that is not pure black never becomes pure black, since pure black is
// the colour the panel system does not draw. Prints one progress line.
void write_bmp(const std::filesystem::path& file, cairo_surface_t* s, int depth,
               std::initializer_list<Rgb> exact = {});

// Source colour, opaque or with alpha.
void set(cairo_t* cr, Rgb c, double alpha = 1.0);

// Text centred (by its ink) on (cx, cy), DejaVu Sans (bold or book) at `size` pixels;
// `stretch` below 1 narrows the letters (a condensed face for tight rows of numerals).
void text(cairo_t* cr, double cx, double cy, const std::string& s, double size, Rgb colour,
          bool bold = false, double stretch = 1.0);

// Bearings are in degrees clockwise from straight up, as the gauges' descriptions give them.
struct Point {
    double x, y;
};
Point polar(double cx, double cy, double radius, double bearing_deg);

// Straight line from radius r0 to r1 along a bearing, in the current source colour.
void radial(cairo_t* cr, double cx, double cy, double r0, double r1, double bearing_deg,
            double width);

// An arc path (not stroked) about (cx, cy) between two bearings, clockwise.
void arc_path(cairo_t* cr, double cx, double cy, double radius, double from_deg, double to_deg);

// Direct pixel access for facts that must be exact (no antialiasing): the surface is flushed
// and marked dirty by these.
void put(cairo_surface_t* s, int x, int y, Rgb c);
void fill_exact(cairo_surface_t* s, int x, int y, int w, int h, Rgb c);
Rgb get(cairo_surface_t* s, int x, int y);

} // namespace artgen
