// A scenario's pictures held against the references it names.
#pragma once

#include "bench/draw/picture.hpp"
#include "bench/panel/gauge_address.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace bench {

// A reference picture and how near a drawing must come to it.
struct Reference {
    std::filesystem::path file;
    std::string name; // as the script names it, for messages
    std::filesystem::path diff_file;
    std::string diff_name;
    int tolerance = 0;        // the difference per channel allowed, 0 to 255
    std::int64_t allowed = 0; // pixels that may differ by more
};

enum class Held { same, written };

// Holds `got` against the reference: a missing reference is written from it (written); a
// reference of another size, or one that more pixels than allowed differ from by more than the
// tolerance, throws std::runtime_error saying so (the differing pixels marked in the diff file,
// written then); else same, and a diff file from an earlier run is removed.
Held hold_against(const RgbPicture& got, const Reference& ref);

// Why a picture file a script names to write may not be written, or empty when it may: it must
// be a .png inside the script's folder (a relative name that does not climb out of it), so that
// a script cannot overwrite any other file.
std::string picture_name_fault(const std::string& name);

class Session;

// A gauge alone, a window, or without either the window shown, drawn whole at `scale`.
Image picture(Session& s, std::optional<GaugeAddress> gauge, std::optional<int> window,
              double scale);

} // namespace bench
