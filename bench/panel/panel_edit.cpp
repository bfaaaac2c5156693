/*
 * Changes panel.cfg text byte by byte, so that everything an edit does not touch (comments,
 * spacing, key case, line ends, other sections) stays as written. PanelText holds the bytes.
 * place, add and remove each re-split them into lines, find the first [WindowNN] section of the
 * window and its gaugeNN line, and change only the spans they need. apply reads an edit list
 * ("WW:NN=x,y[,w[,h]]", "WW:NN=-", "WW:+=NAME,x,y[,w[,h]]", separated by ';'), applies it all or
 * not at all, and returns warnings about gaps left in gauge numbers. merge_edits replays a list
 * made against one text onto the text now on disk and reports conflicts, and text_version gives a
 * short hash of the bytes.
 */
#include "bench/panel/panel_edit.hpp"

#include "bench/draw/limits.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/panel/text.hpp"
#include "host/file_check.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// A half-open byte range [begin, end) into the file's text.
struct Span {
    std::size_t begin = 0, end = 0;
};

// One line of the file: its text and the bytes after it up to the next line (its line end).
struct Line {
    // begin to end is the line's text without its '\n' or the CR before it; next is where the
    // following line starts.
    std::size_t begin = 0, end = 0, next = 0;
};

// Example: "a\r\nb" gives {0,1,3} and {3,4,4}. A file ending in '\n' gives no empty last line, and
// an empty file gives no lines; next == end marks a last line without a line end.
std::vector<Line> split_lines(const std::string& bytes) {
    std::vector<Line> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t nl = bytes.find('\n', at);
        Line l;
        l.begin = at;
        l.next = nl == std::string::npos ? bytes.size() : nl + 1;
        l.end = nl == std::string::npos ? bytes.size() : nl;
        if (l.end > l.begin && bytes[l.end - 1] == '\r') --l.end;
        out.push_back(l);
        at = l.next;
    }
    return out;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

Span trimmed(const std::string& s, Span sp) {
    while (sp.begin < sp.end && blank(s[sp.begin]))
        ++sp.begin;
    while (sp.end > sp.begin && blank(s[sp.end - 1]))
        --sp.end;
    return sp;
}

std::string_view text(const std::string& s, Span sp) {
    return std::string_view(s).substr(sp.begin, sp.end - sp.begin);
}

// A line's text without a byte order mark (first line) and without its comment.
Span content(const std::string& s, const Line& l) {
    Span sp{l.begin, l.end};
    // The byte order mark is skipped only on the line starting at byte 0, the only place it can
    // be.
    if (sp.begin == 0 && text(s, sp).starts_with("\xEF\xBB\xBF")) sp.begin += 3;
    const std::string_view t = text(s, sp);
    // find gives npos when the marker is absent, so the min with the size keeps all the text; the
    // earlier of ';' and "//" ends the content.
    sp.end = sp.begin + std::min({t.size(), t.find(';'), t.find("//")});
    return sp;
}

// Like the reader's parse_int but without trimming, so a blank around the number makes it fail.
std::optional<int> whole(std::string_view t) {
    int v = 0;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
    return v;
}

