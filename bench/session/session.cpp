#include "bench/session/session.hpp"

#include "bench/panel/panel.hpp"
#include "bench/scenario/scenario_writer.hpp"
#include "bench/session/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace bench {

namespace {

std::string in_quotes(std::string_view s) {
    return "'" + shown(s) + "'";
}

} // namespace

Session::Session(std::unique_ptr<LivePanel> panel) : panel_(std::move(panel)) {
    layout_ = panel_->layout();
    panel_layout_ = panel_->panel_layout();
    collect_events("");
}

void Session::collect_events(std::string_view cause) {
    for (const KeyEventEntry& e :
         panel_->events(runs_.last_event(), std::numeric_limits<std::size_t>::max()))
        runs_.add(e, cause);
}

void Session::update(std::string_view cause) {
    panel_->update();
    ++ticks_;
    collect_events(cause);
}

std::size_t Session::find_gauge(std::string_view name) const {
    for (std::size_t i = 0; i < layout_.size(); ++i)
        if (layout_[i].name == name) return i;
    for (std::size_t i = 0; i < layout_.size(); ++i)
        if (same_ignoring_case(layout_[i].name, name)) return i;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec == std::errc{} && end == name.data() + name.size() && n < layout_.size()) return n;
    throw Refused(Refused::Kind::unknown, "no gauge " + in_quotes(name) + " on this panel");
}

MouseOutcome Session::mouse(std::size_t index, int x, int y, std::uint32_t flags) {
    const GaugeView& g = layout_.at(index);
    // A script loads the panel showing the window recorded from; a gauge of another window
    // shown since is named with its window.
    const bool other_window = recording_.on && panel_->source().window != recording_.window;
    if (recording_.on && !other_window) {
        // A scenario names a gauge by name, which finds the first of that name.
        const std::size_t named = find_gauge(g.name);
        if (!scenario_word(g.name))
            end_recording("the gauge name " + shown(g.name) + " cannot stand in a scenario line");
        else if (named != index)
            end_recording("gauge " + std::to_string(index) + " shares its name " + shown(g.name) +
                          " with gauge " + std::to_string(named) +
                          ", and a scenario names gauges by name");
    }
    if (recording_.on && other_window) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < panel_layout_.size(); ++i)
            if (panel_layout_[i].window == g.window && at++ == index) {
                record_click(i, x, y, flags);
                break;
            }
    } else if (recording_.on) {
        record("click " + *scenario_word(g.name) + " " + std::to_string(x) + " " +
               std::to_string(y) + (flags == mouse_held ? " drag" : ""));
    }
    const MouseOutcome out = panel_->mouse(index, x, y, flags);
    collect_events((flags == mouse_held ? "drag " : "click ") + g.name);
    return out;
}

namespace {

// "NN" of the window `which` names as the panel finds it: a number first, else an ident.
std::string window_named(const std::vector<WindowEntry>& windows, const std::string& which) {
    int n = -1;
    const auto [end, ec] = std::from_chars(which.data(), which.data() + which.size(), n);
    if (ec == std::errc{} && end == which.data() + which.size())
        for (const WindowEntry& w : windows)
            if (w.number == n) return window_key(n);
    for (const WindowEntry& w : windows)
        if (!w.ident.empty() && same_ignoring_case(w.ident, which)) return window_key(w.number);
    return which;
}

} // namespace

void Session::record_click(std::size_t index, int x, int y, std::uint32_t flags) {
    const GaugeView& g = panel_layout_.at(index);
    const std::string name = window_key(g.window) + "/" + g.name;
    if (!scenario_word(name))
        return end_recording("the gauge name " + shown(g.name) +
                             " cannot stand in a scenario line");
    record("click " + *scenario_word(name) + " " + std::to_string(x) + " " + std::to_string(y) +
           (flags == mouse_held ? " drag" : ""));
}

MouseOutcome Session::panel_mouse(std::size_t index, int x, int y, std::uint32_t flags) {
    const GaugeView& g = panel_layout_.at(index);
    record_click(index, x, y, flags);
    const MouseOutcome out = panel_->panel_mouse(index, x, y, flags);
    collect_events((flags == mouse_held ? "drag " : "click ") + window_key(g.window) + "/" +
                   g.name);
    return out;
}

