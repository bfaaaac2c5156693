#include "bench/panel/panel_edit.hpp"

#include "bench/draw/limits.hpp"
#include "bench/panel/panel_config.hpp"
#include "host/file_check.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

struct Span {
    std::size_t begin = 0, end = 0;
};

// One line of the file: its text and the bytes after it up to the next line (its line end).
struct Line {
    std::size_t begin = 0, end = 0, next = 0;
};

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
    if (sp.begin == 0 && text(s, sp).starts_with("\xEF\xBB\xBF")) sp.begin += 3;
    const std::string_view t = text(s, sp);
    sp.end = sp.begin + std::min({t.size(), t.find(';'), t.find("//")});
    return sp;
}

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
    const Span c = trimmed(s, content(s, l));
    const std::string_view t = text(s, c);
    if (!t.starts_with('[')) return -2;
    const auto close = t.find(']');
    if (close == std::string_view::npos) return -1;
    const std::string name = lower(text(s, trimmed(s, {c.begin + 1, c.begin + close})));
    if (!name.starts_with("window")) return -1;
    const std::string_view rest = std::string_view(name).substr(6);
    if (!digits(rest)) return -1;
    return whole(rest).value_or(-1);
}

// A gauge line: its key's span, its number and the spans of its comma-separated fields.
struct GaugeLine {
    std::size_t line = 0; // index into the lines
    Span key;
    int number = -1;
    std::vector<Span> fields;
};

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

std::string two_digits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string window_name(int window) {
    return "[Window" + two_digits(window) + "]";
}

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

struct Change {
    std::size_t at, length;
    std::string text;
};

void apply_changes(std::string& s, std::vector<Change> changes) {
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.at > b.at; });
    for (const Change& c : changes)
        s.replace(c.at, c.length, c.text);
}

GaugeLine find_gauge(const std::string& s, const std::vector<Line>& lines, int window, int gauge) {
    const auto sec = find_window(s, lines, window);
    if (!sec) throw EditError("no " + window_name(window) + " section");
    for (std::size_t i = sec->header + 1; i < sec->end; ++i)
        if (auto g = gauge_line(s, lines, i); g && g->number == gauge) return *g;
    throw EditError("no gauge" + two_digits(gauge) + " line in " + window_name(window));
}

} // namespace

void PanelText::place(int window, int gauge, const GaugeBox& box) {
    check_box(box);
    const auto lines = split_lines(bytes_);
    const GaugeLine g = find_gauge(bytes_, lines, window, gauge);
    const std::string where =
        "line " + std::to_string(g.line + 1) + " (gauge" + two_digits(gauge) + ")";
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
    for (std::size_t k = 0; k < 2; ++k) {
        if (!size[k]) continue;
        if (f.size() > 3 + k)
            changes.push_back(
                {f[3 + k].begin, f[3 + k].end - f[3 + k].begin, std::to_string(*size[k])});
        else
            added += sep + std::to_string(*size[k]);
    }
    if (!added.empty()) changes.push_back({f.back().end, 0, added});
    apply_changes(bytes_, std::move(changes));
}

int PanelText::add(int window, std::string_view name, const GaugeBox& box) {
    check_box(box);
    if (name.empty() || name.find_first_of(",;=\r\n") != std::string_view::npos ||
        name.find("//") != std::string_view::npos || blank(name.front()) || blank(name.back()))
        throw EditError("'" + std::string(name) + "' cannot stand in a gauge line");
    const auto lines = split_lines(bytes_);
    const auto sec = find_window(bytes_, lines, window);
    if (!sec) throw EditError("no " + window_name(window) + " section");
    int highest = -1;
    std::size_t last_key = sec->header;    // the new line follows the last gauge
    std::optional<std::size_t> last_gauge; // line, else the window's last key
    std::string prefix = "gauge";
    for (std::size_t i = sec->header + 1; i < sec->end; ++i) {
        const Span c = trimmed(bytes_, content(bytes_, lines[i]));
        if (c.begin < c.end) last_key = i;
        if (const auto g = gauge_line(bytes_, lines, i)) {
            if (!last_gauge) prefix = std::string(text(bytes_, {g->key.begin, g->key.begin + 5}));
            highest = std::max(highest, g->number);
            last_gauge = i;
        }
    }
    const std::size_t after = last_gauge.value_or(last_key);
    const int number = highest + 1;
    // The file's own line end, from its first line.
    const std::size_t nl = bytes_.find('\n');
    const std::string eol =
        nl != std::string::npos && nl > 0 && bytes_[nl - 1] == '\r' ? "\r\n" : "\n";
    std::string line = prefix + two_digits(number) + "=" + std::string(name) + ", " +
                       std::to_string(box.x) + ", " + std::to_string(box.y);
    if (box.width) line += ", " + std::to_string(*box.width);
    if (box.height) line += ", " + std::to_string(*box.height);
    const Line& prev = lines[after];
    if (prev.next == prev.end) // the file's last line, without a line end
        bytes_.insert(prev.next, eol + line);
    else
        bytes_.insert(prev.next, line + eol);
    return number;
}

