/*
 * Turns a loaded panel into findings a designer reads. Problem lines from the reader and the
 * loader are parsed back into file, line and message by finding_from_problem. window_findings
 * gathers, for one window, the reader's errors, gaps in its gaugeNN numbering and its own
 * problems, then judges the placed gauges: wholly or partly outside the window, covering earlier
 * gauges, or taken from the bench's dist folders for a panel in a simulator's tree. panel_findings
 * runs it over every window and leaves order_findings to sort, drop the copies each window
 * repeats, and fold cabinet faults into one.
 */
#include "bench/panel/panel_check.hpp"

#include "bench/panel/panel_names.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

namespace bench {

std::string Finding::text() const {
    return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
           (fault() ? "fault: " : "warning: ") + message;
}

Finding finding_from_problem(std::string_view problem, const std::string& source) {
    Finding f;
    f.file = source;
    std::string_view rest = problem;
    std::size_t file_end = std::string_view::npos;
    if (!source.empty()) {
        if (rest.starts_with(source) && rest.substr(source.size()).starts_with(":"))
            file_end = source.size();
    } else {
        // The first ":LINE:" ends the file's name.
        for (std::size_t at = rest.find(':'); at != std::string_view::npos && file_end == rest.npos;
             at = rest.find(':', at + 1)) {
            // A colon counts as the end of the file name only when digits and another colon follow
            // it. In "C:\p\panel.cfg:12: bad", the colon after "C" is followed by a backslash, so
            // the file ends before ":12:".
            std::size_t d = at + 1;
            while (d < rest.size() && rest[d] >= '0' && rest[d] <= '9')
                ++d;
            if (d > at + 1 && d < rest.size() && rest[d] == ':') file_end = at;
        }
        // No ":LINE:" anywhere: the file ends at the first ": ". When there is none, file_end
        // becomes rest.size(), f.file stays the (empty) source and the whole text is the message.
        if (file_end == rest.npos) file_end = std::min(rest.find(": "), rest.size());
        if (file_end < rest.size()) f.file = std::string(rest.substr(0, file_end));
    }
    if (file_end != rest.npos && file_end < rest.size()) {
        rest.remove_prefix(file_end + 1);
        int line = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), line);
        if (ec == std::errc{} && std::string_view(end, rest.data() + rest.size()).starts_with(":"))
            f.line = line, rest = std::string_view(end + 1, rest.data() + rest.size());
        if (rest.starts_with(' ')) rest.remove_prefix(1);
    }
    f.message = std::string(rest);
    // The window's background: the gauges still draw without it.
    f.level =
        f.message.starts_with("background ") ? Finding::Level::warning : Finding::Level::fault;
    return f;
}