void Session::set_window_open(const std::string& which, bool open) {
    bool found = false;
    try {
        found = panel_->set_window_open(which, open);
    } catch (const PanelError& e) {
        throw Refused(Refused::Kind::conflict,
                      std::string("the window cannot be opened: ") + e.what());
    }
    if (!found)
        throw Refused(Refused::Kind::unknown, "no window " + in_quotes(which) + " on this panel");
    const std::string number = window_named(panel_->windows(), which);
    // What its gauges did on opening (their update) is the window's.
    collect_events("window " + number + (open ? " open" : " close"));
    record("window " + (scenario_word(number) ? *scenario_word(number) : number) +
           (open ? " open" : " close"));
}

void Session::set_token(std::uint32_t id, double value, std::string_view as_given) {
    const auto tokens = panel_->tokens();
    const auto token =
        std::find_if(tokens.begin(), tokens.end(), [&](const TokenEntry& t) { return t.id == id; });
    const std::string name = std::to_string(id);
    const std::string given = as_given.empty() ? exact_number(value) : shown(as_given);
    if (token == tokens.end())
        throw Refused(Refused::Kind::unknown, "no token " + name + " on this panel");
    // An integer token holds a 32-bit whole number: anything else would be cut to one silently,
    // so it is refused with the values the token takes.
    if (token->integer) {
        const std::string takes = "token " + name + " takes whole numbers from " +
                                  std::to_string(token->least) + " to " +
                                  std::to_string(token->most);
        if (value != std::trunc(value))
            throw Refused(Refused::Kind::invalid, takes + ": " + given + " is not whole");
        if (value < token->least || value > token->most)
            throw Refused(Refused::Kind::invalid, takes + ": " + given + " is outside");
    }
    if (!panel_->set_token(id, value))
        throw Refused(Refused::Kind::unknown, "no token " + name + " on this panel");
    pinned_[id] = value;
    collect_events("token " + name);
    record("set " + name + " " + exact_number(value));
}

void Session::release_token(std::uint32_t id) {
    const std::string name = std::to_string(id);
    const auto tokens = panel_->tokens();
    if (std::none_of(tokens.begin(), tokens.end(), [&](const TokenEntry& t) { return t.id == id; }))
        throw Refused(Refused::Kind::unknown, "no token " + name + " on this panel");
    if (!panel_->release_token(id))
        throw Refused(Refused::Kind::conflict,
                      "token " + name + " is not set by hand, nothing to release");
    pinned_.erase(id);
    collect_events("release token " + name);
    record("release " + name);
}

void Session::set_failure(std::uint32_t key, bool on) {
    const std::string name = std::to_string(key);
    const auto known = panel_->failure_keys();
    if (std::find(known.begin(), known.end(), key) == known.end())
        throw Refused(Refused::Kind::unknown, "no gauge on this panel carries failure key " + name);
    panel_->set_failure(key, on);
    collect_events("failure " + name + (on ? " on" : " off"));
    record("failure " + name + (on ? " on" : " off"));
}

// A panel that cannot be loaded again (its background deleted, leaving its gauges' extent beyond
// what the bench draws, say) is refused with the reason; the panel loaded runs on untouched.
void Session::reset() {
    try {
        panel_->reset();
    } catch (const PanelError& e) {
        reload_error_ = e.what();
        throw Refused(Refused::Kind::conflict,
                      std::string("the panel cannot be loaded again, the one loaded runs on: ") +
                          e.what());
    }
    reloaded();
    reload_error_.clear();
}

// So is a window that cannot be shown (too large, say): the window shown runs on untouched.
// Nothing is loaded again either way.
void Session::show_window(const std::string& which) {
    bool found = false;
    try {
        found = panel_->show_window(which);
    } catch (const PanelError& e) {
        throw Refused(Refused::Kind::conflict,
                      std::string("the window cannot be shown, the one shown runs on: ") +
                          e.what());
    }
    if (!found)
        throw Refused(Refused::Kind::unknown, "no window " + in_quotes(which) + " on this panel");
    layout_ = panel_->layout();
    collect_events("window " + panel_->source().window + " shown");
    // A replay opens the window; the clicks in it are written with its number.
    record("window " + panel_->source().window + " open");
}

