// Where the windows of a panel sit on the screen. A window names one of nine places with
// position= (0 upper left, 1 upper middle, 2 upper right, 3 middle left, 4 centre, 5 middle
// right, 6 lower left, 7 lower middle, 8 lower right), or, in later panel files, its top-left
// corner and size as fractions of the screen with window_pos=X,Y and window_size=W,H, which then
// win over position=. zorder= stacks windows: a higher one is drawn over a lower one, equal
// ones in panel order. The screen is as wide as the widest window and three quarters as tall,
// the era's 4:3 screens.
#pragma once

#include "bench/draw/box.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct WindowPlacement {
    std::optional<int> position;               // position=, 0 to 8
    std::optional<std::array<double, 2>> pos;  // window_pos=X,Y, fractions of the screen
    std::optional<std::array<double, 2>> size; // window_size=W,H, fractions of the screen
    int zorder = 0;                            // zorder=
};

// Reads a window key that places the window (position, window_pos, window_size, zorder; the
// key in lower case). Returns false for any other key. A bad value leaves the placement as it
// was and sets `fault` to the reason; a good one clears it.
bool read_placement_key(WindowPlacement& p, std::string_view key, std::string_view value,
                        std::string& fault);

// The screen for windows of these sizes (design units at scale 1): as wide as the widest and
// three quarters as tall (at least one pixel each way).
std::array<int, 2> screen_size(const std::vector<std::array<int, 2>>& window_sizes);

// A screen size as given on the command line and to the page's API, "WIDTHxHEIGHT" ("640x480",
// "x" or "X"): two whole numbers of pixels, each from 1 to the largest side the bench draws
// (kMaxPanelSide). Nothing for anything else.
std::optional<std::array<int, 2>> parse_screen_size(std::string_view text);

// Where a window of width x height pixels lies on a screen of screen_w x screen_h pixels.
// window_pos places its corner and window_size gives its size when present; otherwise
// position= picks one of the nine places (upper left without one). A window taller or wider
// than the screen keeps its top-left corner on it.
Box place_window(const WindowPlacement& p, int width, int height, int screen_w, int screen_h);

} // namespace bench
