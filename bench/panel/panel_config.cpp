#include "bench/panel/panel_config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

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
    const auto semi = line.find(';');
    const auto slashes = line.find("//");
    return line.substr(0, std::min(semi, slashes));
}

std::optional<int> parse_int(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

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

// "NN" after a prefix such as "window" or "gauge", compared without case; -1 when not so.
int numbered(std::string_view key_lower, std::string_view prefix) {
    if (key_lower.size() <= prefix.size() || key_lower.substr(0, prefix.size()) != prefix)
        return -1;
    const auto n = parse_int(key_lower.substr(prefix.size()));
    return n && *n >= 0 ? *n : -1;
}

class Parser {
  public:
    explicit Parser(PanelConfig& cfg) : cfg_(cfg) {}

    void line(int number, std::string_view raw) {
        line_ = number;
        const std::string_view text = trim(strip_comment(raw));
        if (text.empty()) return;
        if (text.front() == '[') return section(text);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos)
            return error("expected key=value, found '" + std::string(text) + "'");
        const std::string key = lower(trim(text.substr(0, eq)));
        const std::string_view value = trim(text.substr(eq + 1));
        if (key.empty()) return error("a value with no key");
        if (in_titles_) return title(key, value);
        if (window_ >= 0) return window_key(key, value);
        // Keys of sections the bench does not use are ignored.
    }

    void finish() {
        for (auto& w : cfg_.windows) {
            std::stable_sort(w.gauges.begin(), w.gauges.end(),
                             [](const auto& a, const auto& b) { return a.index < b.index; });
            for (const auto& [n, t] : titles_)
                if (n == w.number) w.title = t;
        }
    }

  private:
    void error(std::string message) { cfg_.errors.push_back({cfg_.source, line_, message}); }

    void section(std::string_view text) {
        window_ = -1;
        in_titles_ = false;
        const auto close = text.find(']');
        if (close == std::string_view::npos) return error("section name without ']'");
        const std::string name = lower(trim(text.substr(1, close - 1)));
        if (name == "window titles") {
            in_titles_ = true;
            return;
        }
        const int n = numbered(name, "window");
        if (n < 0) return; // another section ([Views], [Vcockpit01], ...): not ours
        for (const auto& w : cfg_.windows)
            if (w.number == n) return error("window " + std::to_string(n) + " defined twice");
        PanelWindow w;
        w.number = n;
        w.line = line_;
        cfg_.windows.push_back(std::move(w));
        window_ = static_cast<int>(cfg_.windows.size()) - 1;
    }

    void title(const std::string& key, std::string_view value) {
        const int n = numbered(key, "window");
        if (n < 0) return error("'" + key + "' in [Window Titles] is not windowNN");
        titles_.emplace_back(n, std::string(value));
    }

    void window_key(const std::string& key, std::string_view value) {
        PanelWindow& w = cfg_.windows[window_];
        if (key == "file") {
            w.background = std::string(value);
        } else if (key == "size_mm") {
            const auto parts = split_commas(value);
            const auto width = parts.size() == 2 ? parse_int(parts[0]) : std::nullopt;
            const auto height = parts.size() == 2 ? parse_int(parts[1]) : std::nullopt;
            if (!width || !height || *width <= 0 || *height <= 0)
                return error("size_mm needs two positive whole numbers, found '" +
                             std::string(value) + "'");
            w.design_width = *width;
            w.design_height = *height;
        } else if (key == "visible") {
            const auto v = parse_int(value);
            if (!v) return error("visible needs 0 or 1, found '" + std::string(value) + "'");
            w.visible = *v != 0;
        } else if (key == "ident") {
            w.ident = std::string(value);
        } else if (const int n = numbered(key, "gauge"); n >= 0) {
            gauge(n, key, value);
        }
        // Other window keys (position, background_color, ...) do not concern the bench.
    }

    void gauge(int index, const std::string& key, std::string_view value) {
        const std::string where = key + ": ";
        const auto parts = split_commas(value);
        const std::string_view name = parts[0];
        auto sep = name.find('!');
        if (sep == std::string_view::npos) sep = name.find('.'); // the older Module.Gauge form
        if (sep == std::string_view::npos)
            return error(where + "expected Module!Gauge, found '" + std::string(name) + "'");
        GaugePlacement g;
        g.index = index;
        g.line = line_;
        g.module = std::string(trim(name.substr(0, sep)));
        g.gauge = std::string(trim(name.substr(sep + 1)));
        if (lower(g.module).ends_with(".gau")) g.module.resize(g.module.size() - 4);
        if (g.module.empty() || g.gauge.empty())
            return error(where + "module or gauge name missing in '" + std::string(name) + "'");
        if (parts.size() < 3 || parts.size() > 5)
            return error(where + "expected Module!Gauge, x, y[, w[, h]], found " +
                         std::to_string(parts.size()) + " fields");
        static constexpr const char* kFields[] = {"", "x", "y", "width", "height"};
        int values[5] = {};
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const auto v = parse_int(parts[i]);
            if (!v)
                return error(where + kFields[i] + " is not a whole number: '" +
                             std::string(parts[i]) + "'");
            if (i >= 3 && *v <= 0)
                return error(where + kFields[i] + " must be positive, found " + std::to_string(*v));
            values[i] = *v;
        }
        g.x = values[1];
        g.y = values[2];
        if (parts.size() >= 4) g.width = values[3];
        if (parts.size() >= 5) g.height = values[4];
        auto& gauges = cfg_.windows[window_].gauges;
        for (const auto& other : gauges)
            if (other.index == index)
                return error(where + "defined twice (first on line " + std::to_string(other.line) +
                             ")");
        gauges.push_back(std::move(g));
    }

    PanelConfig& cfg_;
    int line_ = 0;
    int window_ = -1; // index of the [WindowNN] being read, -1 outside one
    bool in_titles_ = false;
    std::vector<std::pair<int, std::string>> titles_;
};

} // namespace