void Session::reloaded() {
    ++loads_;
    record_updates(); // those before the load, counted by the old ticks_
    layout_ = panel_->layout();
    panel_layout_ = panel_->panel_layout();
    ticks_ = 0;
    pinned_.clear();
    runs_.clear();
    collect_events("");
    recording_.ticks = 0;
    record_load();
}

std::vector<TokenEntry> Session::tokens() const {
    std::vector<TokenEntry> out = panel_->tokens();
    for (TokenEntry& t : out)
        t.pinned = t.pinned || pinned_.contains(t.id);
    return out;
}

std::vector<Reading> Session::readings() const {
    std::vector<Reading> out = panel_->readings();
    for (Reading& r : out)
        r.held = r.held || pinned_.contains(r.token) ||
                 std::any_of(r.from.begin(), r.from.end(),
                             [this](std::uint32_t id) { return pinned_.contains(id); });
    return out;
}

// ---- the recording ------------------------------------------------------------------------

std::string Session::unrecordable() const {
    const PanelSource src = panel_->source();
    if (!src.replayable) return "this panel cannot be loaded by a scenario";
    if (!src.default_panel && !scenario_word(src.file))
        return "the panel's file name " + shown(src.file) +
               " holds a quote or a control character, which a scenario line cannot";
    if (!src.gauges_dir.empty() && !scenario_word(src.gauges_dir))
        return "the gauges folder " + shown(src.gauges_dir) +
               " holds a quote or a control character, which a scenario line cannot";
    return {};
}

void Session::start_recording() {
    if (const std::string why = unrecordable(); !why.empty())
        throw Refused(Refused::Kind::conflict, "cannot record: " + why);
    const PanelSource src = panel_->source();
    recording_ = Recording{};
    recording_.on = recording_.made = true;
    recording_.ticks = ticks_;
    recording_.script =
        "# Recorded by gaugebench serve from a freshly loaded panel; replay it with\n"
        "# gaugebench run FILE.scn.\n";
    if (!src.gauges_dir.empty())
        record("gauges " + scenario_word(src.gauges_dir).value_or(src.gauges_dir));
    try {
        panel_->reset();
    } catch (const PanelError& e) {
        // The files no longer load: the panel before runs on, and nothing is recorded.
        recording_.on = false;
        throw Refused(Refused::Kind::conflict,
                      std::string("cannot record: the panel cannot be loaded again, the one loaded "
                                  "runs on: ") +
                          e.what());
    } catch (...) {
        recording_.on = false;
        throw;
    }
    reloaded();
}

std::size_t Session::stop_recording() {
    if (!recording_.on) throw Refused(Refused::Kind::conflict, "not recording");
    record_updates();
    recording_.on = false;
    return recording_.lines;
}

void Session::end_recording(const std::string& why) {
    if (!recording_.on) return;
    record_updates();
    recording_.on = false;
    recording_.script += "# the recording ended here: " + why + "\n";
}

void Session::record_updates() {
    if (!recording_.on) return;
    recording_.owed += ticks_ - recording_.ticks;
    recording_.ticks = ticks_;
    for (const std::string& line : update_lines(recording_.owed)) {
        recording_.script += line + "\n";
        ++recording_.lines;
    }
    recording_.owed = 0;
}

void Session::record(const std::string& line) {
    if (!recording_.on) return;
    record_updates();
    if (recording_.script.size() + line.size() + 1 > max_recording)
        return end_recording("it reached its limit of " + std::to_string(max_recording) + " bytes");
    recording_.script += line + "\n";
    ++recording_.lines;
}

void Session::record_load() {
    if (!recording_.on) return;
    const PanelSource src = panel_->source();
    std::string line = "panel";
    if (!src.default_panel) line += " " + scenario_word(src.file).value_or(src.file);
    if (!src.window.empty()) line += " --window " + src.window;
    recording_.window = src.window;
    // Its faults were reported when it loaded here; the replay reports them and goes on.
    if (!src.problems.empty()) line += " --with-problems";
    record(line);
    // What the panel does by itself on loading, which the page saw as its first picture; written
    // with the updates that follow.
    if (recording_.on) recording_.owed = static_cast<std::uint64_t>(std::max(0, src.load_updates));
}

std::string Session::recorded_script() const {
    std::string out = recording_.script;
    if (!recording_.on) return out;
    for (const std::string& line : update_lines(recording_.owed + (ticks_ - recording_.ticks)))
        out += line + "\n";
    return out;
}

} // namespace bench
