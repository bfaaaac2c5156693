#include "bench/session/bench_panel.hpp"

#include "bench/draw/raster.hpp"
#include "bench/panel/panel.hpp"
#include "bench/panel/panel_check.hpp"
#include "bench/panel/panel_edit.hpp"
#include "bench/panel/window_place.hpp"
#include "host/panel_system.hpp"
#include "model/aircraft.hpp"
#include "model/readings.hpp"
#include "panel/panel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace bench {

namespace {

std::string meaning(std::uint32_t event) {
    for (const model::EventInfo& e : model::event_table())
        if (e.id == event) return std::string(e.effect);
    return {};
}

// Copies box `r` of the panel's picture into the frame of the same size, as opaque RGBA (the
// backdrop is under every pixel).
void copy_box(const Image& picture, const Rect& r, Frame& frame) {
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::uint32_t* in = &picture.pixels()[static_cast<std::size_t>(y) * picture.width()];
        std::uint8_t* out =
            frame.rgba.data() + (static_cast<std::size_t>(y) * picture.width() + r.x) * 4;
        for (int x = r.x; x < r.x + r.w; ++x) {
            const std::uint32_t argb = in[x];
            *out++ = static_cast<std::uint8_t>(argb >> 16);
            *out++ = static_cast<std::uint8_t>(argb >> 8);
            *out++ = static_cast<std::uint8_t>(argb);
            *out++ = 255;
        }
    }
}

// The findings of every window of the panel, listed up to PanelSource::findings_kept.
struct PanelFindings {
    std::vector<PanelFinding> listed;
    std::size_t more = 0; // findings beyond those listed
};

class BenchPanel : public LivePanel {
  public:
    BenchPanel(BenchPanelOptions options, std::vector<std::string>& warnings)
        : options_(std::move(options)) {
        PanelOptions po;
        po.gauges_dir = options_.gauges_dir;
        po.window = options_.window;
        po.with_model = options_.with_model;
        // Read once: Reset and the window switch reload the panel from what was read here.
        auto first = Panel::open(options_.config, po);
        config_ = first->config();
        folder_ = first->folder();
        // The bytes edits are made to; a save is refused once the file no longer holds them.
        try {
            config_bytes_ = read_bytes(config_.path);
        } catch (const std::runtime_error&) {
            config_bytes_.clear();
        }
        // Absolute, so that a scenario recorded from this panel loads it from any folder.
        std::error_code ec;
        config_file_ = std::filesystem::absolute(config_.source, ec).lexically_normal();
        if (!options_.gauges_dir.empty())
            gauges_dir_ = std::filesystem::absolute(options_.gauges_dir, ec).lexically_normal();
        window_ = std::to_string(first->window().number);
        load(std::move(first));
        warnings = panel_->problems();
    }

    int width() const override { return panel_->width(); }
    int height() const override { return panel_->height(); }

    std::vector<GaugeView> layout() const override {
        return views(*panel_->windows().at(panel_->shown_index()));
    }

    std::vector<GaugeView> panel_layout() const override {
        std::vector<GaugeView> out;
        for (const auto& w : panel_->windows()) {
            auto some = views(*w);
            out.insert(out.end(), std::make_move_iterator(some.begin()),
                       std::make_move_iterator(some.end()));
        }
        return out;
    }

    void update() override { panel_->tick(); }

    bool render(double scale, Frame& frame, std::vector<Rect>& dirty) override {
        return render_window(panel_->shown_index(), scale, frame, dirty);
    }

    bool render_window(std::size_t window, double scale, Frame& frame,
                       std::vector<Rect>& dirty) override {
        // The panel draws again only the gauges whose elements moved, and of those only the
        // boxes the moved elements left and now cover; only those boxes are converted here.
        std::vector<Box> drawn;
        const Image& picture = panel_->render_window(window, scale, &drawn);
        const Rect whole{0, 0, picture.width(), picture.height()};
        // Each window goes on at each scale from where it last drew at it, so only the frame
        // last drawn into for that window at this scale can take what it drew since.
        std::uint64_t& last = stamps_[{window, scale}];
        const bool afresh = frame.stamp == 0 || frame.stamp != last || frame.width != whole.w ||
                            frame.height != whole.h;
        dirty.clear();
        if (afresh) {
            frame.width = whole.w;
            frame.height = whole.h;
            frame.rgba.resize(static_cast<std::size_t>(whole.w) * whole.h * 4);
            dirty.push_back(whole);
        } else {
            dirty = std::move(drawn);
            if (dirty.empty()) return false;
            merge_overlapping(dirty);
        }
        for (const Rect& r : dirty)
            copy_box(picture, r, frame);
        frame.stamp = last = ++stamped_;
        return true;
    }