namespace {

std::string gauge_label(const PlacedGauge& g) {
    return "gauge" + window_key(g.index) + " " + g.module + "!" + g.name;
}

std::string size_text(int w, int h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

// How far a gauge reaches past each edge of its window, in words; empty when it lies inside.
std::string overhang(const PlacedGauge& g, int width, int height) {
    const struct {
        long long by;
        const char* edge;
    } edges[] = {{-static_cast<long long>(g.x), "left"},
                 {-static_cast<long long>(g.y), "top"},
                 {static_cast<long long>(g.x) + g.width - width, "right"},
                 {static_cast<long long>(g.y) + g.height - height, "bottom"}};
    std::string out;
    for (const auto& e : edges)
        if (e.by > 0)
            out += (out.empty() ? "" : ", ") + std::to_string(e.by) + " past the " + e.edge;
    return out;
}

} // namespace

// Returns the first window whose section range holds the line; lines of other sections or before
// the first window give -1.
int window_of_line(const PanelConfig& config, int line) {
    for (const PanelWindow& w : config.windows)
        if (line >= w.line && line <= w.last_line) return w.number;
    return -1;
}

std::vector<Finding> gauge_gap_findings(const PanelConfig& config, const PanelWindow& window) {
    // Each number's first line; the numbers in order.
    std::map<int, int> first_line;
    // try_emplace keeps the first line of a repeated number, and the map orders the numbers, so a
    // duplicate gaugeNN is judged once at its first line.
    for (const auto& [nn, line] : window.gauge_keys)
        first_line.try_emplace(nn, line);
    std::vector<Finding> out;
    int expected = 0;
    for (const auto& [nn, line] : first_line) {
        // With numbers 0, 1, 3, at 3 the expected number is 2 and the text is "no gauge02"-style
        // for that one number; with 0, 4 it names the run from 1 to 3. A window starting at 2 is
        // reported too, since expected starts at 0.
        if (nn > expected) {
            const std::string missing = nn == expected + 1 ? "no gauge" + window_key(expected)
                                                           : "no gauge" + window_key(expected) +
                                                                 " to gauge" + window_key(nn - 1);
            out.push_back({config.source, line, Finding::Level::warning,
                           "gauge" + window_key(nn) + " follows a gap in the numbering of window " +
                               window_key(window.number) + " (" + missing +
                               "): the simulator's reader may stop there and not show it or the "
                               "gauges after it",
                           window.number});
        }
        expected = nn + 1;
    }
    return out;
}

// The own search path is the one without the dist folders; a module found there is the designer's,
// and each module name is looked up once, ignoring case.
std::vector<std::filesystem::path> modules_from_bench_dist(const Panel& panel, std::size_t index,
                                                           const CheckContext& context) {
    const auto own = module_search_path(context.gauges_dir, panel.folder(), {});
    const auto dists = default_module_dirs();
    std::set<std::string> seen;
    std::vector<std::filesystem::path> out;
    for (const PlacedGauge& g : panel.windows().at(index)->gauges) {
        if (!seen.insert(lower(g.module)).second || find_module(own, g.module)) continue;
        if (const auto file = find_module(dists, g.module)) out.push_back(*file);
    }
    return out;
}

std::vector<Finding> window_findings(const Panel& panel, std::size_t index,
                                     const CheckContext& context) {
    const LoadedWindow& loaded = *panel.windows().at(index);
    const std::string& source = panel.config().source;
    const int number = loaded.config.number;
    std::vector<Finding> out;
    // The reader's faults belong to the window whose section holds their line.
    for (const ConfigError& e : panel.config().errors) {
        out.push_back(finding_from_problem(e.text(), source));
        out.back().window = window_of_line(panel.config(), e.line);
    }
    for (Finding& f : gauge_gap_findings(panel.config(), loaded.config))
        out.push_back(std::move(f));
    // The window's own lines: its gauges and its background.
    const auto own = [&](std::string_view problem) {
        out.push_back(finding_from_problem(problem, source));
        out.back().window = number;
    };
    for (const std::string& p : loaded.problems)
        own(p);
    // A window that cannot be drawn has no size worth judging its gauges against, so only its
    // problems and fault are reported.
    if (!loaded.fault.empty()) { // a window the bench cannot draw: nothing placed to judge
        own(loaded.fault);
        return out;
    }

    const int width = loaded.width, height = loaded.height;
    const std::string window =
        "window " + window_key(loaded.config.number) + " (" + size_text(width, height) + ")";
    const auto& gauges = loaded.gauges;
    // Gauges wholly outside are left out of the overlap check below, since nothing of them is
    // drawn.
    std::vector<bool> shown(gauges.size(), true);
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        const PlacedGauge& g = gauges[i];
        // A gauge only touching an edge, like x equal to the window's width or x + width equal to
        // 0, counts as wholly outside.
        const bool outside = g.x >= width || g.y >= height ||
                             static_cast<long long>(g.x) + g.width <= 0 ||
                             static_cast<long long>(g.y) + g.height <= 0;
        if (outside) {
            shown[i] = false;
            out.push_back({source, g.line, Finding::Level::fault,
                           gauge_label(g) + " at " + std::to_string(g.x) + ", " +
                               std::to_string(g.y) + " (" + size_text(g.width, g.height) +
                               ") lies wholly outside " + window + ": it is not shown",
                           number});
        } else if (const std::string by = overhang(g, width, height); !by.empty()) {
            out.push_back({source, g.line, Finding::Level::warning,
                           gauge_label(g) + " reaches outside " + window + ", " + by +
                               ": that part is not shown",
                           number});
        }
    }
    // Gauges are drawn in gaugeNN order: the later one covers the earlier where they overlap.
    // One warning a gauge, naming the first gauge it covers and counting the others, so that a
    // window of many stacked gauges gets one line per gauge, not one per pair.
    for (std::size_t j = 0; j < gauges.size(); ++j) {
        if (!shown[j]) continue;
        const PlacedGauge& b = gauges[j];
        std::string first;
        int more = 0;
        for (std::size_t i = 0; i < j; ++i) {
            if (!shown[i]) continue;
            const PlacedGauge& a = gauges[i];
            // Overlap is the intersection of the two boxes; touching edges give 0 and are skipped.
            // With a at x 0 width 50 and b at x 40 width 30, w = 50 - 40 = 10.
            const long long w =
                std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
            const long long h =
                std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            if (w <= 0 || h <= 0) continue;
            // After the first covered gauge is named, later ones are only counted, giving one
            // warning per covering gauge.
            if (!first.empty()) {
                ++more;
                continue;
            }
            first = gauge_label(b) + " overlaps " + gauge_label(a) + " (line " +
                    std::to_string(a.line) + ") by " +
                    size_text(static_cast<int>(w), static_cast<int>(h)) + " and is drawn over it";
        }
        if (first.empty()) continue;
        if (more > 0)
            first += "; it covers " + std::to_string(more) + " more gauge" + (more == 1 ? "" : "s");
        out.push_back({source, b.line, Finding::Level::warning, std::move(first), number});
    }

