#include "bench/scenario/scenario.hpp"

#include "bench/draw/picture.hpp"
#include "bench/panel/panel.hpp"
#include "bench/panel/text.hpp"
#include "bench/scenario/scenario_pictures.hpp"
#include "bench/scenario/scenario_words.hpp"
#include "bench/scenario/scenario_writer.hpp"
#include "bench/session/bench_panel.hpp"
#include "bench/session/session.hpp"
#include "host/file_check.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace bench {

namespace {

// The longest line and the largest script read: a script is a page of commands, not data.
constexpr std::size_t kLongestLine = 4096;
constexpr std::uintmax_t kLargestScript = 16 << 20;

class Runner {
  public:
    Runner(std::string name, std::filesystem::path base, std::ostream& log,
           const ScenarioOptions& options)
        : name_(std::move(name)), base_(std::move(base)), log_(log), options_(options) {
        panel_options_.gauges_dir = options.gauges_dir;
        panel_options_.settle = false; // a script updates when it says so
    }

    void line(int number, std::string_view text) {
        line_ = number;
        if (text.size() > kLongestLine)
            fail("the line is " + std::to_string(text.size()) + " characters long, at most " +
                 std::to_string(kLongestLine));
        Words split = words(text);
        if (split.open_quote) fail("a quote (\") is not closed");
        text = text.substr(0, split.comment);
        const std::vector<std::string>& w = split.words;
        if (w.empty()) return;
        const std::string& cmd = w[0];
        if (cmd == "panel") return panel(w);
        if (cmd == "model") return model(w);
        if (cmd == "gauges") return gauges(w);
        if (cmd == "echo") {
            say(std::string(text.substr(text.find("echo") + 4)));
            return;
        }
        if (cmd == "set") return set(w);
        if (cmd == "release") return release(w);
        if (cmd == "failure") return failure(w);
        if (cmd == "click") return click(w);
        if (cmd == "update") return update(w);
        if (cmd == "window") return window(w);
        if (cmd == "clear") return clear(w);
        if (cmd == "expect") return expect(w);
        if (cmd == "snapshot") return snapshot(w);
        fail("unknown command \"" + cmd + "\"");
    }

    // After the last line: a run that had to write reference pictures fails.
    void finish() const {
        if (written_ == 0) return;
        throw ScenarioError(name_ + ": " + std::to_string(written_) +
                            " reference picture(s) were missing and are now written (listed "
                            "above); look at them and run again");
    }

  private:
    // A line of the run's output. Names from the script, the panel and its files are escaped
    // here, where the line is shown.
    void say(const std::string& line) const { log_ << shown_line(line) << "\n"; }

    // The message shows what the script said with its control bytes escaped, and at most the
    // first kMostQuoted characters of it, as the panel.cfg reader's do.
    [[noreturn]] void fail(const std::string& message) const {
        throw ScenarioError(name_ + ":" + std::to_string(line_) + ": " +
                            shown(message, kMostQuoted));
    }

    void arity(const std::vector<std::string>& w, std::size_t min, std::size_t max,
               const char* usage) const {
        if (w.size() < min || w.size() > max) fail(std::string("usage: ") + usage);
    }

    double number(const std::string& s) const {
        const auto v = parse_number(s);
        if (!v) fail("not a number: \"" + s + "\"");
        return *v;
    }