bool digits(std::string_view t) {
    return !t.empty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "[WindowNN]": NN; -1 for another section, -2 for a line that is not a section header.
int window_header(const std::string& s, const Line& l) {
    // Examples: "[Window03]" gives 3, "[Views]" gives -1, a key line gives -2, and a '[' line with
    // no ']' gives -1, so it still ends a section.
    const Span c = trimmed(s, content(s, l));
    const std::string_view t = text(s, c);
    if (!t.starts_with('[')) return -2;
    const auto close = t.find(']');
    if (close == std::string_view::npos) return -1;
    const std::string name = lower(text(s, trimmed(s, {c.begin + 1, c.begin + close})));
    if (!name.starts_with("window")) return -1;
    const std::string_view rest = std::string_view(name).substr(6);
    if (!digits(rest)) return -1;
    // A number too large for int gives -1, the same as another section.
    return whole(rest).value_or(-1);
}

// A gauge line: its key's span, its number and the spans of its comma-separated fields.
struct GaugeLine {
    std::size_t line = 0; // index into the lines
    Span key;
    int number = -1;
    std::vector<Span> fields;
};

// A key is a gauge key when it is "gauge" in any case followed, after blanks, by at least two
// digits that fit in an int; otherwise, as for a line without '=', the result is nullopt. Fields
// are split at every comma of the content, so there is always at least one; fields[0] is the name.
std::optional<GaugeLine> gauge_line(const std::string& s, const std::vector<Line>& lines,
                                    std::size_t i) {
    const Span c = content(s, lines[i]);
    const std::size_t eq = text(s, c).find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    GaugeLine g;
    g.line = i;
    g.key = trimmed(s, {c.begin, c.begin + eq});
    const std::string key = lower(text(s, g.key));
    if (!key.starts_with("gauge")) return std::nullopt;
    const std::string_view number = text(s, trimmed(s, {g.key.begin + 5, g.key.end}));
    if (number.size() < 2 || !digits(number)) return std::nullopt;
    g.number = whole(number).value_or(-1);
    if (g.number < 0) return std::nullopt;
    std::size_t at = c.begin + eq + 1;
    for (;;) {
        const std::size_t comma = text(s, {at, c.end}).find(',');
        const std::size_t end = comma == std::string_view::npos ? c.end : at + comma;
        g.fields.push_back(trimmed(s, {at, end}));
        if (comma == std::string_view::npos) break;
        at = end + 1;
    }
    return g;
}

// The lines of [WindowNN]'s section: from its header (the first of that number) to the next
// section.
struct Section {
    std::size_t header = 0, end = 0; // line indices; end is one past its last line
};

// Only the first header with this number counts; its section ends at the next line that
// window_header sees as any header, including an unknown or broken one.
std::optional<Section> find_window(const std::string& s, const std::vector<Line>& lines,
                                   int window) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (window_header(s, lines[i]) != window) continue;
        Section sec{i, i + 1};
        while (sec.end < lines.size() && window_header(s, lines[sec.end]) == -2)
            ++sec.end;
        return sec;
    }
    return std::nullopt;
}

std::string window_name(int window) {
    return "[Window" + window_key(window) + "]";
}

// Applies the same limits as the reader, so a placed or added gauge reads back without a fault; it
// throws on the first bad value.
void check_box(const GaugeBox& box) {
    const auto in = [](int v, int lo, const char* what) {
        if (v < lo || v > kMaxPanelSide)
            throw EditError(std::string(what) + " must be from " + std::to_string(lo) + " to " +
                            std::to_string(kMaxPanelSide) + ", not " + std::to_string(v));
    };
    in(box.x, -kMaxPanelSide, "x");
    in(box.y, -kMaxPanelSide, "y");
    if (box.width) in(*box.width, 1, "width");
    if (box.height) in(*box.height, 1, "height");
    if (box.height && !box.width) throw EditError("a height needs a width");
}

// Replaces length bytes at the offset at with text; the changes passed together must not overlap.
struct Change {
    std::size_t at, length;
    std::string text;
};

void apply_changes(std::string& s, std::vector<Change> changes) {
    // Applied from the highest offset down, so each replacement shifts only bytes that no later
    // change looks at. Example: x at 10..12 becomes "5" and y at 14..16 becomes "6"; replacing y
    // first leaves offset 10 valid for x.
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.at > b.at; });
    for (const Change& c : changes)
        s.replace(c.at, c.length, c.text);
}

// nullopt when either the window or the gauge is absent; a repeated section of the same window is
// not searched.
std::optional<GaugeLine> find_gauge_line(const std::string& s, const std::vector<Line>& lines,
                                         int window, int gauge) {
    const auto sec = find_window(s, lines, window);
    if (!sec) return std::nullopt;
    for (std::size_t i = sec->header + 1; i < sec->end; ++i)
        if (auto g = gauge_line(s, lines, i); g && g->number == gauge) return g;
    return std::nullopt;
}

// The throwing form: its message says whether the section or only the line is missing.
GaugeLine find_gauge(const std::string& s, const std::vector<Line>& lines, int window, int gauge) {
    if (auto g = find_gauge_line(s, lines, window, gauge)) return *g;
    if (!find_window(s, lines, window)) throw EditError("no " + window_name(window) + " section");
    throw EditError("no gauge" + window_key(gauge) + " line in " + window_name(window));
}

// One edit of a list, read.
struct Edit {
    // place by default; gauge stays -1 for an add, which takes its number in PanelText::add.
    enum class Kind { place, remove, add } kind = Kind::place;
    int window = 0, gauge = -1;
    std::string name; // an added gauge's
    GaugeBox box;
    std::string text;  // as sent
    std::string which; // "edit N 'TEXT': ", for messages
};

