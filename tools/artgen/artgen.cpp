/*
 * Implements the drawing kit declared in artgen.hpp. Drawings register into a list held in a
 * function-local static, and main walks that list. write_bmp reads a Cairo surface into
 * unpremultiplied RGB pixels. For 4 and 8 bits it hands them to quantise, which runs libimagequant
 * and then fixes the palette so chosen colours stay exact and black stays reserved. It then writes
 * a bottom-up BMP and, if set_preview_dir gave a directory, a PNG of the quantised colours. put,
 * fill_exact and get bypass Cairo drawing, flushing the surface before raw access and marking it
 * dirty after writing.
 */
#include "artgen.hpp"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace artgen {

namespace {

// A function-local static is built on first use, so drawings that register from static
// initialisers in other source files find the list ready whatever their order.
std::vector<Drawing>& registry() {
    static std::vector<Drawing> list;
    return list;
}

// An empty path, the state until set_preview_dir is called, means write_bmp writes no preview.
std::filesystem::path& preview_dir() {
    static std::filesystem::path dir;
    return dir;
}

// The row start comes from the stride, which may exceed 4 * width. Callers flush before reading
// and mark dirty after writing.
std::uint32_t* row(cairo_surface_t* s, int y) {
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s) +
                                            static_cast<std::ptrdiff_t>(y) *
                                                cairo_image_surface_get_stride(s));
}

// Cairo keeps premultiplied ARGB; the canvases are opaque, but undo the premultiplication anyway
// so a stray translucent pixel still gives its true colour.
Rgb unpremultiply(std::uint32_t p) {
    // Rounds by adding a/2. For example, p = 0x80400000 gives a = 128 and red (64 * 255 + 64) /
    // 128 = 128. Alpha 0 yields black, and min caps a channel that exceeds its alpha.
    unsigned a = p >> 24;
    auto ch = [a](unsigned v) {
        return static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, (v * 255 + a / 2) / a));
    };
    return {ch((p >> 16) & 0xff), ch((p >> 8) & 0xff), ch(p & 0xff)};
}

// This is squared Euclidean distance. Its maximum, 3 * 255², fits easily in an int.
int distance2(Rgb a, Rgb b) {
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// BMP fields are little-endian, so the low byte goes first.
void put_le16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The palette is padded to the full 1 << depth entries. index holds one entry per pixel, row-major
// from the top. A default Indexed has an empty palette, which write_bmp relies on for 24-bit
// files.
struct Indexed {
    std::vector<Rgb> palette; // exactly 16 or 256 entries
    std::vector<std::uint8_t> index;
};

// Palette and indices for a 4- or 8-bit image, with the fixed colours kept exact.
Indexed quantise(const std::vector<Rgb>& pixels, int w, int h, int colours,
                 const std::vector<Rgb>& fixed, const std::string& what) {
    // libimagequant takes RGBA, so every pixel is given alpha 255.
    std::vector<std::uint8_t> rgba(pixels.size() * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        rgba[4 * i] = pixels[i].r;
        rgba[4 * i + 1] = pixels[i].g;
        rgba[4 * i + 2] = pixels[i].b;
        rgba[4 * i + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, colours);
    liq_set_speed(attr, 1);
    // img reads from rgba, which stays alive until img is destroyed below.
    liq_image* img = liq_image_create_rgba(attr, rgba.data(), w, h, 0);
    for (Rgb c : fixed)
        liq_image_add_fixed_color(img, liq_color{c.r, c.g, c.b, 255});
    liq_result* res = nullptr;
    if (liq_image_quantize(img, attr, &res) != LIQ_OK)
        throw std::runtime_error(what + ": colour quantisation failed");
    // Set on the result before remapping so that the remap dithers fully.
    liq_set_dithering_level(res, 1.0f);
    Indexed out;
    out.index.resize(pixels.size());
    liq_write_remapped_image(res, img, out.index.data(), out.index.size());
    const liq_palette* pal = liq_get_palette(res);
    // Entries past pal->count stay black. used counts only the real entries, so the dark-pixel
    // pass below can claim the spare ones.
    out.palette.assign(static_cast<std::size_t>(colours), kBlack);
    for (unsigned i = 0; i < pal->count; ++i)
        out.palette[i] = {pal->entries[i].r, pal->entries[i].g, pal->entries[i].b};
    unsigned used = pal->count;
    liq_result_destroy(res);
    liq_image_destroy(img);
    liq_attr_destroy(attr);

    // The entry of each fixed colour: the exact one, or else the nearest entry no other fixed
    // colour holds, made exact.
    std::vector<int> fixed_index;
    // Black is always first in fixed, so it claims its entry before any other colour. Each colour
    // then takes a distinct entry. If there are more fixed colours than used entries, this throws.
    for (Rgb c : fixed) {
        int best = -1;
        for (unsigned i = 0; i < used; ++i) {
            if (std::find(fixed_index.begin(), fixed_index.end(), static_cast<int>(i)) !=
                fixed_index.end())
                continue;
            if (best < 0 || distance2(out.palette[i], c) < distance2(out.palette[best], c))
                best = static_cast<int>(i);
        }
        if (best < 0) throw std::runtime_error(what + ": too many exact colours for the palette");
        out.palette[best] = c;
        fixed_index.push_back(best);
    }
    // Nearest entry that is not pure black, for pixels the ditherer sent to black.
    auto nearest_visible = [&](Rgb c) {
        int best = -1;
        for (unsigned i = 0; i < used; ++i) {
            if (out.palette[i] == kBlack) continue;
            if (best < 0 || distance2(out.palette[i], c) < distance2(out.palette[best], c))
                best = static_cast<int>(i);
        }
        return best;
    };
    // Dithering may have put stray pixels onto a fixed entry or onto black. This pass rewrites
    // each pixel of a fixed colour to its own entry, and moves any other pixel left on black to a
    // visible entry.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        Rgb c = pixels[i];
        auto f = std::find(fixed.begin(), fixed.end(), c);
        if (f != fixed.end()) {
            out.index[i] = static_cast<std::uint8_t>(fixed_index[f - fixed.begin()]);
        } else if (out.palette[out.index[i]] == kBlack) {
            int v = nearest_visible(c);
            // A dark pixel with no dark visible entry to go to gets an entry of its own while
            // the palette has room.
            if ((v < 0 || distance2(out.palette[v], c) > 3 * 12 * 12) &&
                used < static_cast<unsigned>(colours)) {
                v = static_cast<int>(used++);
                out.palette[v] = c;
            }
            if (v >= 0) out.index[i] = static_cast<std::uint8_t>(v);
        }
    }
    return out;
}

} // namespace

