/*
 * Splits a scenario line into words in a single pass, tracking whether a word and a quote are
 * open, and reads numbers strictly.
 */
#include "bench/scenario/scenario_words.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace bench {

Words words(std::string_view line) {
    Words out;
    std::string w;
    bool in_word = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                w += c;
        } else if (c == '"') {
            // A quote opens a word even when nothing follows it, so "" yields an empty word, and
            // ab"c d" yields the single word abc d.
            quoted = in_word = true;
        } else if (c == '#') {
            out.comment = i;
            break;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) out.words.push_back(std::move(w));
            w.clear();
            in_word = false;
        } else {
            w += c;
            in_word = true;
        }
    }
    // An unclosed quoted word is dropped and reported only through open_quote.
    if (in_word && !quoted) out.words.push_back(std::move(w));
    out.open_quote = quoted;
    return out;
}

std::optional<double> parse_number(const std::string& s) {
    // strtod would skip leading blanks, so they are refused here; the end check refuses trailing
    // text, and isfinite refuses inf, nan and overflow.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

} // namespace bench