std::vector<Edit> read_edits(std::string_view edits) {
    // The size limits are checked on the whole list before any edit is read.
    if (const auto why = edit_list_too_long(edits)) throw EditError(*why);
    std::vector<Edit> out;
    std::size_t n = 0;
    while (!edits.empty()) {
        const auto semi = edits.find(';');
        const std::string_view edit = edits.substr(0, semi);
        // A ';' at the very end adds no edit, but an empty edit between two ';' fails the format
        // check below.
        edits.remove_prefix(semi == std::string_view::npos ? edits.size() : semi + 1);
        ++n;
        Edit e;
        e.text = std::string(edit);
        e.which = "edit " + std::to_string(n) + " '" + shown(edit, 256) + "': ";
        // Example: "1:3=10,-20,40" places gauge 3 of window 1 at x 10, y -20 with width 40;
        // "1:3=-" removes it; "1:+=Engine!Rpm,10,20" adds a gauge. The ':' must come before the
        // first '='.
        const auto colon = edit.find(':'), eq = edit.find('=');
        if (colon == std::string_view::npos || eq == std::string_view::npos || eq < colon)
            throw EditError(e.which +
                            "expected WW:NN=x,y[,w[,h]], WW:NN=- or WW:+=NAME,x,y[,w[,h]]");
        // whole() does not trim, so " 1:3=5,6" fails here.
        const auto window = whole(edit.substr(0, colon));
        const std::string_view target = edit.substr(colon + 1, eq - colon - 1);
        std::string_view value = edit.substr(eq + 1);
        if (!window || *window < 0) throw EditError(e.which + "the window is not a whole number");
        e.window = *window;
        if (target == "+") {
            e.kind = Edit::Kind::add;
            const auto comma = value.find(',');
            // The name is everything up to the first comma; add() checks whether it can stand in a
            // line.
            e.name = std::string(value.substr(0, comma));
            value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
        } else {
            const auto gauge = whole(target);
            if (!gauge || *gauge < 0) throw EditError(e.which + "the gauge is not a whole number");
            e.gauge = *gauge;
            if (value == "-") {
                e.kind = Edit::Kind::remove;
                out.push_back(std::move(e));
                continue;
            }
        }
        std::vector<int> numbers;
        // Every comma-separated field must be a whole number; an empty one, as in "10,,20", fails.
        for (std::size_t at = 0; at <= value.size();) {
            const auto comma = value.find(',', at);
            const auto v = whole(value.substr(
                at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
            if (!v) throw EditError(e.which + "x, y, width and height must be whole numbers");
            numbers.push_back(*v);
            if (comma == std::string_view::npos) break;
            at = comma + 1;
        }
        // Only the count is checked here; the ranges are checked by check_box when the edit is
        // made.
        if (numbers.size() < 2 || numbers.size() > 4)
            throw EditError(e.which + "expected x,y[,w[,h]]");
        e.box = GaugeBox{numbers[0], numbers[1], {}, {}};
        if (numbers.size() >= 3) e.box.width = numbers[2];
        if (numbers.size() >= 4) e.box.height = numbers[3];
        out.push_back(std::move(e));
    }
    return out;
}

// The numbers a gauge line gives (x, y and a size), or nothing when they are not whole numbers.
std::optional<GaugeBox> box_of(const std::string& s, const GaugeLine& g) {
    const auto& f = g.fields;
    if (f.size() < 3) return std::nullopt;
    std::optional<int> v[4];
    for (std::size_t k = 1; k < f.size() && k <= 4; ++k)
        if (!(v[k - 1] = whole(text(s, f[k])))) return std::nullopt;
    return GaugeBox{*v[0], *v[1], v[2], v[3]};
}

// Whether the line's numbers already are what a place edit asks for.
bool already(const std::optional<GaugeBox>& line, const GaugeBox& edit) {
    return line && line->x == edit.x && line->y == edit.y &&
           (!edit.width || line->width == edit.width) &&
           (!edit.height || line->height == edit.height);
}

} // namespace

void PanelText::place(int window, int gauge, const GaugeBox& box) {
    // The box is checked before any lookup, so a bad box throws even when the gauge is missing.
    check_box(box);
    const auto lines = split_lines(bytes_);
    // Lines are split again on each call, since an earlier edit may have shifted every offset.
    const GaugeLine g = find_gauge(bytes_, lines, window, gauge);
    const std::string where =
        "line " + std::to_string(g.line + 1) + " (gauge" + window_key(gauge) + ")";
    if (g.fields.size() < 3) throw EditError(where + " has no x and y to change");
    const auto& f = g.fields;
    // Added numbers take the separator the line puts between x and y.
    const std::string sep(text(bytes_, {f[1].end, f[2].begin}));
    std::vector<Change> changes{{f[1].begin, f[1].end - f[1].begin, std::to_string(box.x)},
                                {f[2].begin, f[2].end - f[2].begin, std::to_string(box.y)}};
    // A width or height the edit gives replaces the line's, or is added after its last number;
    // one it does not give stays as the line has it.
    std::string added;
    const std::optional<int> size[] = {box.width, box.height};
    // check_box lets a height come only with a width, so on a line with only x and y the width is
    // appended before the height.
    for (std::size_t k = 0; k < 2; ++k) {
        if (!size[k]) continue;
        if (f.size() > 3 + k)
            changes.push_back(
                {f[3 + k].begin, f[3 + k].end - f[3 + k].begin, std::to_string(*size[k])});
        else
            added += sep + std::to_string(*size[k]);
    }
    // Inserted right after the last field's text, so blanks and a comment after it stay after it.
    if (!added.empty()) changes.push_back({f.back().end, 0, added});
    apply_changes(bytes_, std::move(changes));
}

int PanelText::add(int window, std::string_view name, const GaugeBox& box) {
    check_box(box);
    // The name is refused when it holds a control byte, is empty, contains ',', ';', '=' or "//",
    // or starts or ends with a blank, since each would change how the new line is split, cut or
    // trimmed when read back.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        throw EditError("'" + shown(name, 256) +
                        "' holds a control byte: it cannot stand in a gauge line");
    if (name.empty() || name.find_first_of(",;=") != std::string_view::npos ||
        name.find("//") != std::string_view::npos || blank(name.front()) || blank(name.back()))
        throw EditError("'" + std::string(name) + "' cannot stand in a gauge line");
    const auto lines = split_lines(bytes_);
    const auto sec = find_window(bytes_, lines, window);
    if (!sec) throw EditError("no " + window_name(window) + " section");
    int highest = -1;
    std::size_t last_key = sec->header;    // the new line follows the last gauge
    std::optional<std::size_t> last_gauge; // line, else the window's last key
    // Copies the case of the first gauge key in the section, such as "Gauge", so the new key
    // matches its neighbours.
    std::string prefix = "gauge";
    for (std::size_t i = sec->header + 1; i < sec->end; ++i) {
        const Span c = trimmed(bytes_, content(bytes_, lines[i]));
        // last_key follows the last line with content, so blank lines and comment-only lines are
        // not counted.
        if (c.begin < c.end) last_key = i;
        if (const auto g = gauge_line(bytes_, lines, i)) {
            if (!last_gauge) prefix = std::string(text(bytes_, {g->key.begin, g->key.begin + 5}));
            highest = std::max(highest, g->number);
            last_gauge = i;
        }
    }
    // The new line goes after the last gauge line, or else after the last line with content, or
    // else right after the header; blank lines and comments that follow it stay below the new
    // line.
    const std::size_t after = last_gauge.value_or(last_key);
    // The reader takes gauge numbers up to the largest int; none can follow that one.
    if (highest == std::numeric_limits<int>::max())
        throw EditError("gauge" + std::to_string(highest) + " of " + window_name(window) +
                        " has the highest number a gauge line can have: no gauge can be "
                        "added after it");
    // One above the highest number in the section, not the first free one: gauges 0, 1 and 5 give
    // 6, and a window with none gives 0.
    const int number = highest + 1;
    // The file's own line end, from its first line.
    const std::size_t nl = bytes_.find('\n');
    // CRLF when the first line ends with a CR, otherwise LF; a file of one line without a line end
    // gets LF.
    const std::string eol =
        nl != std::string::npos && nl > 0 && bytes_[nl - 1] == '\r' ? "\r\n" : "\n";
    std::string line = prefix + window_key(number) + "=" + std::string(name) + ", " +
                       std::to_string(box.x) + ", " + std::to_string(box.y);
    if (box.width) line += ", " + std::to_string(*box.width);
    if (box.height) line += ", " + std::to_string(*box.height);
    const Line& prev = lines[after];
    if (prev.next == prev.end) // the file's last line, without a line end
        bytes_.insert(prev.next, eol + line);
    else
        bytes_.insert(prev.next, line + eol);
    // The number given to the new gauge, for the caller to refer to it.
    return number;
}