// Returns the list size after adding, so the value is at least 1.
int register_drawing(Drawing d) {
    registry().push_back(d);
    return static_cast<int>(registry().size());
}

const std::vector<Drawing>& drawings() {
    return registry();
}

// Opaque black is the starting colour, which the panel system does not draw. The caller owns the
// surface and must destroy it.
cairo_surface_t* canvas(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

std::filesystem::path resource_file(const std::filesystem::path& root, const std::string& dir,
                                    unsigned id) {
    char name[16];
    // An id above 0xffff just gives more hex digits; at most 8 digits plus ".bmp" still fit the
    // 16-byte buffer.
    std::snprintf(name, sizeof name, "%04x.bmp", id);
    return root / dir / "res" / name;
}

void set_preview_dir(const std::filesystem::path& dir) {
    preview_dir() = dir;
}

void write_bmp(const std::filesystem::path& file, cairo_surface_t* s, int depth,
               std::initializer_list<Rgb> exact) {
    if (depth != 4 && depth != 8 && depth != 24)
        throw std::invalid_argument(file.string() + ": depth must be 4, 8 or 24");
    // Flushing makes pending Cairo drawing visible in the raw data read below.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    std::vector<Rgb> pixels(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y) * w + x] = unpremultiply(row(s, y)[x]);

    Indexed ix;
    std::vector<Rgb> result = pixels;
    if (depth < 24) {
        // Duplicate exact colours are dropped so that no colour claims two palette entries. result
        // keeps the quantised colours for the preview; for 24 bits it stays the original pixels.
        std::vector<Rgb> fixed{kBlack};
        for (Rgb c : exact)
            if (std::find(fixed.begin(), fixed.end(), c) == fixed.end()) fixed.push_back(c);
        ix = quantise(pixels, w, h, 1 << depth, fixed, file.string());
        for (std::size_t i = 0; i < pixels.size(); ++i)
            result[i] = ix.palette[ix.index[i]];
    }

    // File header, BITMAPINFOHEADER, palette, rows bottom-up padded to whole words.
    const std::uint32_t stride = ((static_cast<std::uint32_t>(w) * depth + 31) / 32) * 4;
    const std::uint32_t palette_bytes = static_cast<std::uint32_t>(ix.palette.size()) * 4;
    // 14 bytes of file header, 40 bytes of BITMAPINFOHEADER, then 4 bytes per palette entry.
    const std::uint32_t offset = 14 + 40 + palette_bytes;
    const std::uint32_t size = offset + stride * static_cast<std::uint32_t>(h);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    out.push_back('B');
    out.push_back('M');
    put_le32(out, size);
    put_le32(out, 0);
    put_le32(out, offset);
    put_le32(out, 40);
    put_le32(out, static_cast<std::uint32_t>(w));
    put_le32(out, static_cast<std::uint32_t>(h));
    put_le16(out, 1);
    put_le16(out, static_cast<unsigned>(depth));
    put_le32(out, 0); // uncompressed
    put_le32(out, stride * static_cast<std::uint32_t>(h));
    put_le32(out, 2835); // 72 dpi
    put_le32(out, 2835);
    // The colour count is 0 for 24-bit files, which have no palette.
    put_le32(out, static_cast<std::uint32_t>(ix.palette.size()));
    put_le32(out, 0);
    for (Rgb c : ix.palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    // The header's height is positive, which means the rows are stored bottom-up.
    for (int y = h - 1; y >= 0; --y) {
        std::size_t start = out.size();
        for (int x = 0; x < w; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (depth == 24) {
                out.push_back(pixels[i].b);
                out.push_back(pixels[i].g);
                out.push_back(pixels[i].r);
            } else if (depth == 8) {
                out.push_back(ix.index[i]);
            } else if (x % 2 == 0) {
                out.push_back(static_cast<std::uint8_t>(ix.index[i] << 4));
            } else {
                out.back() |= ix.index[i] & 0x0f;
            }
        }
        out.resize(start + stride, 0);
    }
    std::filesystem::create_directories(file.parent_path());
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!f) throw std::runtime_error(file.string() + ": cannot write");

    // The preview shows what the panel system will get: the quantised colours.
    std::string shown =
        file.parent_path().parent_path().filename().string() + "/res/" + file.filename().string();
    if (!preview_dir().empty()) {
        cairo_surface_t* p = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_surface_flush(p);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Rgb c = result[static_cast<std::size_t>(y) * w + x];
                row(p, y)[x] = 0xff000000u | c.r << 16 | c.g << 8 | c.b;
            }
        cairo_surface_mark_dirty(p);
        std::filesystem::create_directories(preview_dir());
        // Prefixing the module directory keeps equal ids from different modules from overwriting
        // each other's previews.
        std::string name = file.parent_path().parent_path().filename().string() + "_" +
                           file.stem().string() + ".png";
        cairo_surface_write_to_png(p, (preview_dir() / name).c_str());
        cairo_surface_destroy(p);
    }
    // The temporary string from to_string lives to the end of the full expression, so its c_str
    // stays valid for printf.
    std::printf("artgen: %s %dx%d %d-bit%s\n", shown.c_str(), w, h, depth,
                depth < 24 ? (", " + std::to_string(ix.palette.size()) + "-colour palette").c_str()
                           : "");
}