std::string ConfigError::text() const {
    return line > 0 ? file + ":" + std::to_string(line) + ": " + message : file + ": " + message;
}

PanelConfig parse_panel_config(std::string_view text, const std::string& source) {
    PanelConfig cfg;
    cfg.source = source;
    Parser parser(cfg);
    int number = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        parser.line(++number, text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    parser.finish();
    return cfg;
}

PanelConfig load_panel_config(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        PanelConfig cfg;
        cfg.source = path.string();
        cfg.errors.push_back({cfg.source, 0, "cannot read the file"});
        return cfg;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse_panel_config(text.str(), path.string());
}

std::optional<std::filesystem::path> find_module_file(const std::filesystem::path& folder,
                                                      std::string_view module) {
    const std::string wanted = lower(module) + ".gau";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (lower(entry.path().filename().string()) == wanted) return entry.path();
    return std::nullopt;
}

std::string_view default_panel_cfg() {
    return R"(// The bench's own panel: a light aeroplane's instruments and switchgear, all eleven
// gauges of the four modules. Positions and sizes are in the window's size_mm units, which the
// bench draws one pixel each at scale 1.
[Window Titles]
Window00=Main Panel

[Window00]
size_mm=1180,570
visible=1
ident=MAIN_PANEL
// Engine instruments across the top, ignition and fuel to their right.
gauge00=Pellow!pellow,             16,  16, 240, 240
gauge01=Dunmere!dunmere,          272,  36, 200, 200
gauge02=Wrenfield!Wrenfield,      488,  36, 200, 200
gauge03=Calvet!Magneto_Switch,    712,  60, 180, 140
gauge04=Calvet!Fuel_Switch,       912,  50, 210, 154
// Bars, flaps, master switches, panel lights and the levers; the native-size ones give no size.
gauge05=Calvet!Misc_Gauges,        16, 272
gauge06=Calvet!Flaps,             676, 280
gauge07=Calvet!Master_Switches,   796, 290
gauge08=Calvet!PanelLight_Switch, 976, 300,  46,  43
gauge09=Calvet!Quadrant,         1030, 280, 136, 133
gauge10=Calvet!Misc_Switches,      16, 456
)";
}

} // namespace bench