// Erases the line together with its line end, so no blank line is left behind.
void PanelText::remove(int window, int gauge) {
    const auto lines = split_lines(bytes_);
    const GaugeLine g = find_gauge(bytes_, lines, window, gauge);
    const Line& l = lines[g.line];
    std::size_t begin = l.begin;
    // The file's last line had no line end: the line before it loses its own.
    if (l.next == l.end && g.line > 0) begin = lines[g.line - 1].end;
    bytes_.erase(begin, l.next - begin);
}

namespace {

// The edits applied in order to `text`, each failure naming its edit; the warnings of
// EditedText: a window whose gaugeNN numbers a removal left with a gap.
std::vector<std::string> apply_edits(PanelText& text, const std::vector<Edit>& edits) {
    // Removed gauge numbers per window, kept for the gap check once every edit is made.
    std::map<int, std::set<int>> removed; // window -> gauges removed
    for (const Edit& e : edits) {
        try {
            switch (e.kind) {
            case Edit::Kind::place:
                text.place(e.window, e.gauge, e.box);
                break;
            case Edit::Kind::remove:
                text.remove(e.window, e.gauge);
                removed[e.window].insert(e.gauge);
                break;
            case Edit::Kind::add:
                text.add(e.window, e.name, e.box);
                break;
            }
        } catch (const EditError& err) {
            // Thrown again with the edit's label, so the caller sees which edit of the list
            // failed.
            throw EditError(e.which + err.what());
        }
    }
    // The simulator reads a window's gauge lines gauge00, gauge01, ... and may stop at the first
    // number missing: a removal that leaves one below a gauge still there may lose that gauge.
    std::vector<std::string> warnings;
    const std::string& s = text.bytes();
    const auto lines = split_lines(s);
    // Example: after gauge 2 is removed, left is {0, 1, 3}; 2 is below the highest left, 3, so the
    // warning names gauge 3. Removing the highest gauge, or a number another line still has, gives
    // no warning.
    for (const auto& [window, gone] : removed) {
        const auto sec = find_window(s, lines, window);
        if (!sec) continue;
        std::set<int> left;
        for (std::size_t i = sec->header + 1; i < sec->end; ++i)
            if (const auto g = gauge_line(s, lines, i)) left.insert(g->number);
        if (left.empty()) continue;
        const int last = *left.rbegin();
        for (const int g : gone) {
            if (g >= last || left.contains(g)) continue;
            int next = g + 1;
            // This ends, because last is in left and is above g.
            while (!left.contains(next))
                ++next;
            warnings.push_back(window_name(window) + ": removing gauge" + window_key(g) +
                               " leaves a gap before gauge" + window_key(next) +
                               "; the simulator's panel reader may stop at the gap and leave out "
                               "gauge" +
                               window_key(next) + " and the gauges after it (renumber them)");
            break; // one gap said is enough for the window
        }
    }
    return warnings;
}

std::string line_text(const std::string& s, const std::vector<Line>& lines, std::size_t i) {
    // The line's text without its line end, used for messages and to compare lines across
    // versions.
    return s.substr(lines[i].begin, lines[i].end - lines[i].begin);
}

} // namespace