    MouseOutcome mouse(std::size_t gauge, int x, int y, std::uint32_t flags) override {
        return mouse_on(const_cast<PlacedGauge&>(panel_->gauges().at(gauge)), x, y, flags);
    }

    MouseOutcome panel_mouse(std::size_t gauge, int x, int y, std::uint32_t flags) override {
        // Each window's placeholders follow its gauges in panel_layout().
        for (const auto& w : panel_->windows()) {
            if (gauge < w->gauges.size()) return mouse_on(w->gauges[gauge], x, y, flags);
            if (gauge < w->gauges.size() + w->placeholders.size())
                throw std::out_of_range("a placeholder takes no mouse action");
            gauge -= w->gauges.size() + w->placeholders.size();
        }
        throw std::out_of_range("no such gauge on the panel");
    }

    MouseOutcome mouse_on(PlacedGauge& g, int x, int y, std::uint32_t flags) {
        host::MouseHit hit;
        const bool ran = panel_->click(g, x, y, flags, &hit).has_value();
        panel_->system().clear_calls();
        return {ran, hit.cursor, hit.help_id};
    }

    std::uint64_t event_count() const override { return system().key_event_count(); }

    // The panel system keeps the newest events only; older ones than it keeps are not listed.
    std::vector<KeyEventEntry> events(std::uint64_t after, std::size_t limit) const override {
        const auto& log = system().key_events();
        const std::uint64_t dropped = system().key_event_count() - log.size();
        std::size_t first = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max(after, dropped) - dropped, log.size()));
        if (log.size() - first > limit) first = log.size() - limit;
        std::vector<KeyEventEntry> out;
        for (std::size_t i = first; i < log.size(); ++i)
            out.push_back({dropped + i + 1, log[i].id, log[i].value, meaning(log[i].id)});
        return out;
    }

    // What the gauges show, read from the token store as they read it (held tokens included)
    // and converted to the units shown.
    std::vector<Reading> readings() const override {
        std::vector<Reading> out =
            model::readings([this](std::uint32_t id) { return system().get(id); });
        for (Reading& r : out)
            r.held = std::any_of(r.from.begin(), r.from.end(),
                                 [this](std::uint32_t id) { return panel_->pinned(id); });
        return out;
    }

    std::vector<TokenEntry> tokens() const override {
        std::vector<TokenEntry> out;
        for (std::uint32_t id : token_ids_) {
            TokenEntry e;
            e.id = id;
            e.value = system().get(id);
            e.integer = system().is_integer_token(id);
            e.pinned = panel_->pinned(id);
            if (const model::TokenInfo* info = model::find_token(id)) {
                e.name = info->name;
                e.unit = info->unit;
                e.range = info->range;
                e.least = info->least;
                e.most = info->most;
            }
            out.push_back(std::move(e));
        }
        return out;
    }

    bool set_token(std::uint32_t id, double value) override {
        if (!token_ids_.contains(id)) return false;
        // Pinned: the model no longer writes it, so the value stays until the panel is reset.
        panel_->pin(id, value);
        panel_->publish();
        return true;
    }

    bool release_token(std::uint32_t id) override {
        if (!panel_->pinned(id)) return false;
        panel_->release(id);
        panel_->publish();
        return true;
    }

    std::vector<std::uint32_t> failure_keys() const override {
        return {failure_keys_.begin(), failure_keys_.end()};
    }
    std::vector<std::uint32_t> failures() const override {
        std::vector<std::uint32_t> out;
        for (std::uint32_t k : failure_keys_)
            if (system().failure(k)) out.push_back(k);
        return out;
    }
    void set_failure(std::uint32_t key, bool on) override { system().set_failure(key, on); }

    std::vector<std::string> faults() const override { return panel_->faults(); }
    Panel* bench_panel() override { return panel_.get(); }
    std::string config_bytes() const override { return config_bytes_; }

    PanelSource source() const override {
        PanelSource s;
        s.file = config_file_.string();
        s.default_panel = options_.config.empty();
        s.window = window_key(panel_->window().number);
        s.gauges_dir = gauges_dir_.string();
        const auto& problems = panel_->problems();
        const std::size_t listed = std::min(problems.size(), PanelSource::findings_kept);
        s.problems.assign(problems.begin(), problems.begin() + static_cast<std::ptrdiff_t>(listed));
        s.more_problems = problems.size() - listed;
        // The checks run once for each panel loaded or laid out again, not for every question.
        if (!findings_) {
            const std::vector<Finding> found = panel_findings(*panel_, {options_.gauges_dir});
            findings_.emplace();
            for (const Finding& f : found) {
                if (findings_->listed.size() == PanelSource::findings_kept) {
                    findings_->more = found.size() - findings_->listed.size();
                    break;
                }
                findings_->listed.push_back({f.line, f.fault(), f.text(), f.window});
            }
        }
        s.findings = findings_->listed;
        s.more_findings = findings_->more;
        s.load_updates = options_.settle ? 1 : 0; // load() ticks once when settling
        s.replayable = true;
        return s;
    }

    // Reads the panel.cfg again and loads every window from it beside the running panel,
    // showing the window shown now, and replaces the running panel only once the new one has
    // loaded. One that cannot load, or that brings faults the running one did not have (a
    // half-written file, an unreadable module), is thrown as a PanelError, and the running panel
    // goes on as it was.
    void reset() override { reread(); }
    std::string reload() override { return relayout(); }

    // The files the panel was loaded from: its panel.cfg, every window's background and every
    // module its gauges come from.
    std::vector<std::string> files() const override {
        std::vector<std::string> out{config_.path.string()};
        const auto dirs = module_search_path(options_.gauges_dir, folder_, default_module_dirs());
        std::set<std::string> seen;
        for (const auto& w : panel_->windows()) {
            std::string why;
            if (const auto bg = find_background(folder_, w->config.background, why))
                if (seen.insert(bg->string()).second) out.push_back(bg->string());
            for (const PlacedGauge& g : w->gauges)
                if (seen.insert(lower(g.module)).second)
                    if (const auto m = find_module(dirs, g.module)) out.push_back(m->string());
        }
        return out;
    }

    ModuleList modules() override {
        ModuleList out;
        out.folders = module_search_path(options_.gauges_dir, folder_, default_module_dirs());
        out.modules = list_modules(out.folders, &module_cache_);
        return out;
    }

    std::vector<WindowEntry> windows() const override {
        return windows_on(panel_->screen_size(1.0));
    }

    std::vector<WindowEntry> windows_on(std::array<int, 2> screen) const override {
        std::vector<WindowEntry> out;
        const auto& all = panel_->windows();
        for (std::size_t i = 0; i < all.size(); ++i) {
            const PanelWindow& w = all[i]->config;
            WindowEntry e{w.number,    w.title, w.ident, w.visible, i == panel_->shown_index(),
                          all[i]->open};
            e.width = all[i]->width;
            e.height = all[i]->height;
            e.zorder = w.place.zorder;
            if (all[i]->fault.empty())
                e.place = place_window(w.place, e.width, e.height, screen[0], screen[1]);
            out.push_back(std::move(e));
        }
        return out;
    }

    std::array<int, 2> screen_size() const override { return panel_->screen_size(1.0); }

    bool render_screen(double scale, std::array<int, 2> screen, Frame& frame) override {
        const auto side = [scale](int n) {
            return std::max(1, static_cast<int>(std::lround(n * scale)));
        };
        const Image picture = panel_->render_screen(scale, side(screen[0]), side(screen[1]));
        // Each open window drew at this scale past where the frames streaming it last took
        // their boxes from: they are drawn afresh next.
        for (const ScreenWindow& s :
             panel_->screen_layout(scale, picture.width(), picture.height()))
            stamps_[{s.window, scale}] = ++stamped_;
        frame.width = picture.width();
        frame.height = picture.height();
        frame.rgba.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
        copy_box(picture, {0, 0, frame.width, frame.height}, frame);
        frame.stamp = 0; // a picture of no window's, that no stream goes on from
        return true;
    }

    std::array<int, 2> window_size(std::size_t window) const override {
        const auto& w = *panel_->windows().at(window);
        return {w.width, w.height};
    }

    // Every window is loaded already: the switch only changes the window shown (a window that
    // cannot be drawn throws PanelError and leaves the one shown before). The aircraft, the
    // modules' state and the tokens carry on.
    bool show_window(const std::string& which) override {
        const auto index = panel_->window_index(which);
        if (!index) return false;
        panel_->select(*index);
        window_ = std::to_string(panel_->window().number);
        stamps_.clear(); // another picture: every frame is drawn afresh
        return true;
    }

    bool set_window_open(const std::string& which, bool open) override {
        const auto index = panel_->window_index(which);
        if (!index) return false;
        panel_->set_open(*index, open);
        return true;
    }

  private:
    host::PanelSystem& system() const { return panel_->system(); }

    // A problem without its "FILE:LINE: ", so that one moved by an edit is still the same.
    static std::set<std::string> problem_messages(const std::vector<std::string>& problems,
                                                  const std::string& source) {
        std::set<std::string> out;
        for (const std::string& p : problems)
            out.insert(finding_from_problem(p, source).message);
        return out;
    }

    // The panel.cfg read again, with its bytes; PanelError when it cannot be read at all.
    std::pair<PanelConfig, std::string> read_again() const {
        PanelConfig fresh = load_panel_config(config_.path);
        std::string bytes;
        try {
            bytes = read_bytes(config_.path);
        } catch (const std::runtime_error& e) {
            throw PanelError(e.what());
        }
        if (fresh.windows.empty() && !fresh.errors.empty() && fresh.errors[0].line == 0)
            throw PanelError(fresh.errors[0].text());
        return {std::move(fresh), std::move(bytes)};
    }

    std::string refused() const {
        return config_.source + " was not loaded again, the panel before runs on: ";
    }

    // Throws PanelError for a problem of `now` that the running panel did not have (`before`,
    // its problems as problem_messages gives them).
    void refuse_new_problems(const std::set<std::string>& before,
                             const std::vector<std::string>& now, const std::string& source) const {
        for (const std::string& m : problem_messages(now, source))
            if (!before.contains(m)) throw PanelError(refused() + m);
    }
    std::set<std::string> running_problems() const {
        return problem_messages(panel_->problems(), config_.source);
    }

    // Reset: every window loaded afresh beside the running panel, its modules and the aircraft
    // model new, and put in its place once it has loaded.
    void reread() {
        if (config_.path.empty()) return load(open_panel(config_)); // nothing to read again
        auto [fresh, bytes] = read_again();
        std::unique_ptr<Panel> opened;
        try {
            opened = open_panel(fresh);
        } catch (const PanelError& e) {
            throw PanelError(refused() + e.what());
        }
        refuse_new_problems(running_problems(), opened->problems(), fresh.source);
        config_ = std::move(fresh);
        config_bytes_ = std::move(bytes);
        load(std::move(opened));
    }

    // A file changed: the running panel places its gauges again from the file (Panel::relayout),
    // the aircraft and the unchanged modules carrying on.
    std::string relayout() {
        if (config_.path.empty()) return {};
        // Named, not a structured binding: the check below captures it.
        std::pair<PanelConfig, std::string> read = read_again();
        PanelConfig& fresh = read.first;
        std::string& bytes = read.second;
        Panel::Relayout done;
        // Taken before: the panel's problems are the new layout's once it is being placed.
        const std::set<std::string> before = running_problems();
        try {
            done = panel_->relayout(fresh, [&](const std::vector<std::string>& problems) {
                refuse_new_problems(before, problems, fresh.source);
            });
        } catch (const PanelError& e) {
            const std::string what = e.what();
            throw PanelError(what.starts_with(refused()) ? what : refused() + what);
        }
        config_ = std::move(fresh);
        config_bytes_ = std::move(bytes);
        window_ = std::to_string(panel_->window().number);
        panel_->system().clear_calls();
        index_panel();
        return done.note();
    }

    // Every window of `config`, the window shown now shown, loaded beside the running panel
    // (each has its own panel system and its own copies of the modules). Throws PanelError.
    std::unique_ptr<Panel> open_panel(const PanelConfig& config) const {
        PanelOptions po;
        po.gauges_dir = options_.gauges_dir;
        po.window = window_;
        po.with_model = options_.with_model;
        return Panel::from_config(config, folder_, po);
    }

    // Puts a panel that has loaded in the running one's place; the running one then unloads.
    void load(std::unique_ptr<Panel> opened) {
        opened->publish();
        if (options_.settle)
            opened->tick(); // every element shows its value from the first frame on
        opened->system().clear_calls();
        panel_ = std::move(opened);
        index_panel();
    }

    // After the panel's gauges were placed: every frame is drawn afresh, the findings are
    // computed again when asked, and the tokens and failure keys are those of the gauges now
    // placed.
    void index_panel() {
        findings_.reset();
        stamps_.clear();
        token_ids_.clear();
        failure_keys_.clear();
        for (const model::TokenInfo& t : model::token_table())
            token_ids_.insert(t.id);
        // The gauges of every window: their tokens and failure keys are the panel's.
        for (const auto& w : panel_->windows())
            for (const PlacedGauge& g : w->gauges) {
                for (const host::ElementState& e : g.gauge->elements()) {
                    if (e.variable && e.variable->token) token_ids_.insert(e.variable->token);
                    for (std::uint32_t key : element_failure_keys(*g.gauge, e))
                        failure_keys_.insert(key);
                }
            }
    }

    // A window's gauges, then its placeholders.
    static std::vector<GaugeView> views(const LoadedWindow& w) {
        std::vector<GaugeView> out;
        for (const PlacedGauge& g : w.gauges) {
            GaugeView v;
            v.name = g.name;
            v.module = g.gauge->module().name();
            v.key = g.index;
            v.line = g.line;
            v.x = g.x, v.y = g.y, v.w = std::max(1, g.width), v.h = std::max(1, g.height);
            v.own_w = std::max(1, g.gauge->width());
            v.own_h = std::max(1, g.gauge->height());
            v.areas = areas(*g.gauge, v.own_w, v.own_h);
            v.window = g.window;
            for (const host::ElementState& e : g.gauge->elements()) {
                ElementView ev;
                ev.kind = e.kind;
                ev.token = e.variable ? e.variable->token : 0;
                ev.failure_keys = element_failure_keys(*g.gauge, e);
                v.elements.push_back(std::move(ev));
            }
            out.push_back(std::move(v));
        }
        for (const Placeholder& p : w.placeholders) {
            GaugeView v;
            v.name = p.name.empty() ? p.module : p.name;
            v.module = p.module;
            v.key = p.index;
            v.line = p.line;
            v.x = p.x, v.y = p.y, v.w = p.width, v.h = p.height;
            v.own_w = p.width, v.own_h = p.height;
            v.window = p.window;
            v.placeholder = true;
            v.guessed = p.guessed;
            out.push_back(std::move(v));
        }
        return out;
    }

    // The keys an element's failure list names, read only where the module's memory holds it.
    static std::vector<std::uint32_t> element_failure_keys(const host::Gauge& g,
                                                           const host::ElementState& e) {
        std::vector<std::uint32_t> out;
        const panel::FailurePair* f = e.record->failure_list;
        for (int i = 0; f && i < 16 && g.module().contains(f + i, sizeof *f) && f[i].key; ++i)
            if (std::find(out.begin(), out.end(), f[i].key) == out.end()) out.push_back(f[i].key);
        return out;
    }

    static std::vector<MouseArea> areas(const host::Gauge& g, int own_w, int own_h) {
        std::vector<MouseArea> out;
        const auto& boxes = g.mouse_boxes();
        for (const host::MouseBox& b : boxes) {
            MouseArea a;
            a.x = b.x, a.y = b.y, a.w = b.width, a.h = b.height;
            // The outermost parent's empty box stands for the whole gauge.
            if (b.depth == 0 && b.width == 0 && b.height == 0) a.w = own_w, a.h = own_h;
            a.cursor = b.rect->cursor;
            a.child = b.type == panel::kMouseChild;
            a.flags = a.child ? b.rect->mouse_flags : 0;
            a.depth = b.depth;
            // A child's tooltip is its nearest enclosing parent's that has one, a parent's its
            // own or else its nearest enclosing one's: what the panel system's hit test gives.
            std::uint32_t help = a.child ? 0 : b.rect->help_id;
            for (int p = b.parent; !help && p >= 0; p = boxes[p].parent)
                help = boxes[p].rect->help_id;
            a.help_id = help;
            out.push_back(a);
        }
        return out;
    }

    BenchPanelOptions options_;
    PanelConfig config_;
    std::string config_bytes_; // the panel.cfg as read
    std::filesystem::path folder_;
    ModuleCache module_cache_;          // the modules the page's palette was given, by file
    std::filesystem::path config_file_; // the panel.cfg, absolute
    std::filesystem::path gauges_dir_;  // --gauges, absolute; empty when not given
    std::string window_;                // the number of the window shown
    std::unique_ptr<Panel> panel_;
    std::uint64_t stamped_ = 0; // frames drawn into so far
    // By window and scale: the frame drawn into last there.
    std::map<std::pair<std::size_t, double>, std::uint64_t> stamps_;
    std::set<std::uint32_t> token_ids_;
    std::set<std::uint32_t> failure_keys_;
    // The findings of the window shown, made when first asked for after a load or a switch of
    // window.
    mutable std::optional<PanelFindings> findings_;
};

} // namespace

std::unique_ptr<LivePanel> open_bench_panel(const BenchPanelOptions& options,
                                            std::vector<std::string>& warnings) {
    return std::make_unique<BenchPanel>(options, warnings);
}

} // namespace bench
