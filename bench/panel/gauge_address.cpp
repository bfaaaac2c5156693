/*
 * Turns text naming a window or gauge into a window index or a GaugeAddress. A window is found by
 * number, then by ident ignoring case; a gauge by an optional "WINDOW/" prefix, then by name in
 * the scope's window (exact before case-insensitive), then by index there, and finally by a name
 * that only one other window holds. The helpers scan one flat GaugeName list, where a gauge's
 * index is its position among the entries of its own window.
 */
#include "bench/panel/gauge_address.hpp"

#include "bench/panel/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace bench {

namespace {

// Strips leading and trailing whitespace, returning a view into the same text.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// A whole number written in digits alone.
template <typename T> std::optional<T> digits_value(std::string_view s) {
    // The digit check rejects signs and any other character, so from_chars can only fail here on a
    // value too large for T.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The gauge of window `window` that `name` names there: exactly, then ignoring case.
std::optional<GaugeAddress> named_in(std::span<const GaugeName> gauges, int window,
                                     std::string_view name) {
    // Two passes: an exact match later in the window beats a case-insensitive one earlier; the
    // index counts only this window's gauges.
    for (const bool exact : {true, false}) {
        std::size_t index = 0;
        for (const GaugeName& g : gauges) {
            if (g.window != window) continue;
            if (exact ? g.name == name : same_ignoring_case(g.name, name))
                return GaugeAddress{window, index};
            ++index;
        }
    }
    return std::nullopt;
}

std::size_t gauges_in(std::span<const GaugeName> gauges, int window) {
    return static_cast<std::size_t>(std::count_if(
        gauges.begin(), gauges.end(), [window](const GaugeName& g) { return g.window == window; }));
}

} // namespace

// Pads 0 to 9 to two digits: 2 gives "02", 12 gives "12", 123 gives "123"; negatives are not
// padded.
std::string window_key(int number) {
    return (number >= 0 && number < 10 ? "0" : "") + std::to_string(number);
}

std::optional<std::size_t> resolve_window(std::span<const WindowName> windows,
                                          std::string_view which) {
    const std::string_view w = trimmed(which);
    // Text that is all digits is tried as a number first, so "2" and "02" both find window 2; if
    // no window has that number, it is still tried as an ident.
    if (const auto n = digits_value<int>(w))
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i].number == *n) return i;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (!windows[i].ident.empty() && same_ignoring_case(windows[i].ident, w)) return i;
    return std::nullopt;
}

std::optional<GaugeAddress> resolve_gauge(std::span<const GaugeName> gauges,
                                          std::span<const WindowName> windows,
                                          std::string_view which, GaugeScope scope) {
    // Only the first slash splits; with a window given, the search stays inside it because
    // elsewhere is turned off.
    if (const auto slash = which.find('/'); slash != std::string_view::npos) {
        const auto w = resolve_window(windows, which.substr(0, slash));
        if (!w) return std::nullopt;
        scope = {windows[*w].number, false};
        which = which.substr(slash + 1);
    }
    // A name wins over an index, so a gauge named "3" is found before the gauge at index 3.
    if (const auto found = named_in(gauges, scope.window, which)) return found;
    // An index must be below the count of gauges in the scope's window.
    if (const auto n = digits_value<std::size_t>(which); n && *n < gauges_in(gauges, scope.window))
        return GaugeAddress{scope.window, *n};
    if (!scope.elsewhere) return std::nullopt;
    // Elsewhere on the panel: only a name that one window has (its first gauge of that name).
    for (const bool exact : {true, false}) {
        std::optional<GaugeAddress> found;
        for (const WindowName& w : windows) {
            if (w.number == scope.window) continue;
            std::size_t index = 0;
            for (const GaugeName& g : gauges) {
                if (g.window != w.number) continue;
                if (exact ? g.name == which : same_ignoring_case(g.name, which)) {
                    if (found) return std::nullopt; // several: it must be named with its window
                    found = GaugeAddress{w.number, index};
                    break;
                }
                ++index;
            }
        }
        if (found) return found;
    }
    return std::nullopt;
}

} // namespace bench