    // A whole number in [lo, hi], as every count, index, token, pixel and event value is.
    std::int64_t whole_in(const std::string& s, std::int64_t lo, std::int64_t hi) const {
        const double v = number(s);
        if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi)) || v != std::floor(v))
            fail("not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                 ": \"" + s + "\"");
        return static_cast<std::int64_t>(v);
    }

    std::uint32_t whole(const std::string& s) const {
        return static_cast<std::uint32_t>(whole_in(s, 0, 4294967295));
    }

    // A gauge pixel coordinate.
    int pixel(const std::string& s) const {
        return static_cast<int>(whole_in(s, INT32_MIN, INT32_MAX));
    }

    Session& need_panel() {
        if (!session_) load_panel(options_.default_panel);
        return *session_;
    }

    void load_panel(const std::filesystem::path& file, bool with_problems = false) {
        session_.reset(); // the old panel unloads first: a panel that fails to load ends the run
        std::vector<std::string> problems;
        try {
            BenchPanelOptions options = panel_options_;
            options.config = file;
            session_ = std::make_unique<Session>(options_.open_panel
                                                     ? options_.open_panel(options, problems)
                                                     : open_bench_panel(options, problems));
        } catch (const PanelError& e) {
            for (const auto& p : e.problems)
                say(name_ + ":" + std::to_string(line_) + ": " + p);
            fail(e.what());
        }
        for (const auto& p : problems)
            say(name_ + ":" + std::to_string(line_) + ": " + p);
        if (!problems.empty() && !with_problems) fail("the panel has problems (listed above)");
        seen_events_ = 0;
    }

    // An action of the session; what it refuses stops the script at this line.
    template <typename F> auto act(F&& action) {
        need_panel();
        try {
            return action(*session_);
        } catch (const Refused& r) {
            fail(r.what());
        }
    }

    void panel(const std::vector<std::string>& w) {
        static constexpr const char* usage = "panel [FILE] [--window N|IDENT] [--with-problems]";
        arity(w, 1, 5, usage);
        std::filesystem::path file;
        bool with_problems = false;
        panel_options_.window.clear();
        for (std::size_t i = 1; i < w.size(); ++i) {
            if (w[i] == "--window" && i + 1 < w.size() && panel_options_.window.empty())
                panel_options_.window = w[++i];
            else if (w[i] == "--with-problems" && !with_problems)
                with_problems = true;
            else if (w[i].starts_with("-") || !file.empty())
                fail(std::string("usage: ") + usage);
            else
                file = base_ / w[i];
        }
        load_panel(file.empty() ? options_.default_panel : file, with_problems);
    }

    void model(const std::vector<std::string>& w) {
        arity(w, 2, 2, "model on|off");
        if (w[1] != "on" && w[1] != "off") fail("usage: model on|off");
        if (session_) fail("model must come before panel");
        panel_options_.with_model = w[1] == "on";
    }

    void gauges(const std::vector<std::string>& w) {
        arity(w, 2, 2, "gauges DIR");
        if (session_) fail("gauges must come before panel");
        panel_options_.gauges_dir = base_ / w[1];
    }

    // Both write the tokens at once, the model's included, as the live panel of `serve` does,
    // so that a script recorded there replays the same: a click before the next update reads
    // what the page's panel read.
    void set(const std::vector<std::string>& w) {
        arity(w, 3, 3, "set TOKEN VALUE");
        const std::uint32_t id = whole(w[1]);
        const double value = number(w[2]);
        act([&](Session& s) { s.set_token(id, value, w[2]); });
    }

    void release(const std::vector<std::string>& w) {
        arity(w, 2, 2, "release TOKEN");
        const std::uint32_t id = whole(w[1]);
        // A token not held is the model's already: nothing to release, and no fault in a script
        // (the page refuses it, since its user sees what is held).
        act([&](Session& s) {
            try {
                s.release_token(id);
            } catch (const Refused& r) {
                if (r.kind != Refused::Kind::conflict) throw;
            }
        });
    }

    void failure(const std::vector<std::string>& w) {
        static constexpr const char* usage = "failure KEY on|off";
        arity(w, 3, 3, usage);
        if (w[2] != "on" && w[2] != "off") fail(std::string("usage: ") + usage);
        const std::uint32_t key = whole(w[1]);
        act([&](Session& s) { s.set_failure(key, w[2] == "on"); });
    }

    // The gauge a name finds, as the page's address finds it (Session::find_gauge).
    GaugeAddress gauge(const std::string& name) {
        Session& s = need_panel();
        try {
            return s.find_gauge(name);
        } catch (const Refused&) {
        }
        // Several other windows have it: the names that tell them apart.
        std::string names;
        for (const GaugeView& other : s.panel_layout())
            if (!other.placeholder && lower(other.name) == lower(name))
                names += (names.empty() ? "" : ", ") + window_key(other.window) + "/" + other.name;
        if (!names.empty() && name.find('/') == std::string::npos)
            fail("gauge \"" + name + "\" is in several windows; name it with its window: " + names);
        fail("no gauge \"" + name + "\" on the panel");
    }

    // The name that finds this gauge again: its own where that finds it, else with its window.
    std::string name_of(GaugeAddress a) {
        const GaugeView& g = session_->gauge(a);
        try {
            if (session_->find_gauge(g.name) == a) return g.name;
        } catch (const Refused&) {
        }
        return window_key(g.window) + "/" + g.name;
    }

    // Element `index` of a gauge that runs, as it is drawn now.
    ElementReading element(GaugeAddress a, const std::string& index) {
        const GaugeView& g = session_->gauge(a);
        if (g.placeholder) fail(g.name + " is a placeholder: the bench cannot run it");
        const std::vector<ElementReading> all = session_->panel().elements(a);
        const auto n = whole(index);
        if (n >= all.size())
            fail(g.name + " has no element " + index + " (it has " + std::to_string(all.size()) +
                 ")");
        return all[n];
    }

    void click(const std::vector<std::string>& w) {
        arity(w, 4, 5, "click GAUGE X Y [drag]");
        if (w.size() == 5 && w[4] != "drag") fail("usage: click GAUGE X Y [drag]");
        const GaugeAddress g = gauge(w[1]);
        const int x = pixel(w[2]), y = pixel(w[3]);
        const auto flags = w.size() == 5 ? mouse_held : mouse_click;
        const MouseOutcome result = act([&](Session& s) { return s.mouse(g, x, y, flags); });
        say("click " + name_of(g) + " " + std::to_string(x) + " " + std::to_string(y) +
            (result.hit ? "" : " (no mouse function there)"));
    }

    void update(const std::vector<std::string>& w) {
        arity(w, 2, 2, "update N");
        const auto n = whole_in(w[1], 0, static_cast<std::int64_t>(max_updates_per_line));
        need_panel();
        for (auto i = n; i > 0; --i)
            session_->update();
    }

    // A window by number or ident, as `panel --window` names one: its number.
    int window_number(const std::string& which) {
        try {
            return need_panel().find_window(which);
        } catch (const Refused&) {
            fail("no window \"" + which + "\" on the panel");
        }
    }

    void window(const std::vector<std::string>& w) {
        static constexpr const char* usage = "window N|IDENT open|close";
        arity(w, 3, 3, usage);
        if (w[2] != "open" && w[2] != "close") fail(std::string("usage: ") + usage);
        act([&](Session& s) { s.set_window_open(w[1], w[2] == "open"); });
    }

    void expect_window(const std::vector<std::string>& w) {
        static constexpr const char* usage = "expect window N|IDENT open|closed";
        arity(w, 4, 4, usage);
        if (w[3] != "open" && w[3] != "closed") fail(std::string("usage: ") + usage);
        const WindowEntry win = session_->window(window_number(w[2]));
        if (win.open != (w[3] == "open"))
            fail("window " + window_key(win.number) + " is " + (win.open ? "open" : "closed") +
                 ", expected " + w[3]);
    }

    void clear(const std::vector<std::string>& w) {
        if (w.size() != 2 || w[1] != "events") fail("usage: clear events");
        seen_events_ = need_panel().panel().events(0, 0).count;
    }

    static std::string event_text(const KeyEventEntry& e) {
        return std::to_string(e.id) + "=" + std::to_string(static_cast<std::int32_t>(e.value));
    }

    void expect(const std::vector<std::string>& w) {
        if (w.size() < 2)
            fail("usage: expect events|shown|image|position|bearing|token|picture|window ...");
        const std::string& what = w[1];
        if (what == "events") return expect_events(w);
        if (what == "shown") return expect_shown(w);
        if (what == "image") return expect_image(w);
        if (what == "position") return expect_position(w);
        if (what == "bearing") return expect_bearing(w);
        if (what == "token") return expect_token(w);
        if (what == "picture") return expect_picture(w);
        if (what == "window") return expect_window(w);
        fail("unknown expectation \"" + what + "\"");
    }

    void expect_events(const std::vector<std::string>& w) {
        // Events older than the log keeps are gone; those sent since the last look are compared.
        const KeyEvents got = need_panel().panel().events(seen_events_, ~std::size_t{0});
        seen_events_ = got.count;
        std::string want_text, got_text;
        bool match = got.size() == w.size() - 2;
        for (std::size_t i = 2; i < w.size(); ++i) {
            const auto eq = w[i].find('=');
            const std::uint32_t id = whole(w[i].substr(0, eq));
            std::optional<std::uint32_t> value;
            // A value as the module sent it: a 32-bit word, written signed or unsigned.
            if (eq != std::string::npos)
                value = static_cast<std::uint32_t>(
                    whole_in(w[i].substr(eq + 1), INT32_MIN, 4294967295));
            want_text += " " + w[i];
            const std::size_t k = i - 2;
            if (k < got.size() && (got[k].id != id || (value && got[k].value != *value)))
                match = false;
        }
        for (const auto& e : got)
            got_text += " " + event_text(e);
        if (!match)
            fail("expected events" + (want_text.empty() ? std::string(" (none)") : want_text) +
                 ", got" + (got_text.empty() ? std::string(" none") : got_text));
    }

    void expect_shown(const std::vector<std::string>& w) {
        arity(w, 5, 6, "expect shown GAUGE ELEMENT VALUE [TOLERANCE]");
        const GaugeAddress g = gauge(w[2]);
        const ElementReading e = element(g, w[3]);
        const std::string& name = session_->gauge(g).name;
        const double want = number(w[4]), tol = w.size() == 6 ? number(w[5]) : 1e-9;
        if (!e.has_value) fail(name + " element " + w[3] + " shows no value");
        if (!(std::abs(e.shown - want) <= tol))
            fail(name + " element " + w[3] + " shows " + std::to_string(e.shown) + ", expected " +
                 w[4]);
    }

    void expect_image(const std::vector<std::string>& w) {
        arity(w, 5, 5, "expect image GAUGE ELEMENT BITMAP");
        const GaugeAddress g = gauge(w[2]);
        const ElementReading p = element(g, w[3]);
        if (p.bitmap_id != whole(w[4])) {
            std::ostringstream msg;
            msg << session_->gauge(g).name << " element " << w[3] << " draws bitmap 0x" << std::hex
                << p.bitmap_id << ", expected " << w[4];
            fail(msg.str());
        }
    }

    void expect_position(const std::vector<std::string>& w) {
        arity(w, 6, 6, "expect position GAUGE ELEMENT X Y");
        const GaugeAddress g = gauge(w[2]);
        const ElementReading p = element(g, w[3]);
        const int x = pixel(w[4]), y = pixel(w[5]);
        if (p.x != x || p.y != y)
            fail(session_->gauge(g).name + " element " + w[3] + " stands at (" +
                 std::to_string(p.x) + ", " + std::to_string(p.y) + "), expected (" + w[4] + ", " +
                 w[5] + ")");
    }

    void expect_bearing(const std::vector<std::string>& w) {
        arity(w, 5, 6, "expect bearing GAUGE ELEMENT DEGREES [TOLERANCE]");
        const GaugeAddress g = gauge(w[2]);
        const ElementReading p = element(g, w[3]);
        const double want = number(w[4]), tol = w.size() == 6 ? number(w[5]) : 1.0;
        if (!(std::abs(p.bearing - want) <= tol))
            fail(session_->gauge(g).name + " element " + w[3] + " points at " +
                 std::to_string(p.bearing) + " degrees, expected " + w[4]);
    }

    // A token's value as the gauges read it; 0 for one the panel does not know, as the token
    // store reads one never written.
    double token_value(std::uint32_t id) {
        for (const TokenEntry& t : need_panel().panel().tokens())
            if (t.id == id) return t.value;
        return 0;
    }

    void expect_token(const std::vector<std::string>& w) {
        arity(w, 5, 5, "expect token TOKEN OP VALUE");
        const double v = token_value(whole(w[2]));
        const double want = number(w[4]);
        const std::string& op = w[3];
        bool ok = false;
        if (op == "=")
            ok = v == want;
        else if (op == "!=")
            ok = v != want;
        else if (op == "<")
            ok = v < want;
        else if (op == "<=")
            ok = v <= want;
        else if (op == ">")
            ok = v > want;
        else if (op == ">=")
            ok = v >= want;
        else
            fail("unknown comparison \"" + op + "\" (= != < <= > >=)");
        if (!ok)
            fail("token " + w[2] + " is " + std::to_string(v) + ", expected " + op + " " + w[4]);
    }

    // Draws a gauge (or the whole panel) at scale 1 and compares it with a reference PNG. A
    // missing reference is written from the drawing and the run fails, so that references are
    // only ever made on purpose; a mismatch writes FILE.diff.png beside the reference.
    void expect_picture(const std::vector<std::string>& words) {
        const char* usage = "expect picture GAUGE|panel FILE.png [TOLERANCE [PIXELS]] (or window "
                            "N|IDENT for GAUGE)";
        Session& s = need_panel();
        // "window N" names what is drawn with two words: the rest moves one along.
        std::vector<std::string> w = words;
        std::optional<int> window;
        if (w.size() >= 4 && w[2] == "window") {
            window = window_number(w[3]);
            w.erase(w.begin() + 3);
        }
        arity(w, 4, 6, usage);
        std::optional<GaugeAddress> g;
        if (w[2] != "panel" && !window) g = gauge(w[2]);
        const std::filesystem::path file = base_ / w[3];
        if (file.extension() != ".png") fail("the reference must be a .png file: \"" + w[3] + "\"");
        check_picture_name(w[3]);
        const std::uint32_t tolerance = w.size() >= 5 ? whole(w[4]) : 0;
        if (tolerance > 255) fail("TOLERANCE is a difference per channel, 0 to 255: " + w[4]);
        const std::uint32_t allowed = w.size() == 6 ? whole(w[5]) : 0;
        const std::string diff_name = w[3].substr(0, w[3].size() - 4) + ".diff.png";
        const std::filesystem::path diff_file = base_ / diff_name;
        try {
            const RgbPicture got = flatten(picture(s, g, window, 1.0));
            if (hold_against(got, {file, w[3], diff_file, diff_name, static_cast<int>(tolerance),
                                   static_cast<std::int64_t>(allowed)}) == Held::written) {
                // Written, and the run goes on so that one run makes every missing reference;
                // it fails at its end (finish()).
                ++written_;
                say(name_ + ":" + std::to_string(line_) + ": no reference picture " + w[3] +
                    ": wrote the drawing there (" + std::to_string(got.width) + " x " +
                    std::to_string(got.height) + ")");
            }
        } catch (const ScenarioError&) {
            throw;
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }

    void check_picture_name(const std::string& name) const {
        if (const std::string fault = picture_name_fault(name); !fault.empty()) fail(fault);
    }

    void snapshot(const std::vector<std::string>& w) {
        arity(w, 2, 4, "snapshot FILE.png [GAUGE] [SCALE]");
        check_picture_name(w[1]);
        Session& s = need_panel();
        const std::filesystem::path out =
            (options_.out_dir.empty() ? base_ : options_.out_dir) / w[1];
        double scale = 1.0;
        std::optional<GaugeAddress> g;
        if (w.size() >= 3) {
            // One argument: a gauge name, or a scale for the whole panel.
            if (const auto v = parse_number(w[2]))
                scale = *v;
            else
                g = gauge(w[2]);
        }
        if (w.size() == 4) scale = number(w[3]);
        if (!(scale > 0 && scale <= 16)) fail("scale must be in (0, 16]");
        try {
            // A bare file name (a script run in its own folder) has no folder to make.
            if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
            write_png(picture(s, g, std::nullopt, scale), out);
        } catch (const std::exception& e) {
            fail(e.what());
        }
        say("snapshot " + out.string());
    }

    std::string name_;
    std::filesystem::path base_;
    std::ostream& log_;
    ScenarioOptions options_;
    BenchPanelOptions panel_options_;
    std::unique_ptr<Session> session_;
    std::uint64_t seen_events_ = 0; // key events the script has looked at
    int line_ = 0;
    int written_ = 0; // reference pictures this run had to write
};

} // namespace

void run_scenario_text(std::string_view text, const std::string& name,
                       const std::filesystem::path& base, std::ostream& log,
                       const ScenarioOptions& options) {
    Runner runner(name, base, log, options);
    int number = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        runner.line(++number, line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    runner.finish();
}

void run_scenario_file(const std::filesystem::path& path, std::ostream& log,
                       const ScenarioOptions& options) {
    // Only a regular file of a script's size, judged on the handle it is read from: a folder
    // would read as nothing, a FIFO or device would block or never end.
    std::string text;
    if (const std::string fault = host::read_checked_file(path, text, kLargestScript);
        !fault.empty())
        throw ScenarioError(
            path.string() + ": " + fault +
            (fault.starts_with("not a regular file") ? "; a script is a text file" : ""));
    // A script named without a folder lies in the current one.
    const std::filesystem::path base = path.has_parent_path() ? path.parent_path() : ".";
    run_scenario_text(text, path.string(), base, log, options);
}

} // namespace bench
