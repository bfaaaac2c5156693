// The one way a window or a gauge is named, from the page and a script down to the module: a
// gauge's address is its window's number and its place in that window, and this is the only
// place where what a person or a script writes ("02", an ident, a gauge name in any case, an
// index) is turned into one.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bench {

// A gauge of a panel: the number of its [WindowNN] and its index among that window's gauges as
// laid out (the gauges that run, in drawing order, then the window's placeholders in line order).
// The number, not the window's place in the panel, so that an address outlives a reload.
struct GaugeAddress {
    int window = 0;
    std::size_t index = 0;
    auto operator<=>(const GaugeAddress&) const = default;
};

// "NN" of a window's or gauge line's number as panel.cfg writes it: two digits at least.
std::string window_key(int number);

// A window as names find it.
struct WindowName {
    int number = 0;
    std::string_view ident; // empty: none
};

// The index in `windows` of the window `which` names: its number ("2", "02", blanks around it
// allowed; a window of that number wins), else its ident ignoring case. Nothing when none does.
std::optional<std::size_t> resolve_window(std::span<const WindowName> windows,
                                          std::string_view which);

// A gauge as names find it: its window's number and its name, listed window by window in the
// order of the addresses' indexes.
struct GaugeName {
    int window = 0;
    std::string_view name;
};

// Where to look for a gauge named without its window.
struct GaugeScope {
    int window = 0;         // the window looked in first (the one shown, or the one given)
    bool elsewhere = false; // then in every other window, where the name must be one gauge's
};

// The gauge `which` names:
// - "WINDOW/NAME": NAME in the window WINDOW names (resolve_window) alone;
// - "NAME": in scope.window, and then, with scope.elsewhere, in the other windows, where only
//   one window may have a gauge of that name.
// A name matches exactly first, then ignoring case; in scope.window a whole number that matches
// no name is the gauge's index there. Nothing when no gauge matches, or several elsewhere.
std::optional<GaugeAddress> resolve_gauge(std::span<const GaugeName> gauges,
                                          std::span<const WindowName> windows,
                                          std::string_view which, GaugeScope scope);

} // namespace bench
