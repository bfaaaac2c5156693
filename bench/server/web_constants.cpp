// Writes the page's constants.js: the values the page shares with the C++ side (the frame
// stream's message words and scales, the mouse action flags), taken from the C++ definitions
// themselves at build time, so that the page never holds a copy of its own.
//
// Usage: web_constants OUTPUT.js
#include "bench/server/stream.hpp"
#include "panel/panel.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

std::string constants() {
    namespace s = bench::stream;
    std::ostringstream out;
    out << R"(// Written at build time by bench/server/web_constants.cpp from the C++ definitions
// the server and the panel system use: change them there.

// The frame stream's messages (bench/server/stream.hpp): the kinds, the box encodings, and the
// words of a message's header (the length word included) and of a box's.
)";
    out << "export const stream = Object.freeze({ idle: " << s::idle << ", frame: " << s::frame
        << ", ended: " << s::ended << ", raw: " << s::raw << ", png: " << s::png
        << ", header_words: " << s::header_words << ", box_words: " << s::box_words << " });\n";
    out << "\n// The scales a stream or snapshot takes, rounded to hundredths.\n";
    out << "export const min_scale = " << bench::min_scale << ", max_scale = " << bench::max_scale
        << ";\n";
    out << "\n// The mouse actions a mouse area answers (panel/panel.hpp).\n";
    out << "export const kMouseLeftSingle = " << hex(panel::kMouseLeftSingle) << ";\n";
    out << "export const kMouseLeftDrag = " << hex(panel::kMouseLeftDrag) << ";\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_constants OUTPUT.js\n");
        return 2;
    }
    std::ofstream file(argv[1], std::ios::binary);
    file << constants();
    file.close();
    if (!file) {
        std::fprintf(stderr, "web_constants: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
