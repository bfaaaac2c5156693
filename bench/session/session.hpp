// One running panel as its front-ends drive it: the live page's server and `gaugebench run` both
// act through a Session, so that a script recorded from the page and one written by hand go
// through the same code.
//
// The session owns the panel (behind the LivePanel seam), the update count, pause, the tokens
// pinned by hand, the key event log kept as runs marked with their cause, and the recording: every
// action it takes is written as the scenario line that takes it again (bench/scenario's writer),
// with the updates between actions. An action that cannot be taken throws Refused, saying why,
// and changes nothing.
#pragma once

#include "bench/panel/panel_edit.hpp"
#include "bench/session/event_runs.hpp"
#include "bench/session/live_panel.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// An action the session does not take. `kind` says why, so that each front-end answers in its
// own terms (the server with 400, 404 or 409, a script with its line).
struct Refused : std::runtime_error {
    enum class Kind {
        invalid, // the request itself is wrong (a value outside what the token takes)
        unknown, // it names no gauge, token, failure key or window of the panel
        conflict // the panel's state does not allow it (releasing a token not held)
    };
    Refused(Kind k, const std::string& why) : std::runtime_error(why), kind(k) {}
    Kind kind;
};

class Session {
  public:
    // Updates per second of a live panel, the simulator's own rate; a scenario's `update N` and
    // the readings history count in these.
    static constexpr int update_rate = 18;
    // Key event runs kept (a run of one event repeated counts once).
    static constexpr std::size_t event_runs_kept = 1000;
    // Longest recorded script; a recording that reaches it ends, keeping what it has.
    static constexpr std::size_t max_recording = 4 << 20;

    explicit Session(std::unique_ptr<LivePanel> panel);

    LivePanel& panel() { return *panel_; }
    const LivePanel& panel() const { return *panel_; }
    // The gauges of every window, window by window in panel order, as the panel was last laid
    // out; GaugeView::address() is each one's, as every action takes it.
    const std::vector<GaugeView>& panel_layout() const { return panel_layout_; }
    // The window shown's part of them. The window shown is what a name without its window is
    // looked for in first, and what the page shows when it shows one window.
    const std::vector<GaugeView>& layout() const { return layout_; }
    int shown_window() const { return shown_window_; }
    // Updates since the panel was loaded.
    std::uint64_t ticks() const { return ticks_; }
    bool paused() const { return paused_; }

    // ---- names, as a person or a script writes them (gauge_address.hpp) ---------------------
    // The number of the window "NN" or an ident names. Refused (unknown) when none does.
    int find_window(std::string_view which) const;
    // The gauge a name or an index names: in window `window` alone when given, else first in the
    // window shown and then in the one other window that has a gauge of that name (see
    // resolve_gauge; "NN/NAME" names the window too). Refused (unknown) when none does.
    GaugeAddress find_gauge(std::string_view name, std::optional<int> window = std::nullopt) const;
    // The gauge at an address. Refused (unknown) when the panel has none there.
    const GaugeView& gauge(GaugeAddress address) const;
    // Window `number` as windows() lists it, on the panel's own screen. Refused (unknown) when
    // the panel no longer has it (loaded again since a request named it).
    WindowEntry window(int number) const;

    // ---- actions: each is written to a recording that is on -------------------------------
    // One update; the caller's cause names it in the event log ("" for the panel's own pace).
    void update(std::string_view cause = {});
    void pause(bool on) { paused_ = on; }
    // A mouse action at (x, y) of the gauge's own pixels. Refused: unknown for no such gauge,
    // conflict for a placeholder (the bench cannot run it).
    MouseOutcome mouse(GaugeAddress gauge, int x, int y, std::uint32_t flags);
    // Holds a token at a value (the panel's own logic no longer writes it) or lets it go; both
    // write the tokens at once. `as_given` is the value as its sender wrote it, for messages.
    void set_token(std::uint32_t id, double value, std::string_view as_given = {});
    void release_token(std::uint32_t id);
    void set_failure(std::uint32_t key, bool on);
    // Loads the panel afresh from its files: its modules, the model and the event log; pinned
    // tokens go. Throws Refused (conflict) when it cannot load; the panel before runs on.
    void reset();
    // Loads the panel again from its files (one of them changed): the gauges are placed anew,
    // the aircraft model, the modules whose files did not change and the tokens pinned by hand
    // carry on (LivePanel::reload). Throws Refused (conflict) with
    // the reason when the new panel cannot load; the panel before runs on (session_edit.cpp).
    void reload_files();
    // Panels loaded since the session began (every reset and reload counts), so that a page can
    // tell its layout is no longer the panel's.
    std::uint64_t loads() const { return loads_; }
    // Why the last reload from the files failed; empty once one succeeded (or none failed).
    const std::string& reload_error() const { return reload_error_; }
    // What the last reload did beyond placing the gauges again (a module loaded again, its
    // gauges from their initial positions), for the page to say; empty when nothing.
    const std::string& reload_note() const { return reload_note_; }
    // Makes another window of the panel the one shown ("NN" or an ident), opening it. Nothing
    // is loaded again: the aircraft, the updates, the pinned tokens and the event log carry on.
    void show_window(const std::string& which);
    // Opens or closes a window ("NN" or an ident) without reloading anything.
    void set_window_open(const std::string& which, bool open);