void set(cairo_t* cr, Rgb c, double alpha) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void text(cairo_t* cr, double cx, double cy, const std::string& s, double size, Rgb colour,
          bool bold, double stretch) {
    cairo_save(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_matrix_t m;
    // Only x is scaled by stretch. Size 10 with stretch 0.8 gives glyphs 8 px wide and 10 px tall.
    cairo_matrix_init_scale(&m, size * stretch, size);
    cairo_set_font_matrix(cr, &m);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    // Offsetting by the bearing plus half the extent puts the centre of the ink, not the origin,
    // on (cx, cy).
    cairo_move_to(cr, cx - (e.x_bearing + e.width / 2), cy - (e.y_bearing + e.height / 2));
    set(cr, colour);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

Point polar(double cx, double cy, double radius, double bearing_deg) {
    double a = bearing_deg * std::numbers::pi / 180;
    // Screen y grows downward, hence -cos. Bearing 90 at radius 10 from (0, 0) lands at (10, 0).
    return {cx + radius * std::sin(a), cy - radius * std::cos(a)};
}

void radial(cairo_t* cr, double cx, double cy, double r0, double r1, double bearing_deg,
            double width) {
    Point a = polar(cx, cy, r0, bearing_deg), b = polar(cx, cy, r1, bearing_deg);
    cairo_save(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void arc_path(cairo_t* cr, double cx, double cy, double radius, double from_deg, double to_deg) {
    // Cairo's angles run clockwise from the positive x axis (y points down).
    auto rad = [](double bearing) { return (bearing - 90) * std::numbers::pi / 180; };
    cairo_arc(cr, cx, cy, radius, rad(from_deg), rad(to_deg));
}

void put(cairo_surface_t* s, int x, int y, Rgb c) {
    fill_exact(s, x, y, 1, 1, c);
}

void fill_exact(cairo_surface_t* s, int x, int y, int w, int h, Rgb c) {
    cairo_surface_flush(s);
    // Nothing is bounds-checked, so the rectangle must lie inside the surface. Pixels are written
    // opaque, with no antialiasing.
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            row(s, j)[i] = 0xff000000u | static_cast<std::uint32_t>(c.r) << 16 |
                           static_cast<std::uint32_t>(c.g) << 8 | c.b;
    cairo_surface_mark_dirty(s);
}

Rgb get(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    // Reads go through unpremultiply, so the result matches the colours write_bmp would see.
    return unpremultiply(row(s, y)[x]);
}

} // namespace artgen
