/*
 * Finds what a name in a panel.cfg probably meant: the closest gauge name within two edits,
 * ignoring case, or a module found only as a cabinet file in a search folder.
 */
#include "bench/panel/panel_names.hpp"

#include "bench/panel/panel_config.hpp"
#include "bench/panel/panel_files.hpp"

#include <algorithm>

namespace bench {

namespace {

// Levenshtein distance kept in one rolling row: row[j] is the cost for b's first j letters, and
// diagonal holds the previous row's row[j-1].
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

} // namespace

std::string nearest_name(std::string_view name, const std::vector<std::string>& names) {
    const std::string wanted = lower(name);
    std::string best;
    // Only distances below 3 win, and the strict comparisons keep the earliest of equal
    // candidates; a distance equal to the name's length is refused, so "ab" never matches "xy".
    std::size_t best_distance = 3;
    for (const std::string& n : names) {
        const std::size_t d = edit_distance(wanted, lower(n));
        if (d < best_distance && d < std::max<std::size_t>(wanted.size(), 1)) {
            best = n;
            best_distance = d;
        }
    }
    return best;
}

std::string cabinet_note(const std::vector<std::filesystem::path>& dirs, std::string_view module) {
    for (const auto& d : dirs) {
        // The first folder of the search holding a regular .cab file gives the note.
        const auto cab = find_ignoring_case(d, std::string(module) + ".cab");
        std::error_code ec;
        if (cab && std::filesystem::is_regular_file(*cab, ec))
            return "; " + cab->string() + std::string(kCabinet);
    }
    return {};
}

} // namespace bench