    // A panel in a simulator's tree whose module the bench took from its own dist folders: the
    // simulator looks in its Gauges folder and would not find it.
    if (const auto sim = simulator_gauges_dir(panel.folder())) {
        const auto own = module_search_path(context.gauges_dir, panel.folder(), {});
        std::set<std::string> seen;
        for (const PlacedGauge& g : gauges) {
            if (!seen.insert(lower(g.module)).second || find_module(own, g.module)) continue;
            const auto dist = find_module(default_module_dirs(), g.module);
            out.push_back({source, g.line, Finding::Level::warning,
                           "module " + g.module + ".gau is not in " + sim->string() +
                               ": the bench took it from its own " +
                               (dist ? dist->parent_path().string() : std::string("dist")) +
                               ", the simulator would not find it",
                           number});
        }
    }
    return out;
}

// The window shown is the one Panel::shown_index() names.
std::vector<Finding> window_findings(const Panel& panel, const CheckContext& context) {
    return window_findings(panel, panel.shown_index(), context);
}

// The concatenated findings hold each reader error once per window until order_findings removes
// the repeats.
std::vector<Finding> panel_findings(const Panel& panel, const CheckContext& context) {
    std::vector<Finding> out;
    for (std::size_t i = 0; i < panel.windows().size(); ++i)
        for (Finding& f : window_findings(panel, i, context))
            out.push_back(std::move(f));
    order_findings(out);
    return out;
}

namespace {

// "3", "3-5", "3-5, 9": line numbers in order, runs of consecutive ones as ranges.
std::string line_ranges(const std::vector<int>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t j = i;
        while (j + 1 < lines.size() && lines[j + 1] == lines[j] + 1)
            ++j;
        out += (out.empty() ? "" : ", ") + std::to_string(lines[i]) +
               (j > i ? "-" + std::to_string(lines[j]) : "");
        i = j + 1;
    }
    return out;
}

// Every gauge line of a module found only as a cabinet has the same fault: one finding for the
// cabinet, at its first line, counting the lines that name it, in place of one for each.
void group_cabinets(std::vector<Finding>& findings) {
    std::map<std::pair<std::string, std::string>, std::vector<int>> lines; // by file and message
    for (const Finding& f : findings)
        if (f.fault() && f.message.ends_with(kCabinet))
            lines[{f.file, f.message}].push_back(f.line);
    if (lines.empty()) return;
    std::set<std::pair<std::string, std::string>> given;
    std::erase_if(findings, [&](Finding& f) {
        const auto it = lines.find({f.file, f.message});
        if (it == lines.end()) return false;
        if (!given.insert(it->first).second) return true;
        const std::size_t n = it->second.size();
        f.message += "; " + std::to_string(n) +
                     (n == 1 ? " gauge line names it (line " : " gauge lines name it (lines ") +
                     line_ranges(it->second) + ")";
        return false;
    });
}

} // namespace

void order_findings(std::vector<Finding>& findings) {
    // stable_sort keeps the findings of one line in the order found, and sorting before grouping
    // makes the first cabinet finding kept the one at the lowest line.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    });
    // The repeat key leaves out the window, so the same reader error gathered for several windows
    // keeps only its first copy.
    std::set<std::tuple<std::string, int, bool, std::string>> seen;
    std::erase_if(findings, [&](const Finding& f) {
        return !seen.insert({f.file, f.line, f.fault(), f.message}).second;
    });
    group_cabinets(findings);
}

} // namespace bench