std::vector<std::string> PanelText::apply(std::string_view edits) {
    // The list is read before the copy, so a malformed list throws with the text untouched.
    const std::vector<Edit> list = read_edits(edits);
    // All or nothing: an edit that cannot be made leaves the text as it was before the list.
    const std::string before = bytes_;
    try {
        return apply_edits(*this, list);
    } catch (...) {
        // Restored on any exception, not only EditError, so a failure part way through the list
        // leaves no partial change.
        bytes_ = before;
        throw;
    }
}

// Lists gauge lines as the editing functions find them: only in the first section of each window
// number. A repeated [WindowNN] and any other section set window to -1, so their lines are
// skipped; line numbers are 1-based.
std::vector<PanelGaugeLine> PanelText::gauge_lines() const {
    const std::string& s = bytes_;
    const auto lines = split_lines(s);
    std::vector<PanelGaugeLine> out;
    std::vector<int> seen; // the windows whose first section was passed
    int window = -1;       // the section's window; -1 in any other section
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const int header = window_header(s, lines[i]); header != -2) {
            const bool first =
                header >= 0 && std::find(seen.begin(), seen.end(), header) == seen.end();
            if (first) seen.push_back(header);
            window = first ? header : -1;
            continue;
        }
        if (window < 0) continue;
        if (const auto g = gauge_line(s, lines, i))
            out.push_back({window, g->number, static_cast<int>(i + 1), line_text(s, lines, i)});
    }
    return out;
}

