// artgen ROOT [drawing...]: redraws every registered drawing (or the named ones) into the
// modules' res/ folders under ROOT, with PNG previews in ROOT/build/artgen/preview.
#include "artgen.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: artgen ROOT [drawing...]\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    artgen::set_preview_dir(root / "build" / "artgen" / "preview");
    std::vector<std::string> wanted(argv + 2, argv + argc);
    for (const std::string& w : wanted) {
        bool known = false;
        for (const artgen::Drawing& d : artgen::drawings())
            known = known || w == d.name;
        if (!known) {
            std::fprintf(stderr, "artgen: no drawing named \"%s\"; known:", w.c_str());
            for (const artgen::Drawing& d : artgen::drawings())
                std::fprintf(stderr, " %s", d.name);
            std::fprintf(stderr, "\n");
            return 2;
        }
    }
    // Registration order follows static initialisation, which is unspecified: run by name.
    std::vector<artgen::Drawing> all = artgen::drawings();
    std::sort(all.begin(), all.end(), [](const artgen::Drawing& a, const artgen::Drawing& b) {
        return std::string(a.name) < b.name;
    });
    try {
        for (const artgen::Drawing& d : all) {
            bool run = wanted.empty();
            for (const std::string& w : wanted)
                run = run || w == d.name;
            if (run) d.draw(root);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "artgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
