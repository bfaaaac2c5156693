// Fuzz target: the PE reader on a whole .gau file, then the bitmap decoder on every bitmap
// resource it found (the version resource is read by the reader itself). Every input must end
// in a result or in PeError / BitmapError; anything else escaping, or a sanitizer report, is a
// finding.
#include "host/bitmap.hpp"
#include "host/pe_image.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        host::PeFile f = host::PeFile::parse(std::vector<std::uint8_t>(data, data + size), "f.gau");
        for (const host::PeBitmapResource& b : f.bitmaps) {
            try {
                const host::Bitmap bm = host::decode_dib(b.dib, "f.gau: bitmap");
                // What the bench reads of a decoded bitmap: every pixel is there.
                if (bm.pixels.size() != static_cast<std::size_t>(bm.width) * bm.height)
                    __builtin_trap();
            } catch (const host::BitmapError&) {
            }
        }
    } catch (const host::PeError&) {
    }
    return 0;
}
