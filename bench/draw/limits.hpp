// The sizes the bench takes and draws: beyond them a panel is a mistake, not a panel.
#pragma once

#include <cstdint>

namespace bench {

// The largest window, gauge and position the bench takes, in size_mm units (and in pixels a side
// of anything it draws): beyond this a panel.cfg line is a mistake, not a panel.
inline constexpr int kMaxPanelSide = 16384;

// The most pixels one image holds (256 MB of them): more is a mistake in a panel, not a panel.
inline constexpr long long kMaxImagePixels = 1LL << 26;

// The most gauges one window places: far more than the 100 that gauge00 to gauge99 name, far
// fewer than would make a panel of gauges stacked on one another take gigabytes.
inline constexpr int kMaxWindowGauges = 1000;

// The most windows one panel loads. A simulator's panel has a few dozen at most (the main panel,
// its views, the radio stack, each pop-up); every window loaded keeps its gauges, its drawing
// and its layers (about 1.5 MB for a small one, more at each scale drawn), so that 1200 windows
// took 1.8 GB and 3000 more than a 32-bit process has. 256 is ten times what a real panel
// needs and keeps a panel of small windows within a few hundred megabytes.
inline constexpr int kMaxPanelWindows = 256;

// The largest panel.cfg read (real ones hold a few kilobytes) and the largest picture file (a
// PNG of kMaxImagePixels barely compressed): beyond these a file is not what it claims to be.
inline constexpr std::uintmax_t kLargestPanelConfig = 16 << 20;
inline constexpr std::uintmax_t kLargestPictureFile = 1u << 28;

} // namespace bench
