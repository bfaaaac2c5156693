/*
 * Parses the placement keys of a panel window, works out the screen size, and computes the box
 * each window occupies on that screen. read_placement_key fills a WindowPlacement from key/value
 * text, using the local parsers, which accept a value only when all of its trimmed text parses.
 * place_window then turns that placement into pixels. A size from window_size applies in either
 * case. A corner from window_pos wins over the nine-place grid.
 */
#include "bench/panel/window_place.hpp"

#include "bench/draw/limits.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace bench {

namespace {

// Strips blanks and tabs from both ends, and a carriage return from the end only.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::optional<int> whole(std::string_view s) {
    s = trim(s);
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text with anything left over (such as "3x"), a leading '+' or a value beyond int gives
    // nothing.
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A fraction of the screen from 0 to 1, as written ("0.25", "1").
std::optional<double> fraction(std::string_view s) {
    const std::string text(trim(s));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The range test is written negated so that a NaN result also fails.
    if (end != text.c_str() + text.size() || !(v >= 0 && v <= 1)) return std::nullopt;
    return v;
}

std::optional<std::array<double, 2>> two_fractions(std::string_view value) {
    // Splits at the first comma, so "0.1,0.2,0.3" fails because "0.2,0.3" is not one fraction.
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto a = fraction(value.substr(0, comma)), b = fraction(value.substr(comma + 1));
    if (!a || !b) return std::nullopt;
    return std::array<double, 2>{*a, *b};
}

int rounded(double v) {
    return static_cast<int>(std::lround(v));
}

} // namespace

bool read_placement_key(WindowPlacement& p, std::string_view key, std::string_view value,
                        std::string& fault) {
    // Returns true for every known key, even when its value is bad, so callers must check fault
    // rather than the result.
    fault.clear();
    const std::string shown(trim(value));
    if (key == "position") {
        const auto v = whole(value);
        if (!v || *v < 0 || *v > 8)
            fault = "position must be a place from 0 to 8, found '" + shown + "'";
        else
            p.position = *v;
    } else if (key == "window_pos" || key == "window_size") {
        const auto v = two_fractions(value);
        if (!v)
            fault = std::string(key) + " needs two fractions of the screen from 0 to 1, X,Y" +
                    (key == "window_size" ? " (W,H)" : "") + ", found '" + shown + "'";
        else if (key == "window_pos")
            p.pos = *v;
        else if ((*v)[0] <= 0 || (*v)[1] <= 0)
            fault = "window_size must be larger than 0 each way, found '" + shown + "'";
        else
            p.size = *v;
    } else if (key == "zorder") {
        const auto v = whole(value);
        if (!v)
            fault = "zorder needs a whole number, found '" + shown + "'";
        else
            p.zorder = *v;
    } else {
        return false;
    }
    return true;
}

std::array<int, 2> screen_size(const std::vector<std::array<int, 2>>& window_sizes) {
    int widest = 1;
    for (const auto& s : window_sizes)
        widest = std::max(widest, s[0]);
    // Rounds three quarters of the width to the nearest pixel: a width of 640 gives (1920+2)/4 =
    // 480, and 641 gives 481.
    return {widest, std::max(1, (widest * 3 + 2) / 4)};
}

std::optional<std::array<int, 2>> parse_screen_size(std::string_view text) {
    // With a second separator, as in "640x480x2", the height text "480x2" fails the full-length
    // check.
    const auto x = text.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    std::array<int, 2> size{};
    const std::string_view parts[2] = {text.substr(0, x), text.substr(x + 1)};
    for (int i = 0; i < 2; ++i) {
        const std::string_view s = parts[i];
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), size[i]);
        if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || size[i] < 1 ||
            size[i] > kMaxPanelSide)
            return std::nullopt;
    }
    return size;
}

Box place_window(const WindowPlacement& p, int width, int height, int screen_w, int screen_h) {
    Box b{0, 0, width, height};
    if (p.size) {
        b.w = std::max(1, rounded((*p.size)[0] * screen_w));
        b.h = std::max(1, rounded((*p.size)[1] * screen_h));
    }
    if (p.pos) {
        b.x = rounded((*p.pos)[0] * screen_w);
        b.y = rounded((*p.pos)[1] * screen_h);
        // A corner from window_pos is used as given, with no keeping on the screen.
        return b;
    }
    const int place = p.position.value_or(0);
    // Column and row of the place: left, middle, right; upper, middle, lower.
    const auto along = [](int which, int room, int size) {
        // On a 640x480 screen, a 200x100 window at place 5 (column 2, row 1) lands at x = 440 and
        // y = 190.
        return std::max(0, which == 0 ? 0 : which == 1 ? (room - size) / 2 : room - size);
    };
    b.x = along(place % 3, screen_w, b.w);
    b.y = along(place / 3, screen_h, b.h);
    return b;
}

} // namespace bench
