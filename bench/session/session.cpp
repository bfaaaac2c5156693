/*
 * Drives a LivePanel and keeps the state the front ends share: the layout numbered per window, the
 * shown window, the key-event log, the tokens held by hand and a scenario recording. Each action
 * checks its input against the panel and throws Refused with a reason instead of passing on bad
 * input. It then collects the events it caused under a cause string and appends a scenario line.
 * Updates are not written one by one: ticks since the last written line are owed and written as
 * update lines before the next line or at the end. Every load resets the tick count, held tokens
 * and event log, and writes a panel line.
 */
#include "bench/session/session.hpp"

#include "bench/panel/panel.hpp"
#include "bench/scenario/scenario_writer.hpp"
#include "bench/session/text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

namespace bench {

namespace {

std::string in_quotes(std::string_view s) {
    return "'" + shown(s) + "'";
}

} // namespace

Session::Session(std::unique_ptr<LivePanel> panel) : panel_(std::move(panel)) {
    // The layout comes first so names resolve. Collecting with an empty cause then logs the events
    // the panel sent while loading.
    laid_out();
    collect_events("");
}

void Session::laid_out() {
    panel_layout_ = panel_->layout();
    // Each gauge's index is its place in its window's list, whatever a stand-in panel says.
    std::map<int, std::size_t> next;
    // Numbers gauges from 0 within each window in layout order, so windows 0, 0, 1 give indices 0,
    // 1, 0.
    for (GaugeView& g : panel_layout_)
        g.index = next[g.window]++;
    const WindowList windows = panel_->windows();
    const auto shown =
        std::find_if(windows.begin(), windows.end(), [](const WindowEntry& w) { return w.shown; });
    // With no window marked shown, window 0 is taken as the shown one.
    shown_window_ = shown != windows.end() ? shown->number : 0;
    layout_.clear();
    for (const GaugeView& g : panel_layout_)
        if (g.window == shown_window_) layout_.push_back(g);
}

void Session::collect_events(std::string_view cause) {
    // Asks for every event numbered above the last one logged, so each event is logged once.
    for (const KeyEventEntry& e :
         panel_->events(runs_.last_event(), std::numeric_limits<std::size_t>::max()))
        runs_.add(e, cause);
}

void Session::update(std::string_view cause) {
    panel_->update();
    ++ticks_;
    collect_events(cause);
}

// ---- names --------------------------------------------------------------------------------

namespace {

std::vector<WindowName> window_names(const WindowList& windows) {
    std::vector<WindowName> out;
    for (const WindowEntry& w : windows)
        out.push_back({w.number, w.ident});
    return out;
}

std::vector<GaugeName> gauge_names(const std::vector<GaugeView>& gauges) {
    std::vector<GaugeName> out;
    for (const GaugeView& g : gauges)
        out.push_back({g.window, g.name});
    return out;
}

} // namespace

int Session::find_window(std::string_view which) const {
    const WindowList windows = panel_->windows();
    const auto index = resolve_window(window_names(windows), which);
    if (!index)
        throw Refused(Refused::Kind::unknown, "no window " + in_quotes(which) + " on this panel");
    return windows[*index].number;
}

GaugeAddress Session::find_gauge(std::string_view name, std::optional<int> window) const {
    const WindowList windows = panel_->windows();
    // The shown window stands in when no window is given, and the flag is true only in that case.
    const auto found = resolve_gauge(gauge_names(panel_layout_), window_names(windows), name,
                                     {window.value_or(shown_window_), !window});
    if (!found)
        throw Refused(Refused::Kind::unknown,
                      "no gauge " + in_quotes(name) +
                          (window ? " in window " + window_key(*window) : " on this panel"));
    return *found;
}

const GaugeView& Session::gauge(GaugeAddress address) const {
    for (const GaugeView& g : panel_layout_)
        if (g.address() == address) return g;
    throw Refused(Refused::Kind::unknown, "no gauge " + std::to_string(address.index) +
                                              " in window " + window_key(address.window));
}

WindowEntry Session::window(int number) const {
    for (const WindowEntry& w : panel_->windows())
        if (w.number == number) return w;
    throw Refused(Refused::Kind::unknown,
                  "window " + window_key(number) + " is no longer on the panel");
}

// ---- actions ------------------------------------------------------------------------------

MouseOutcome Session::mouse(GaugeAddress address, int x, int y, std::uint32_t flags) {
    // Looked up in the full layout, so gauges of windows not shown are reachable too.
    const GaugeView& g = gauge(address);
    if (g.placeholder)
        throw Refused(Refused::Kind::conflict,
                      "gauge " + in_quotes(g.name) + " of module " + in_quotes(g.module) +
                          " is a placeholder: the bench cannot run it, so it takes no mouse "
                          "action");
    // The name is taken before the action: a view of the layout may not outlive what it does.
    const std::string name =
        g.window == shown_window_ ? g.name : window_key(g.window) + "/" + g.name;
    // Recorded before the action runs, so owed updates are written ahead of the click line.
    record_click(g, x, y, flags);
    const MouseOutcome out = panel_->mouse(address, x, y, flags);
    collect_events((flags == mouse_held ? "drag " : "click ") + name);
    return out;
}

// A script loads the panel showing the window recorded from, and finds a gauge by its name as
// the page's address finds it: a gauge of that window by its name alone, one of another window
// with its window ("01/Flaps").
void Session::record_click(const GaugeView& g, int x, int y, std::uint32_t flags) {
    if (!recording_.on) return;
    // A name scenario_word cannot write ends the recording with a note instead of writing a line a
    // replay could not read.
    if (!scenario_word(g.name))
        return end_recording("the gauge name " + shown(g.name) +
                             " cannot stand in a scenario line");
    const auto names = gauge_names(panel_layout_);
    const auto windows = window_names(panel_->windows());
    const std::string name =
        g.window == recording_.window ? g.name : window_key(g.window) + "/" + g.name;
    // The written name must resolve back to this very gauge; if another gauge of the same name
    // comes first, a replay would click the wrong one, so the recording ends.
    const auto found = resolve_gauge(names, windows, name, {recording_.window, true});
    if (found != g.address())
        return end_recording("gauge " + std::to_string(g.index) + " shares its name " +
                             shown(g.name) + " with gauge " +
                             std::to_string(found ? found->index : 0) +
                             ", and a scenario names gauges by name");
    record("click " + *scenario_word(name) + " " + std::to_string(x) + " " + std::to_string(y) +
           (flags == mouse_held ? " drag" : ""));
}

void Session::set_window_open(const std::string& which, bool open) {
    const int number = find_window(which);
    try {
        panel_->set_window(number, open ? WindowChange::open : WindowChange::close);
    } catch (const PanelError& e) {
        // A window that cannot be drawn leaves the panel unchanged and is reported as a conflict.
        throw Refused(Refused::Kind::conflict,
                      std::string("the window cannot be opened: ") + e.what());
    }
    // What its gauges did on opening (their update) is the window's.
    collect_events("window " + window_key(number) + (open ? " open" : " close"));
    record("window " + window_key(number) + (open ? " open" : " close"));
}

void Session::set_token(std::uint32_t id, double value, std::string_view as_given) {
    const auto tokens = panel_->tokens();
    const auto token =
        std::find_if(tokens.begin(), tokens.end(), [&](const TokenEntry& t) { return t.id == id; });
    const std::string name = std::to_string(id);
    // Messages quote the value as the caller typed it, or else its exact number.
    const std::string given = as_given.empty() ? exact_number(value) : shown(as_given);
    if (token == tokens.end())
        throw Refused(Refused::Kind::unknown, "no token " + name + " on this panel");
    // An integer token holds a 32-bit whole number: anything else would be cut to one silently,
    // so it is refused with the values the token takes.
    if (token->integer) {
        const std::string takes = "token " + name + " takes whole numbers from " +
                                  std::to_string(token->least) + " to " +
                                  std::to_string(token->most);
        // 2.5 is refused as not whole; 3e10 is whole but refused as outside the int32 range.
        if (value != std::trunc(value))
            throw Refused(Refused::Kind::invalid, takes + ": " + given + " is not whole");
        if (value < token->least || value > token->most)
            throw Refused(Refused::Kind::invalid, takes + ": " + given + " is outside");
    }
    // The panel can still refuse the hold after the check above, and that is reported as an
    // unknown token too.
    if (!panel_->hold_token(id, value))
        throw Refused(Refused::Kind::unknown, "no token " + name + " on this panel");
    // pinned_ lets tokens() and readings() mark held values even when the panel does not.
    pinned_[id] = value;
    collect_events("token " + name);
    record("set " + name + " " + exact_number(value));
}

void Session::release_token(std::uint32_t id) {
    const std::string name = std::to_string(id);
    const auto tokens = panel_->tokens();
    if (std::none_of(tokens.begin(), tokens.end(), [&](const TokenEntry& t) { return t.id == id; }))
        throw Refused(Refused::Kind::unknown, "no token " + name + " on this panel");
    // False here means the token was not held, which is a conflict rather than an unknown token.
    if (!panel_->hold_token(id, std::nullopt))
        throw Refused(Refused::Kind::conflict,
                      "token " + name + " is not set by hand, nothing to release");
    pinned_.erase(id);
    collect_events("release token " + name);
    record("release " + name);
}

void Session::set_failure(std::uint32_t key, bool on) {
    const std::string name = std::to_string(key);
    const auto known = panel_->failures();
    if (std::none_of(known.begin(), known.end(),
                     [key](const FailureKey& f) { return f.key == key; }))
        throw Refused(Refused::Kind::unknown, "no gauge on this panel carries failure key " + name);
    panel_->set_failure(key, on);
    collect_events("failure " + name + (on ? " on" : " off"));
    record("failure " + name + (on ? " on" : " off"));
}

// A panel that cannot be loaded again (its background deleted, leaving its gauges' extent beyond
// what the bench draws, say) is refused with the reason; the panel loaded runs on untouched.
void Session::reset() {
    try {
        // On PanelError the running panel goes on, and the message is kept in reload_error_;
        // reloaded() runs only after a load that succeeded.
        panel_->reload(Reload::afresh);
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
    const int number = find_window(which);
    try {
        panel_->set_window(number, WindowChange::show);
    } catch (const PanelError& e) {
        throw Refused(Refused::Kind::conflict,
                      std::string("the window cannot be shown, the one shown runs on: ") +
                          e.what());
    }
    // Showing a window changes shown_window_ and which gauges layout_ holds, so both are rebuilt.
    laid_out();
    collect_events("window " + window_key(number) + " shown");
    // A replay opens the window; the clicks in it are written with its number.
    record("window " + window_key(number) + " open");
}

void Session::reloaded() {
    ++loads_;
    // Must run before ticks_ is zeroed, or the updates before the load would be lost from the
    // script.
    record_updates(); // those before the load, counted by the old ticks_
    laid_out();
    ticks_ = 0;
    pinned_.clear();
    runs_.clear();
    // The event log starts afresh, and the new panel's loading events are logged without a cause.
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
    // Checks the panel can be replayed at all, then that its file and gauges folder can be written
    // in a scenario line.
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
    // made stays true after the recording stops, so the script can still be asked for.
    recording_ = Recording{};
    recording_.on = recording_.made = true;
    recording_.ticks = ticks_;
    recording_.script =
        "# Recorded by gaugebench serve from a freshly loaded panel; replay it with\n"
        "# gaugebench run FILE.scn.\n";
    // The gauges line goes before the panel line; unrecordable has already checked the folder can
    // be written.
    if (!src.gauges_dir.empty())
        record("gauges " + scenario_word(src.gauges_dir).value_or(src.gauges_dir));
    try {
        // Recording starts from a freshly loaded panel so a replay begins from the same state;
        // reloaded() then writes the panel line.
        panel_->reload(Reload::afresh);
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
    // Owed updates are written first so the script ends with them; the count returned includes
    // them.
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
    // Owed grows by the ticks since the last flush: ticks_ 40 and a mark of 25 add 15, then the
    // mark moves to 40.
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
    // The +1 is the newline. A line that would pass max_recording is not written; the recording
    // ends with a note.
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
    // Later clicks name gauges relative to this window.
    recording_.window = shown_window_;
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
    // Works on a copy, so a recording still running is shown with its pending updates without
    // changing any state.
    for (const std::string& line : update_lines(recording_.owed + (ticks_ - recording_.ticks)))
        out += line + "\n";
    return out;
}

} // namespace bench