    // ---- what the front-ends show -------------------------------------------------------------
    // Tokens and readings with what is pinned by hand marked.
    std::vector<TokenEntry> tokens() const;
    std::vector<Reading> readings() const;
    const std::map<std::uint32_t, double>& pinned() const { return pinned_; }
    // The key event log as runs; collect_events() takes in what the panel sent since the last
    // call, marked with `cause`. Actions collect their own.
    const EventRuns& runs() const { return runs_; }
    void collect_events(std::string_view cause);

    // ---- the panel.cfg's layout, edited (session_edit.cpp) ---------------------------------
    // The version of the panel.cfg the page edits on (text_version of its bytes): the file as the
    // panel was loaded from it, or as the last save wrote it until the panel loads again (a save
    // whose file did not load leaves the page working on what it saved). The version is kept, so
    // that edits made on it can be saved later.
    std::string config_version();
    // The panel.cfg with `edits` applied (see PanelText::apply) to the version `base` names, or
    // without one to the file as loaded; every other byte as there. Throws Refused: invalid for
    // an edit that cannot be made, conflict without a panel.cfg or for a version not kept.
    EditedText edited_config(std::string_view edits, const std::string* base = nullptr);
    // The edits, made on version `base`, merged into the file as it is on disk now (see
    // merge_edits) and written over it (see save_panel_text: atomic, keeping panel.cfg.bak).
    // Throws EditConflicts when an edited line changed on disk since `base`; Refused: conflict
    // for a version not kept or a file changed while saving, invalid for an edit that cannot be
    // made or that leaves a file the panel reader faults; SaveError when the file cannot be read
    // or written. Nothing is written then.
    struct Saved {
        std::string file;
        std::string version; // of the bytes written
        std::vector<std::string> warnings;
    };
    Saved save_config(std::string_view edits, const std::string& base);
    // Versions of the panel.cfg kept for edits made on them.
    static constexpr std::size_t versions_kept = 16;

    // ---- the recording ------------------------------------------------------------------------
    // Starts a recording: the panel is loaded afresh and every action from then on is written.
    // Throws Refused (conflict) when the panel cannot be recorded.
    void start_recording();
    // Ends it; returns the number of commands written. Throws Refused when not recording.
    std::size_t stop_recording();
    bool recording() const { return recording_.on; }
    bool recorded() const { return recording_.made; }
    std::size_t recorded_lines() const { return recording_.lines; }
    // The script so far, the updates since the last command included.
    std::string recorded_script() const;
    // Why the panel cannot be recorded, or empty.
    std::string unrecordable() const;

  private:
    void reloaded(); // after the panel loaded afresh
    void laid_out(); // the layouts and the window shown read from the panel
    void relaid();   // after its gauges were placed anew from its files (reload_files)
    // Writes the updates made since the last command, then `line`. A recording that would grow
    // beyond its bound ends.
    void record(const std::string& line);
    void record_updates();
    void record_load();
    // Writes a click on a gauge by the name a scenario finds it by, or ends the recording when
    // none does.
    void record_click(const GaugeView& g, int x, int y, std::uint32_t flags);
    void end_recording(const std::string& why);

    std::unique_ptr<LivePanel> panel_;
    std::uint64_t loads_ = 0;
    std::string reload_error_;
    std::string reload_note_;
    std::vector<GaugeView> layout_;
    std::vector<GaugeView> panel_layout_;
    int shown_window_ = 0;
    std::uint64_t ticks_ = 0;
    bool paused_ = false;
    std::map<std::uint32_t, double> pinned_;
    EventRuns runs_{event_runs_kept};
    struct Recording {
        bool on = false;
        bool made = false;       // a recording was started since the session began
        std::string script;      // the lines so far
        std::size_t lines = 0;   // commands in the script
        std::uint64_t ticks = 0; // ticks_ when the last command was written
        std::uint64_t owed = 0;  // updates the panel made by itself on loading, not yet written
        int window = 0;          // the window shown when the recorded panel was loaded
    };
    Recording recording_;
    // The versions of the panel.cfg handed out (config_version) or met on disk, newest last.
    std::vector<std::pair<std::string, std::string>> versions_; // version, bytes
    std::string remember(std::string bytes);
    // The bytes of a version kept; Refused (conflict) naming `file` when it is not kept.
    const std::string& kept_version(const std::string& version, const std::string& file) const;
    // The bytes the last save wrote, and loads_ then: the page works on them until a load.
    std::string saved_bytes_;
    std::uint64_t saved_at_load_ = ~std::uint64_t{0};
};

// A save refused because edits change gauge lines that changed on disk since the version they
// were made on; each is in `conflicts`, `disk_version` names the file as it is on disk (kept, so
// that the page can make its edits again on it).
struct EditConflicts : Refused {
    EditConflicts(const std::string& why, std::vector<EditConflict> c, std::string disk)
        : Refused(Kind::conflict, why), conflicts(std::move(c)), disk_version(std::move(disk)) {}
    std::vector<EditConflict> conflicts;
    std::string disk_version;
};

} // namespace bench