std::optional<std::string> edit_list_too_long(std::string_view edits) {
    // The byte limit is checked before the edits are counted.
    if (edits.size() > max_edit_list)
        return "the edit list is " + std::to_string(edits.size()) + " bytes long, more than the " +
               std::to_string(max_edit_list) + " a save takes";
    // The count is the number of ';' plus one, so "a;b" counts 2 and an empty list counts 0.
    const std::size_t n =
        edits.empty() ? 0
                      : static_cast<std::size_t>(std::count(edits.begin(), edits.end(), ';')) + 1;
    if (n > max_edits)
        return "the edit list holds " + std::to_string(n) + " edits, more than the " +
               std::to_string(max_edits) + " a save takes";
    return std::nullopt;
}

std::string text_version(std::string_view bytes) {
    // The 64-bit FNV-1a offset basis and prime; the same bytes always give the same 16 hex digits.
    std::uint64_t h = 14695981039346656037ull; // FNV-1a, 64 bits
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Filled from the last digit back, four bits at a time, so the string reads most significant
    // digit first.
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = hex[h & 15];
    return out;
}

// base is the text the edits were made against, and disk the text stored now; when they are equal,
// every edit is applied to disk. Otherwise each place or remove edit is kept when its gauge line
// on disk reads as it did in base, dropped when disk already shows its result, and recorded as a
// conflict in all other cases; adds are always kept.
MergedEdits merge_edits(const std::string& base, const std::string& disk, std::string_view edits) {
    std::vector<Edit> list = read_edits(edits);
    MergedEdits out;
    if (base != disk) {
        const auto base_lines = split_lines(base), disk_lines = split_lines(disk);
        std::vector<Edit> kept;
        for (std::size_t i = 0; i < list.size(); ++i) {
            Edit& e = list[i];
            if (e.kind == Edit::Kind::add) {
                kept.push_back(std::move(e));
                continue;
            }
            // An edit of a gauge its own version lacks cannot be made, said as it would be there.
            std::optional<GaugeLine> was;
            try {
                // A gauge missing from base throws as applying the list to base would, labelled
                // with its edit.
                was = find_gauge(base, base_lines, e.window, e.gauge);
            } catch (const EditError& err) {
                throw EditError(e.which + err.what());
            }
            const auto now = find_gauge_line(disk, disk_lines, e.window, e.gauge);
            const std::string base_text = line_text(base, base_lines, was->line);
            const std::string disk_text = now ? line_text(disk, disk_lines, now->line) : "";
            const auto disk_box = now ? box_of(disk, *now) : std::nullopt;
            // Lines are compared by text, not by position, so a line moved by changes elsewhere
            // still counts as unchanged.
            if (now && disk_text == base_text) {
                kept.push_back(std::move(e));
                continue;
            }
            // Changed on disk, but already as the edit would make it: nothing to do.
            if (e.kind == Edit::Kind::remove ? !now : already(disk_box, e.box)) continue;
            EditConflict c;
            c.edit = static_cast<int>(i + 1);
            c.text = e.text;
            c.window = e.window;
            c.gauge = e.gauge;
            c.base_line = static_cast<int>(was->line + 1);
            c.base_text = base_text;
            // 0 when the gauge line no longer exists on disk.
            c.disk_line = now ? static_cast<int>(now->line + 1) : 0;
            c.disk_text = disk_text;
            c.disk_box = disk_box;
            if (e.kind == Edit::Kind::place) c.edit_box = e.box;
            out.conflicts.push_back(std::move(c));
        }
        // Any conflict returns before anything is applied; edited is left as constructed and the
        // caller gets only the conflicts.
        if (!out.conflicts.empty()) return out;
        list = std::move(kept);
    }
    PanelText text(disk);
    // The kept edits are made on the disk text in their list order; a failing one throws with its
    // edit's label.
    out.edited.warnings = apply_edits(text, list);
    out.edited.bytes = text.bytes();
    return out;
}

} // namespace bench
