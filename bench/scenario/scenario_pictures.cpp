/*
 * Compares a rendered RGB picture with a reference PNG, checks picture names a script gives, and
 * draws a gauge or window through the session's panel. hold_against writes a missing reference.
 * Otherwise it refuses a size mismatch from the PNG header, then counts the pixels past the
 * tolerance. Within the allowance it deletes a leftover diff file; beyond it, it writes a diff
 * picture and throws. picture_name_fault returns an empty string when a name is acceptable.
 */
#include "bench/scenario/scenario_pictures.hpp"

#include "bench/session/session.hpp"

#include <algorithm>
#include <stdexcept>

namespace bench {

Held hold_against(const RgbPicture& got, const Reference& ref) {
    if (!std::filesystem::exists(ref.file)) {
        // The folder is made first so that a reference in a new subfolder can be created on the
        // first run, which then passes as written.
        std::filesystem::create_directories(ref.file.parent_path());
        write_png(got, ref.file);
        return Held::written;
    }
    // A reference of another size is refused from its header, before it is decoded.
    const PictureSize size = read_png_size(ref.file);
    if (size.width != got.width || size.height != got.height)
        throw std::runtime_error("the drawing is " + std::to_string(got.width) + " x " +
                                 std::to_string(got.height) + ", the reference " + ref.name +
                                 " is " + std::to_string(size.width) + " x " +
                                 std::to_string(size.height));
    const RgbPicture want = read_png(ref.file);
    const PictureDifference d = compare(got, want, ref.tolerance);
    // With allowed 0, a single pixel past the tolerance fails; with allowed 5, five differing
    // pixels still pass and a sixth fails.
    if (d.differing <= ref.allowed) {
        std::error_code ignored;
        // The error_code overload keeps a missing diff file from throwing.
        std::filesystem::remove(ref.diff_file, ignored); // a stale one from an earlier run
        return Held::same;
    }
    // The diff picture is written before the throw, so the file the message names exists when it
    // is read.
    write_png(difference_picture(got, want, ref.tolerance), ref.diff_file);
    throw std::runtime_error(std::to_string(d.differing) + " pixels differ from " + ref.name +
                             " by more than " + std::to_string(ref.tolerance) + " (at most " +
                             std::to_string(d.largest) + "), in (" + std::to_string(d.x0) + ", " +
                             std::to_string(d.y0) + ")-(" + std::to_string(d.x1) + ", " +
                             std::to_string(d.y1) + "); marked in " + ref.diff_name);
}

std::string picture_name_fault(const std::string& name) {
    const std::filesystem::path file(name);
    if (file.extension() != ".png") return "the picture must be a .png file: \"" + name + "\"";
    // "shots/../a.png" is refused because one part is "..", and a rooted or drive-qualified name
    // is refused from its root name or directory.
    if (file.is_absolute() || file.has_root_name() || file.has_root_directory() ||
        std::any_of(file.begin(), file.end(), [](const auto& part) { return part == ".."; }))
        return "the picture must lie inside the script's folder: \"" + name + "\"";
    return {};
}

Image picture(Session& s, std::optional<GaugeAddress> gauge, std::optional<int> window,
              double scale) {
    if (gauge) return s.panel().picture(gauge->window, gauge->index, scale);
    // A gauge takes precedence over a window, and without either the session's shown window is
    // drawn.
    return s.panel().picture(window.value_or(s.shown_window()), std::nullopt, scale);
}

} // namespace bench
