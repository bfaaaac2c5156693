// A box of pixels, the one form the drawing, the frames and the frame stream share: the top-left
// pixel and the size. The boxes a frame changed are merged by merge_overlapping().
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    int right() const { return x + w; }  // the first column past the box
    int bottom() const { return y + h; } // the first row past the box
};

// The box from (x0, y0) to (x1, y1), x1 and y1 excluded.
inline Box box_between(int x0, int y0, int x1, int y1) {
    return {x0, y0, x1 - x0, y1 - y0};
}

// The smallest box holding both (an empty one holds nothing).
inline Box unite(const Box& a, const Box& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return box_between(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.right(), b.right()),
                       std::max(a.bottom(), b.bottom()));
}

// The pixels in both; an empty box when they share none.
inline Box intersect(const Box& a, const Box& b) {
    const Box both = box_between(std::max(a.x, b.x), std::max(a.y, b.y),
                                 std::min(a.right(), b.right()), std::min(a.bottom(), b.bottom()));
    return both.empty() ? Box{} : both;
}

inline bool overlap(const Box& a, const Box& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Merges boxes that overlap into the box holding both, until none overlap; boxes apart stay
// apart, so a change in two distant gauges is two small boxes rather than one covering both.
inline void merge_overlapping(std::vector<Box>& boxes) {
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < boxes.size() && !merged; ++j)
                if (overlap(boxes[i], boxes[j])) {
                    boxes[i] = unite(boxes[i], boxes[j]);
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
    }
}

} // namespace bench
