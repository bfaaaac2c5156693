/*
 * Reads panel.cfg text into a PanelConfig: parse_panel_config splits the text into numbered lines,
 * feeds each one in order to a Parser, then calls finish once. The Parser tracks which section it
 * is in: a [WindowNN], [Window Titles] or one it ignores. It fills one PanelWindow for each
 * first-seen window number with its keys and gauge lines. For every line it cannot use, it appends
 * a ConfigError and goes on. finish sorts gauges and windows by number, applies the [Window
 * Titles] rules and orders the errors by line; find_window, first_shown_window and window_list
 * then query that finished, sorted result.
 */
#include "bench/panel/panel_config.hpp"

#include "bench/panel/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

namespace bench {

// Each byte goes to std::tolower as unsigned char, because tolower takes only values representable
// as unsigned char (or EOF), and a plain char holding a byte above 0x7F may be negative.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {

// The blanks are space, tab, CR and LF, so a CR left at the end of a CRLF line is removed here;
// other whitespace such as a form feed is kept.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Drops a "//" or ";" comment (whichever comes first) from a line.
std::string_view strip_comment(std::string_view line) {
    // npos is the largest size_t, so when neither marker occurs the min is npos and substr keeps
    // the whole line; a ';' or "//" inside a value, a title for instance, also ends the line
    // there.
    const auto semi = line.find(';');
    const auto slashes = line.find("//");
    return line.substr(0, std::min(semi, slashes));
}

std::optional<int> parse_int(std::string_view s) {
    s = trim(s);
    // from_chars accepts a leading '-' but not '+', so the '+' is dropped by hand; a lone "+"
    // leaves an empty view, which is rejected below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Rejected: a value out of range for int (ec is result_out_of_range), trailing text such as
    // "12px", and empty input.
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// Digits only, with no sign, so that keys like "window-1" or "gauge+2" are not taken as numbered.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Text as UTF-8: kept when it already is, otherwise read as Latin-1, the era's other encoding.
std::string utf8(std::string_view s) {
    std::size_t i = 0;
    bool valid = true;
    while (i < s.size() && valid) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The length of a UTF-8 sequence follows from its lead byte: 0xxxxxxx gives 1, 110xxxxx
        // gives 2, 1110xxxx gives 3 and 11110xxx gives 4; a continuation byte, or 0xF8 and above,
        // as a lead gives 0 and marks the text invalid.
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        // A sequence must fit inside the text, and a lead of 0xC0 or 0xC1 is refused, because it
        // could only encode an ASCII value overlong; the scan stops at the first invalid sequence.
        valid = n > 0 && i + n <= s.size() && (n == 1 || c >= 0xC2);
        for (std::size_t k = 1; valid && k < n; ++k)
            valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        i += n;
    }
    // Example: a byte 0xE9 followed by an ASCII letter fails, because 0xE9 >> 4 is 14 and asks for
    // two continuation bytes, so the whole string is re-encoded below.
    if (valid) return std::string(s);
    // Latin-1 maps each byte to the code point of the same value, so each byte from 0x80 to 0xFF
    // becomes two bytes: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Always returns at least one part: a value with no comma gives one part, and "a,,b" gives three
// with an empty middle one; each part is trimmed.
std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto comma = s.find(',');
        parts.push_back(trim(s.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return parts;
}

// "NN" after a prefix such as "window" or "gauge", compared without case: the number; -1 when
// the key does not start with the prefix; -2 when it does but no whole number follows.
int numbered(std::string_view key_lower, std::string_view prefix) {
    // Examples: "window07" and "window 07" give 7; "window" and "windowx" give -2; "views" gives
    // -1; a number too large for int also gives -2.
    if (key_lower.size() < prefix.size() || key_lower.substr(0, prefix.size()) != prefix) return -1;
    const std::string_view rest = trim(key_lower.substr(prefix.size()));
    if (!all_digits(rest)) return -2;
    const auto n = parse_int(rest);
    return n ? *n : -2;
}

// The digits written after "gauge" in a gauge key (blanks between them and the key left out).
std::size_t gauge_digits(std::string_view key_lower) {
    // Used only after numbered has found the prefix, so the substr start is in range; "gauge1"
    // gives 1 and "gauge 01" gives 2.
    return trim(key_lower.substr(std::string_view("gauge").size())).size();
}

// Line-by-line reader: line() must be called for each line in order with its 1-based number, then
// finish() once. It writes straight into the PanelConfig it holds by reference. window_ is an
// index into cfg_.windows, which is only appended to until finish reorders it.
class Parser {
  public:
    explicit Parser(PanelConfig& cfg) : cfg_(cfg) {}

    void line(int number, std::string_view raw) {
        // Set first so that every error raised for this line, including those from section and
        // title, carries its number.
        line_ = number;
        const std::string_view text = trim(strip_comment(raw));
        if (text.empty()) return;
        // Anything that starts with '[' is a header; section() reads only up to the first ']'.
        if (text.front() == '[') return section(text);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos)
            return error("expected key=value, found '" + std::string(text) + "'");
        // The key is lowered so that FILE=, File= and file= match; the value keeps its case.
        const std::string key = lower(trim(text.substr(0, eq)));
        const std::string_view value = trim(text.substr(eq + 1));
        if (key.empty()) return error("a value with no key");
        if (in_titles_) return title(key, value);
        if (window_ >= 0) return window_key(key, value);
        // Keys of sections the bench does not use are ignored.
    }

    void finish() {
        // The file's last section runs to the last line read; for each earlier section, section()
        // already set last_line when the next header came.
        if (window_ >= 0) cfg_.windows[window_].last_line = line_;
        auto& windows = cfg_.windows;
        // Sorted only after every line is read, so a gauge02 written before gauge01 still ends up
        // second; stable sorts keep file order between equal numbers.
        for (auto& w : windows)
            std::stable_sort(w.gauges.begin(), w.gauges.end(),
                             [](const auto& a, const auto& b) { return a.index < b.index; });
        std::stable_sort(windows.begin(), windows.end(),
                         [](const auto& a, const auto& b) { return a.number < b.number; });
        // Titles are checked only when the file has a [Window Titles] section; without one, every
        // [WindowNN] is kept untitled.
        if (has_titles_) check_titles();
        // Faults in line order, however they were found.
        std::stable_sort(cfg_.errors.begin(), cfg_.errors.end(),
                         [](const auto& a, const auto& b) { return a.line < b.line; });
    }

  private:
    void check_titles() {
        auto& windows = cfg_.windows;
        // With [Window Titles] the panel has the windows it lists from Window00 up to the first
        // gap; a window section without a title is not read.
        int listed = 0;
        // Example: titles for 0, 1 and 3 give listed = 2, so window 3's title is reported as
        // coming after a gap and [Window03] is dropped below.
        while (titles_.contains(listed))
            ++listed;
        for (const auto& [number, t] : titles_) {
            // Each title's own line is set so that its error points there and not at the file's
            // last line.
            line_ = t.line;
            if (number >= listed) {
                error("window" + bench::window_key(number) +
                      " comes after a gap in [Window Titles] (no window" +
                      bench::window_key(listed) + "): not read");
            } else if (!window_lines_.contains(number)) {
                error("window" + bench::window_key(number) + " has no [Window" +
                      bench::window_key(number) + "] section");
            }
        }
        std::vector<PanelWindow> kept;
        for (auto& w : windows) {
            // Every window below listed has a title, since listed stops at the first number
            // without one, so at() cannot throw here.
            if (w.number < listed) {
                w.title = titles_.at(w.number).text;
                kept.push_back(std::move(w));
            } else {
                line_ = w.line;
                error("[Window" + bench::window_key(w.number) +
                      "] has no title in [Window Titles]: ignored");
            }
        }
        windows = std::move(kept);
    }

    // A title's UTF-8 text and its line, kept for the duplicate and gap messages.
    struct Title {
        std::string text;
        int line;
    };

    // What the line said is quoted with its control bytes escaped and at most its first
    // kMostQuoted characters, so that a line of megabytes or of terminal escapes is not echoed.
    void error(const std::string& message) {
        cfg_.errors.push_back({cfg_.source, line_, shown(message, kMostQuoted)});
    }

    void section(std::string_view text) {
        // A header closes the window being read; that window's last line is the one just before
        // the header, even if it is blank or a comment.
        if (window_ >= 0) cfg_.windows[window_].last_line = line_ - 1;
        // Reset first, so keys after an unknown or broken header are ignored rather than added to
        // the previous window.
        window_ = -1;
        in_titles_ = false;
        const auto close = text.find(']');
        if (close == std::string_view::npos) return error("section name without ']'");
        // Only the text between '[' and the first ']' is used, trimmed and lowered; anything after
        // ']' is ignored.
        const std::string name = lower(trim(text.substr(1, close - 1)));
        if (name == "window titles") {
            in_titles_ = has_titles_ = true;
            return;
        }
        const int n = numbered(name, "window");
        if (n == -1) return; // another section ([Views], [Vcockpit01], ...): not ours
        if (n < 0)
            return error("section [" + std::string(trim(text.substr(1, close - 1))) +
                         "] is not [WindowNN]: ignored");
        // A second section of the same number is reported, and since window_ stays -1 its keys are
        // skipped, so the first section's values stand.
        if (const auto first = window_lines_.find(n); first != window_lines_.end())
            return error("window " + std::to_string(n) + " defined twice (first on line " +
                         std::to_string(first->second) + ")");
        window_lines_[n] = line_;
        PanelWindow w;
        w.number = n;
        w.line = line_;
        cfg_.windows.push_back(std::move(w));
        // window_ becomes the index of the entry just appended, for window_key and gauge.
        window_ = static_cast<int>(cfg_.windows.size()) - 1;
    }

    void title(const std::string& key, std::string_view value) {
        const int n = numbered(key, "window");
        if (n < 0) return error("'" + key + "' in [Window Titles] is not windowNN");
        // A repeated title is reported, and the first one stays.
        if (const auto first = titles_.find(n); first != titles_.end())
            return error(key + " titled twice (first on line " +
                         std::to_string(first->second.line) + ")");
        // Passed through utf8 so that a Latin-1 file still yields valid UTF-8 titles.
        titles_[n] = {utf8(value), line_};
    }

    // A whole number of size_mm or a gauge line within the bench's limits.
    std::optional<int> bounded(std::string_view text, const std::string& what, int low) {
        // Both faults are reported here, so callers only return on nullopt; low is 1 for sizes and
        // -kMaxPanelSide for positions.
        const auto v = parse_int(text);
        if (!v) {
            error(what + " is not a whole number: '" + std::string(text) + "'");
        } else if (*v < low || *v > kMaxPanelSide) {
            error(what + " must be " + (low > 0 ? "from 1" : "from " + std::to_string(low)) +
                  " to " + std::to_string(kMaxPanelSide) + ", found " + std::to_string(*v));
            return std::nullopt;
        }
        return v;
    }

    void window_key(const std::string& key, std::string_view value) {
        // The section's window, found by the index set when its header was read.
        PanelWindow& w = cfg_.windows[window_];
        if (key == "file") {
            w.background = std::string(value);
            w.background_line = line_;
        } else if (key == "size_mm") {
            // size_mm=800 gives width 800 and height 0, and size_mm=800,600 gives both; three
            // parts or a bad part is reported and the window keeps its earlier values.
            const auto parts = split_commas(value);
            if (parts.size() > 2)
                return error("size_mm needs a width, or a width and a height, found '" +
                             std::string(value) + "'");
            const auto width = bounded(parts[0], "size_mm width", 1);
            if (!width) return;
            const auto height =
                parts.size() == 2 ? bounded(parts[1], "size_mm height", 1) : std::optional<int>(0);
            if (!height) return;
            // Both are written only after both pass, so a bad height leaves the width as it was
            // too.
            w.design_width = *width;
            w.design_height = *height;
        } else if (key == "visible") {
            const auto v = parse_int(value);
            if (!v) return error("visible needs 0 or 1, found '" + std::string(value) + "'");
            // Any whole number other than 0 counts as visible; visible=2, for instance, shows the
            // window.
            w.visible = *v != 0;
        } else if (key == "ident") {
            w.ident = utf8(value);
        } else if (std::string fault; read_placement_key(w.place, key, value, fault)) {
            if (!fault.empty()) error(fault);
        } else if (const int n = numbered(key, "gauge"); n >= 0 && gauge_digits(key) >= 2) {
            gauge(n, key, value);
        } else if (n >= 0) {
            // gauge1= could be read as gauge01, but the panel would then hold a key its reader
            // and its designer see differently; the number is written with two digits.
            error("'" + key + "' is not gaugeNN (two digits: gauge" + bench::window_key(n) +
                  "): the line is not read");
        } else if (n == -2) {
            error("'" + key + "' is not gaugeNN: the line is not read");
        }
        // Other window keys (background_color, ...) do not concern the bench.
    }

    void gauge(int index, const std::string& key, std::string_view value) {
        // Recorded before any check, so gauge_keys lists the line even when it is rejected below.
        cfg_.windows[window_].gauge_keys.emplace_back(index, line_);
        const std::string where = key + ": ";
        const auto parts = split_commas(value);
        // parts[0] always exists, since split_commas returns at least one part.
        const std::string_view name = parts[0];
        GaugePlacement g;
        g.index = index;
        g.line = line_;
        // Example: "Engine!Rpm" splits at '!'. With no '!', "Engine.Rpm" splits at its first '.',
        // while "Engine.gau" and "Engine" leave sep at npos and name the module alone.
        auto sep = name.find('!');
        if (sep == std::string_view::npos) {
            // The older Module.Gauge form; "Module.gau" and a bare "Module" name the module alone.
            sep = name.find('.');
            if (sep != std::string_view::npos && lower(trim(name.substr(sep))) == ".gau")
                sep = std::string_view::npos;
        }
        // With sep at npos, substr takes the whole name.
        g.module = std::string(trim(name.substr(0, sep)));
        if (sep != std::string_view::npos) {
            g.gauge = std::string(trim(name.substr(sep + 1)));
            if (g.gauge.empty())
                return error(where + "gauge name missing in '" + std::string(name) + "'");
        }
        // The ".gau" ending is dropped whatever its case, so "Engine.GAU!Rpm" gives the module
        // "Engine".
        if (lower(g.module).ends_with(".gau")) g.module.resize(g.module.size() - 4);
        if (g.module.empty())
            return error(where + "module name missing in '" + std::string(name) + "'");
        // The name plus x and y, and optionally width and height.
        if (parts.size() < 3 || parts.size() > 5)
            return error(where + "expected Module!Gauge, x, y[, w[, h]], found " +
                         std::to_string(parts.size()) + " fields");
        static constexpr const char* kFields[] = {"", "x", "y", "width", "height"};
        // values[0] stays unused, so that the indexes match parts and kFields.
        int values[5] = {};
        for (std::size_t i = 1; i < parts.size(); ++i) {
            // Positions may go down to -kMaxPanelSide, while widths and heights start at 1.
            const auto v = bounded(parts[i], where + kFields[i], i >= 3 ? 1 : -kMaxPanelSide);
            if (!v) return;
            values[i] = *v;
        }
        g.x = values[1];
        g.y = values[2];
        // A width or height that is not written stays absent rather than 0.
        if (parts.size() >= 4) g.width = values[3];
        if (parts.size() >= 5) g.height = values[4];
        // The duplicate check comes after the value checks, so a second gauge line with a bad
        // field reports the field fault; the first valid line for a number wins.
        const auto [first, fresh] = gauge_lines_.try_emplace({window_, index}, line_);
        if (!fresh)
            return error(where + "defined twice (first on line " + std::to_string(first->second) +
                         ")");
        cfg_.windows[window_].gauges.push_back(std::move(g));
    }

    PanelConfig& cfg_;
    int line_ = 0;
    int window_ = -1; // index of the [WindowNN] being read, -1 outside one
    bool in_titles_ = false;
    // Stays true once any [Window Titles] section has been seen, even if later sections follow.
    bool has_titles_ = false;
    // Kept by number for the checks, so that a file of many lines reads in n log n.
    std::map<int, Title> titles_;                    // [Window Titles] by window number
    // Used both to refuse a repeated header and to report titles whose window has no section.
    std::map<int, int> window_lines_;                // [WindowNN] sections: NN -> line
    std::map<std::pair<int, int>, int> gauge_lines_; // (window, gaugeNN) -> line
};

} // namespace

std::string ConfigError::text() const {
    // A line of 0 leaves the number out, for faults about the file as a whole.
    return line > 0 ? file + ":" + std::to_string(line) + ": " + message : file + ": " + message;
}

PanelConfig parse_panel_config(std::string_view text, const std::string& source) {
    PanelConfig cfg;
    cfg.source = source;
    Parser parser(cfg);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3); // a UTF-8 byte order mark
    // Line numbers start at 1 and count every '\n'-ended line, comments and blank lines included.
    int number = 0;
    while (!text.empty()) {
        // The text is split on '\n' alone; a CR before it is removed by trim in Parser::line. Text
        // ending in '\n' gives no extra empty line, because the loop stops once the text is empty.
        const auto nl = text.find('\n');
        parser.line(++number, text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    // Must come after the last line: it closes the last window's range and sorts everything.
    parser.finish();
    return cfg;
}

const PanelWindow* find_window(const PanelConfig& cfg, std::string_view which) {
    // The names are built in cfg.windows order, so the index resolve_window gives addresses the
    // same window.
    std::vector<WindowName> names;
    for (const auto& w : cfg.windows)
        names.push_back({w.number, w.ident});
    const auto index = resolve_window(names, which);
    return index ? &cfg.windows[*index] : nullptr;
}

const PanelWindow* first_shown_window(const PanelConfig& cfg) {
    // Windows are sorted by number after parsing, so this gives the lowest-numbered visible window
    // that has at least one gauge read.
    for (const auto& w : cfg.windows)
        if (w.visible && !w.gauges.empty()) return &w;
    return nullptr;
}

std::string window_list(const PanelConfig& cfg) {
    std::string out;
    for (const auto& w : cfg.windows) {
        // The ", " separator goes only between entries.
        out += (out.empty() ? "" : ", ") + bench::window_key(w.number);
        if (!w.title.empty()) out += " \"" + w.title + "\"";
        if (!w.ident.empty()) out += " (" + w.ident + ")";
        if (!w.visible) out += " hidden";
    }
    // "none" stands for a panel without windows in messages.
    return out.empty() ? "none" : out;
}

} // namespace bench
