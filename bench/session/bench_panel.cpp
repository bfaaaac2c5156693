#include "bench/session/bench_panel.hpp"

#include "bench/session/gauge_views.hpp"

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

    std::vector<GaugeView> layout() const override {
        std::vector<GaugeView> out;
        for (const auto& w : panel_->windows()) {
            auto some = gauge_views(*w);
            out.insert(out.end(), std::make_move_iterator(some.begin()),
                       std::make_move_iterator(some.end()));
        }
        return out;
    }

    void update() override { panel_->tick(); }

    bool render(int number, double scale, Frame& frame, std::vector<Rect>& dirty) override {
        const std::size_t window = window_at(number);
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

    Image picture(int number, std::optional<std::size_t> gauge, double scale) override {
        const std::size_t window = window_at(number);
        if (gauge) return panel_->render_gauge(placed(window, *gauge), scale);
        const Image& drawn = panel_->render_window(window, scale);
        Image out(drawn.width(), drawn.height());
        std::copy(drawn.pixels().begin(), drawn.pixels().end(), out.pixels_data());
        // Drawn past where the frames streaming it last took their boxes from: they are drawn
        // afresh next.
        stamps_[{window, scale}] = ++stamped_;
        return out;
    }

    std::vector<ElementReading> elements(GaugeAddress gauge) const override {
        const std::size_t window = window_at(gauge.window);
        const PlacedGauge& g = placed(window, gauge.index);
        const auto places = panel_->windows()[window]->drawing.renderer().place(*g.gauge);
        std::vector<ElementReading> out;
        for (std::size_t i = 0; i < g.gauge->elements().size(); ++i) {
            const host::ElementState& e = g.gauge->elements()[i];
            ElementReading r{e.has_value, e.shown};
            if (i < places.size())
                r.bitmap_id = places[i].bitmap_id, r.x = places[i].x, r.y = places[i].y,
                r.bearing = places[i].bearing;
            out.push_back(r);
        }
        return out;
    }

    MouseOutcome mouse(GaugeAddress gauge, int x, int y, std::uint32_t flags) override {
        return mouse_on(placed(window_at(gauge.window), gauge.index), x, y, flags);
    }

    MouseOutcome mouse_on(PlacedGauge& g, int x, int y, std::uint32_t flags) {
        host::MouseHit hit;
        const bool ran = panel_->click(g, x, y, flags, &hit).has_value();
        panel_->system().clear_calls();
        return {ran, hit.cursor, hit.help_id};
    }

    // The panel system keeps the newest events only; older ones than it keeps are not listed.
    KeyEvents events(std::uint64_t after, std::size_t limit) const override {
        const auto& log = system().key_events();
        KeyEvents out;
        out.count = system().key_event_count();
        const std::uint64_t dropped = out.count - log.size();
        std::size_t first = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max(after, dropped) - dropped, log.size()));
        if (log.size() - first > limit) first = log.size() - limit;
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

    bool hold_token(std::uint32_t id, std::optional<double> value) override {
        if (value) {
            if (!token_ids_.contains(id)) return false;
            // Pinned: the model no longer writes it, so the value stays until the panel is reset.
            panel_->pin(id, *value);
        } else {
            if (!panel_->pinned(id)) return false;
            panel_->release(id);
        }
        panel_->publish();
        return true;
    }

    std::vector<FailureKey> failures() const override {
        std::vector<FailureKey> out;
        for (std::uint32_t k : failure_keys_)
            out.push_back({k, system().failure(k)});
        return out;
    }
    void set_failure(std::uint32_t key, bool on) override { system().set_failure(key, on); }

    std::vector<std::string> faults() const override { return panel_->faults(); }
    Panel* inner() { return panel_.get(); }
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
        s.load_updates = options_.settle ? 1 : 0; // load() ticks once when settling
        s.replayable = true;
        return s;
    }

    // The checks run once for each panel loaded or laid out again, not for every question.
    PanelFindings findings() const override {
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
        return *findings_;
    }

    // Afresh: reads the panel.cfg again and loads every window from it beside the running
    // panel, showing the window shown now, and replaces the running panel only once the new one
    // has loaded. One that cannot load, or that brings faults the running one did not have (a
    // half-written file, an unreadable module), is thrown as a PanelError, and the running
    // panel goes on as it was. In place: Panel::relayout (see relayout() below).
    std::string reload(Reload how) override {
        if (how == Reload::in_place) return relayout();
        reread();
        return {};
    }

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

    WindowList windows(std::optional<std::array<int, 2>> screen) const override {
        WindowList out;
        out.screen = screen ? *screen : panel_->screen_size(1.0);
        const auto& all = panel_->windows();
        for (std::size_t i = 0; i < all.size(); ++i) {
            const PanelWindow& w = all[i]->config;
            WindowEntry e{w.number,    w.title, w.ident, w.visible, i == panel_->shown_index(),
                          all[i]->open};
            e.width = all[i]->width;
            e.height = all[i]->height;
            e.zorder = w.place.zorder;
            if (all[i]->fault.empty())
                e.place = place_window(w.place, e.width, e.height, out.screen[0], out.screen[1]);
            out.push_back(std::move(e));
        }
        return out;
    }

    bool render_screen(double scale, std::array<int, 2> screen, Frame& frame) override {
        const auto side = [scale](int n) {
            return std::max(1, static_cast<int>(std::lround(n * scale)));
        };
        Image picture = panel_->render_screen(scale, side(screen[0]), side(screen[1]));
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

    // Every window is loaded already: opening, closing or showing one loads nothing (a window
    // that cannot be drawn throws PanelError and leaves the panel as it was). The aircraft, the
    // modules' state and the tokens carry on.
    bool set_window(int number, WindowChange change) override {
        const auto index = window_of(number);
        if (!index) return false;
        if (change != WindowChange::show) {
            panel_->set_open(*index, change == WindowChange::open);
            return true;
        }
        panel_->select(*index);
        window_ = std::to_string(panel_->window().number);
        stamps_.clear(); // another picture: every frame is drawn afresh
        return true;
    }

  private:
    // The index in the panel's windows of window `number`: window_at throws std::out_of_range
    // when it has none.
    std::size_t window_at(int number) const {
        if (const auto index = window_of(number)) return *index;
        throw std::out_of_range("no window " + window_key(number) + " on the panel");
    }
    std::optional<std::size_t> window_of(int number) const {
        const auto& all = panel_->windows();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i]->config.number == number) return i;
        return std::nullopt;
    }
    // The gauge of window `window` (an index) at `index` of its layout; std::out_of_range for a
    // placeholder or none.
    PlacedGauge& placed(std::size_t window, std::size_t index) const {
        LoadedWindow& w = *panel_->windows()[window];
        if (index < w.gauges.size()) return w.gauges[index];
        if (index < w.gauges.size() + w.placeholders.size())
            throw std::out_of_range("a placeholder takes no mouse action");
        throw std::out_of_range("no such gauge on the panel");
    }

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

Panel* inner_panel(LivePanel& live) {
    auto* bench = dynamic_cast<BenchPanel*>(&live);
    return bench ? bench->inner() : nullptr;
}

std::unique_ptr<LivePanel> open_bench_panel(const BenchPanelOptions& options,
                                            std::vector<std::string>& warnings) {
    return std::make_unique<BenchPanel>(options, warnings);
}

} // namespace bench
