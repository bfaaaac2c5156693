// The sizes the bench takes and draws: beyond them a panel is a mistake, not a panel.
#pragma once

namespace bench {

// The largest window, gauge and position the bench takes, in size_mm units (and in pixels a side
// of anything it draws): beyond this a panel.cfg line is a mistake, not a panel.
inline constexpr int kMaxPanelSide = 16384;

// The most pixels one image holds (256 MB of them): more is a mistake in a panel, not a panel.
inline constexpr long long kMaxImagePixels = 1LL << 26;

} // namespace bench