void PanelText::remove(int window, int gauge) {
    const auto lines = split_lines(bytes_);
    const GaugeLine g = find_gauge(bytes_, lines, window, gauge);
    const Line& l = lines[g.line];
    std::size_t begin = l.begin;
    // The file's last line had no line end: the line before it loses its own.
    if (l.next == l.end && g.line > 0) begin = lines[g.line - 1].end;
    bytes_.erase(begin, l.next - begin);
}

void PanelText::apply(std::string_view edits) {
    // All or nothing: an edit that cannot be made leaves the text as it was before the list.
    const std::string before = bytes_;
    try {
        apply_each(edits);
    } catch (...) {
        bytes_ = before;
        throw;
    }
}

void PanelText::apply_each(std::string_view edits) {
    std::size_t n = 0;
    while (!edits.empty()) {
        const auto semi = edits.find(';');
        const std::string_view edit = edits.substr(0, semi);
        edits.remove_prefix(semi == std::string_view::npos ? edits.size() : semi + 1);
        ++n;
        const std::string which = "edit " + std::to_string(n) + " '" + std::string(edit) + "': ";
        const auto colon = edit.find(':'), eq = edit.find('=');
        if (colon == std::string_view::npos || eq == std::string_view::npos || eq < colon)
            throw EditError(which + "expected WW:NN=x,y[,w[,h]], WW:NN=- or WW:+=NAME,x,y[,w[,h]]");
        const auto window = whole(edit.substr(0, colon));
        const std::string_view target = edit.substr(colon + 1, eq - colon - 1);
        std::string_view value = edit.substr(eq + 1);
        if (!window || *window < 0) throw EditError(which + "the window is not a whole number");
        try {
            std::string name;
            if (target == "+") {
                const auto comma = value.find(',');
                name = std::string(value.substr(0, comma));
                value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
            } else if (value == "-") {
                const auto gauge = whole(target);
                if (!gauge || *gauge < 0) throw EditError("the gauge is not a whole number");
                remove(*window, *gauge);
                continue;
            }
            std::vector<int> numbers;
            for (std::size_t at = 0; at <= value.size();) {
                const auto comma = value.find(',', at);
                const auto v = whole(value.substr(
                    at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
                if (!v) throw EditError("x, y, width and height must be whole numbers");
                numbers.push_back(*v);
                if (comma == std::string_view::npos) break;
                at = comma + 1;
            }
            if (numbers.size() < 2 || numbers.size() > 4) throw EditError("expected x,y[,w[,h]]");
            GaugeBox box{numbers[0], numbers[1], {}, {}};
            if (numbers.size() >= 3) box.width = numbers[2];
            if (numbers.size() >= 4) box.height = numbers[3];
            if (target == "+") {
                add(*window, name, box);
            } else {
                const auto gauge = whole(target);
                if (!gauge || *gauge < 0) throw EditError("the gauge is not a whole number");
                place(*window, *gauge, box);
            }
        } catch (const EditError& e) {
            throw EditError(which + e.what());
        }
    }
}

std::string read_bytes(const std::filesystem::path& file) {
    // Checked on the handle it is read from: a FIFO put in the file's place does not block, nor
    // a link to a device read for ever.
    std::string bytes;
    if (std::string fault = host::read_checked_file(file, bytes, kLargestPanelConfig);
        !fault.empty())
        throw std::runtime_error(file.string() + ": " + fault);
    return bytes;
}

void save_panel_text(const std::filesystem::path& file, std::string_view loaded,
                     std::string_view edited) {
    namespace fs = std::filesystem;
    if (read_bytes(file) != loaded)
        throw SaveConflict(file.string() +
                           " changed on disk since it was loaded: not saved, the file is left "
                           "as it is");
    struct stat st {};
    const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".saving-" +
                                                std::to_string(::getpid()));
    const auto fail = [&](const std::string& what) {
        const std::string why = std::strerror(errno);
        std::error_code ec;
        fs::remove(temp, ec);
        throw std::runtime_error(file.string() + ": " + what + ": " + why);
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot write " + temp.string());
    for (std::size_t done = 0; done < edited.size();) {
        const ssize_t n = ::write(fd, edited.data() + done, edited.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            fail("cannot write " + temp.string());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) fail("cannot write " + temp.string());
    std::error_code ec;
    fs::copy_file(file, fs::path(file.string() + ".bak"), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        errno = ec.value();
        fail("cannot keep the previous file as " + file.string() + ".bak");
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) fail("cannot replace it");
}

} // namespace bench
