/*
 * Runs checks against a loaded panel module and records every mismatch in a Report instead of
 * stopping at the first one. run_module always runs every_routine first, then picks a group of
 * table-driven checks by module name, and turns any thrown std::exception into a failure. Each
 * check opens a Session, which loads the module into a Panel of its own. The check then sets
 * tokens, updates or clicks gauges, and compares shown values, emitted events and variable reads
 * with the tables. The click and updates helpers drain pending events before they act, so each
 * comparison sees only the events of that action.
 */
#include "tests/win/module_runs.hpp"

#include "tests/tables/calvet.hpp"
#include "tests/tables/dunmere.hpp"
#include "tests/tables/pellow.hpp"
#include "tests/tables/wrenfield.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

namespace driver {

namespace {

using Gauge = Panel::Gauge;

// A freshly loaded module attached to a panel of its own; closing kills the gauges still
// installed, runs the shutdown routine and unloads the module.
class Session {
  public:
    // The module is loaded and attached in the constructor, so a caller can install gauges on
    // panel() straight away.
    Session(ModuleLoader& loader, Report& report) : loader_(loader), panel_(report) {
        panel_.attach(loader_.load());
    }
    // Calling close from the destructor unloads the module even when a check leaves early through
    // an exception.
    ~Session() { close(); }
    // Copying is deleted because each copy would close and unload the same loader.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Panel& panel() { return panel_; }
    // Gauges that a check has already killed are skipped, so a check may kill gauges itself
    // without a second kill here. The order is kill, then detach, then unload.
    void close() {
        if (closed_) return;
        // The flag is set before any work, so a second call is a no-op, including the destructor's
        // call after an explicit close.
        closed_ = true;
        for (const auto& g : panel_.gauges())
            if (!g->killed) panel_.kill(*g);
        panel_.detach();
        loader_.unload();
    }

  private:
    ModuleLoader& loader_;
    Panel panel_;
    bool closed_ = false;
};

// Whole sequences are compared, so a missing, extra or reordered event is a failure.
void expect_events(Report& report, const std::string& what, const Events& got, const Events& want) {
    if (got != want) report.fail(what + ": sent " + describe(got) + "; want " + describe(want));
}

// NaN never matches, because `!(got == want)` is true for it. The sign bit is checked because ==
// treats them as equal: got -0.0 against want 0.0 fails.
void expect_shown(Report& report, const std::string& what, double got, double want) {
    if (!(got == want) || std::signbit(got) != std::signbit(want))
        report.fail(what + " shows " + number(got) + "; want " + number(want));
}

// Formats a point for messages, for example at(3, 7) gives "(3, 7)".
std::string at(int x, int y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// ---- Every routine ----------------------------------------------------------------------------

// Every gauge installed, queried, updated, generated and drawn, every mouse function run by a
// click in the middle of its box with the actions it answers, updated again and killed: every
// routine the module's records name must have run.
void every_routine(ModuleLoader& loader, Report& report) {
    // The expected set gathers every routine pointer the module's records name, and ran holds the
    // routines the panel saw run. Any routine that is expected but absent from ran is a failure.
    const Report::Scope scope(report, "every routine");
    std::set<const void*> expected;
    std::set<const void*> ran;
    {
        Session session(loader, report);
        Panel& p = session.panel();
        // The module-wide initialise and shutdown routines are expected too. This is why
        // routines_run is only read after the session closes.
        expected.insert(reinterpret_cast<const void*>(p.initialise_routine()));
        expected.insert(reinterpret_cast<const void*>(p.shutdown_routine()));
        std::vector<Gauge*> gauges;
        for (panel::GaugeHeader* h : p.headers())
            gauges.push_back(&p.install(h->name, 0x1234));
        p.set(tables::dunmere::kChtToken, 800);
        p.set(tables::pellow::kSpeedToken, 2400);
        for (Gauge* g : gauges) {
            const panel::GaugeHeader& h = *g->header;
            // The seven header routines of each gauge go in. Because the container is a set, a
            // routine shared by several gauges is counted once.
            for (const void* r :
                 {reinterpret_cast<const void*>(h.query), (const void*)h.install,
                  (const void*)h.initialise, (const void*)h.update, (const void*)h.generate,
                  (const void*)h.draw, (const void*)h.kill})
                expected.insert(r);
            // Element callbacks are expected only where one is set.
            for (const Panel::Element& e : g->elements)
                if (e.callback) expected.insert(reinterpret_cast<const void*>(e.callback));
            p.query(*g);
            p.update(*g);
            p.generate(*g, 77);
            p.draw(*g);
            // The loop walks a copy, so a click that changes the gauge's boxes cannot disturb it.
            const std::vector<Panel::Box> boxes = g->boxes;
            for (const Panel::Box& b : boxes) {
                const panel::MouseRect& r = *b.rect;
                // Only child rectangles that carry a function are clicked.
                if (r.type != panel::kMouseChild || !r.function) continue;
                expected.insert(reinterpret_cast<const void*>(r.function));
                // The click lands in the middle with integer halves: a box at (10, 20) with a 41
                // by 30 rectangle is clicked at (30, 35). The rectangle's own flags are used so
                // the function answers.
                p.click(*g, b.x + r.width / 2, b.y + r.height / 2, r.mouse_flags);
            }
            p.update(*g);
        }
        for (Gauge* g : gauges)
            p.kill(*g);
        // The session is closed explicitly so that the shutdown routine is recorded before ran is
        // read. The destructor's later close then does nothing.
        session.close();
        ran = p.routines_run();
    }
    for (const void* r : expected)
        if (!ran.count(r))
            report.fail("routine " + hex(static_cast<u32>(reinterpret_cast<std::uintptr_t>(r))) +
                        " was never run: the run does not reach it");
}

// ---- The version-610 modules ------------------------------------------------------------------

void dunmere(ModuleLoader& loader, Report& report) {
    using namespace tables::dunmere;
    // All cases share one session and one gauge, so each row runs on the state left by the rows
    // before it.
    Session session(loader, report);
    Panel& p = session.panel();
    Gauge& g = p.install("dunmere");
    for (const Case& c : kCases) {
        const Report::Scope scope(report, c.what);
        p.set(kChtToken, c.rankine);
        p.update(g);
        // Index 1 is the first element after the root of the gauge's tree.
        expect_shown(report, "the needle", p.shown(g, 1), c.needle);
    }
}

void pellow(ModuleLoader& loader, Report& report) {
    using namespace tables::pellow;
    // Both the speed token and the scale token are set before each update, so no row inherits
    // either value.
    Session session(loader, report);
    Panel& p = session.panel();
    Gauge& g = p.install("pellow");
    for (const Case& c : kCases) {
        const Report::Scope scope(report, c.what);
        p.set(kSpeedToken, c.speed);
        p.set(kScaleToken, c.scale);
        p.update(g);
        expect_shown(report, "the needle", p.shown(g, 1), c.shown);
    }
}

void wrenfield(ModuleLoader& loader, Report& report) {
    using namespace tables::wrenfield;
    // Each row sets one token, updates, and compares the first element's shown value with the
    // table.
    Session session(loader, report);
    Panel& p = session.panel();
    Gauge& g = p.install("Wrenfield");
    for (const Case& c : kCases) {
        const Report::Scope scope(report, c.what);
        p.set(kOilToken, c.value);
        p.update(g);
        expect_shown(report, "the needle", p.shown(g, 1), c.angle);
    }
}

// ---- Calvet -----------------------------------------------------------------------------------

namespace cv = tables::calvet;

// The four gauges of the engine start, installed in this order.
struct Cockpit {
    explicit Cockpit(Panel& p)
        : master(p.install("Master_Switches")), fuel(p.install("Fuel_Switch")),
          key(p.install("Magneto_Switch")), quadrant(p.install("Quadrant")) {}
    Gauge& master;
    Gauge& fuel;
    Gauge& key;
    Gauge& quadrant;
};

// The first take_events discards earlier events, so the result holds only this click's events. The
// flags default to a single left click.
Events click(Panel& p, Gauge& g, int x, int y, u32 flags = panel::kMouseLeftSingle) {
    p.take_events();
    p.click(g, x, y, flags);
    return p.take_events();
}
Events click(Panel& p, Gauge& g, cv::Point at) {
    return click(p, g, at.x, at.y);
}
// This returns the events of all n updates together, in order, with earlier events dropped.
Events updates(Panel& p, Gauge& g, int n) {
    p.take_events();
    for (int i = 0; i < n; ++i)
        p.update(g);
    return p.take_events();
}

// The rows run in sequence on one session. Each row sets both tokens again before updating, so a
// click's effect on a token does not carry into the next row's shown checks.
void master_switches(ModuleLoader& loader, Report& report) {
    const Report::Scope scope(report, "Master_Switches");
    Session session(loader, report);
    Panel& p = session.panel();
    Cockpit c(p);
    for (const auto& m : cv::master_cases<KeyEvent>()) {
        const Report::Scope row(report, m.name);
        p.set(cv::kBatteryToken, m.battery);
        p.set(cv::kAlternatorToken, m.alternator);
        p.update(c.master);
        // Tree order: root, alternator button, battery button.
        expect_shown(report, "the alternator button", p.shown(c.master, 1), m.alternator);
        expect_shown(report, "the battery button", p.shown(c.master, 2), m.battery);
        expect_events(report, "a click at " + at(m.at.x, m.at.y), click(p, c.master, m.at),
                      m.expected);
    }
}

void fuel_selector(ModuleLoader& loader, Report& report) {
    const Report::Scope scope(report, "Fuel_Switch");
    Session session(loader, report);
    Panel& p = session.panel();
    Cockpit c(p);
    // Each pair gives a selector value and the image the knob must show after one update.
    for (auto [value, image] : cv::kFuelKnobCases) {
        p.set(cv::kFuelToken, value);
        p.update(c.fuel);
        expect_shown(report, "with the selector at " + number(value) + " the knob",
                     p.shown(c.fuel, 1), image);
    }
}

// Gauges are installed only when first named by the table and are reused after that. When several
// installed gauges share a name, the last one in the list is used.
void mouse_results(ModuleLoader& loader, Report& report) {
    const Report::Scope scope(report, "mouse function results");
    Session session(loader, report);
    Panel& p = session.panel();
    for (const cv::MouseResultCase& m : cv::kMouseResults) {
        Gauge* g = nullptr;
        for (const auto& installed : p.gauges())
            if (installed->name == m.gauge) g = installed.get();
        if (!g) g = &p.install(m.gauge);
        // An empty result means no mouse function answered at that point. Otherwise the returned
        // value must equal the table's.
        const auto result = p.click(*g, m.x, m.y);
        const std::string what = std::string(m.gauge) + " at " + at(m.x, m.y);
        if (!result)
            report.fail(what + ": no mouse function ran");
        else if (*result != m.result)
            report.fail(what + ": returned " + std::to_string(*result) + "; want " +
                        std::to_string(m.result));
    }
}

void quadrant(ModuleLoader& loader, Report& report) {
    const Report::Scope scope(report, "Quadrant");
    Session session(loader, report);
    Panel& p = session.panel();
    Cockpit c(p);
    // Each lever is expected to have a single-click child at first_child with a drag child right
    // after it.
    const panel::MouseRect* list = c.quadrant.header->mouse_list;
    for (const cv::LeverColumn& lever : cv::kLevers) {
        const panel::MouseRect& single = list[lever.first_child];
        const panel::MouseRect& drag = list[lever.first_child + 1];
        // If that pair is not as expected, the lever's value rows are skipped, because the direct
        // call below needs the single-click function.
        if (single.function != drag.function || single.mouse_flags != panel::kMouseLeftSingle ||
            drag.mouse_flags != panel::kMouseLeftDrag) {
            report.fail("lever event " + std::to_string(lever.event) +
                        ": not two children with one function, for a click and a drag");
            continue;
        }
        for (auto [y, value] : cv::kLeverValues) {
            const Report::Scope row(report, "lever event " + std::to_string(lever.event) + " y " +
                                                std::to_string(y));
            const Events expected{{lever.event, static_cast<u32>(value)}};
            p.take_events();
            // The function is called directly at the lever's x, with no hit test, so y values
            // outside the box are still tested. It must return 0 and send exactly one event with
            // the table value.
            const u32 result =
                p.call_mouse_function(single.function, {lever.x, y}, panel::kMouseLeftSingle);
            if (result != 0) report.fail("the lever function returned " + std::to_string(result));
            expect_events(report, "the lever function", p.take_events(), expected);
            // Only y values inside the box, bounds included, are also tried through real clicks
            // and drags. Both must send the same event as the direct call.
            if (y >= cv::kLeverBoxTop && y <= cv::kLeverBoxBottom) {
                expect_events(report, "a click",
                              click(p, c.quadrant, lever.x, y, panel::kMouseLeftSingle), expected);
                expect_events(report, "a drag",
                              click(p, c.quadrant, lever.x, y, panel::kMouseLeftDrag), expected);
            }
        }
    }
}

// Each case gets a fresh session because the check concerns the key gauge's very first update
// after install.
void key_first_update(ModuleLoader& loader, Report& report) {
    for (const cv::KeyFirstUpdateCase& k : cv::kKeyFirstUpdate) {
        const Report::Scope scope(report, "Magneto_Switch with magnetos " + number(k.first) +
                                              " and " + number(k.second));
        Session session(loader, report);
        Panel& p = session.panel();
        Cockpit c(p);
        p.set(cv::kFirstMagnetoToken, k.first);
        p.set(cv::kSecondMagnetoToken, k.second);
        // The call log is cleared so that variable_reads holds only the reads made by the first
        // update.
        p.clear_calls();
        expect_events(report, "the first update", updates(p, c.key, 1), {});
        expect_shown(report, "the key", p.shown(c.key, 1), k.position);
        // Vector equality means the reads must match exactly: same pairs, same order, nothing
        // extra.
        const std::vector<std::pair<u32, u32>> reads = {{152, 400}, {160, 400}, {152, 399},
                                                        {160, 399}, {152, 130}, {160, 130}};
        if (p.variable_reads() != reads)
            report.fail("the first update did not read 400, 399 and 130 by prepare and refresh");
        // Both tokens are zeroed and the gauge is updated again. The key must still show the
        // position chosen on the first update.
        p.set(cv::kFirstMagnetoToken, 0);
        p.set(cv::kSecondMagnetoToken, 0);
        p.update(c.key);
        expect_shown(report, "the key after a later update", p.shown(c.key, 1), k.position);
    }
}

// Each case gets a fresh session. The fuel gauge is updated once so that the key updates run after
// it has seen the fuel token.
void running_check(ModuleLoader& loader, Report& report) {
    for (const auto& r : cv::running_cases<KeyEvent>()) {
        const Report::Scope scope(report, std::string("Magneto_Switch running check: ") + r.name);
        Session session(loader, report);
        Panel& p = session.panel();
        Cockpit c(p);
        p.set(cv::kFirstMagnetoToken, r.first_magneto);
        p.set(cv::kSecondMagnetoToken, r.second_magneto);
        p.set(cv::kFuelToken, r.fuel);
        p.set(cv::kMixtureToken, r.mixture);
        p.set(cv::kEngineTurningToken, r.turning);
        p.set(cv::kEngineReferenceToken, r.reference);
        p.update(c.fuel);
        // The first 18 key updates must send nothing. The 19th sends the case's events.
        expect_events(report, "18 updates", updates(p, c.key, 18), {});
        // Clearing the log here limits variable_reads to the 19th update.
        p.clear_calls();
        expect_events(report, "the 19th update", updates(p, c.key, 1), r.expected);
        const std::vector<std::pair<u32, u32>> reads = {
            {152, 390}, {160, 390}, {152, 608}, {160, 608}};
        if (p.variable_reads() != reads)
            report.fail("the check did not read 390 and 608 by prepare and refresh");
        // Each of the next two updates must repeat the events: expected {A} makes twice {A, A}.
        Events twice = r.expected;
        twice.insert(twice.end(), r.expected.begin(), r.expected.end());
        expect_events(report, "two more updates", updates(p, c.key, 2), twice);
    }
}

void engine_start(ModuleLoader& loader, Report& report) {
    // start holds the one event the 37th update must send when the case is armed.
    const Events start{cv::kStart<KeyEvent>};
    for (const cv::StartCase& s : cv::kStartCases) {
        const Report::Scope scope(report, std::string("engine start: ") + s.name);
        Session session(loader, report);
        Panel& p = session.panel();
        Cockpit c(p);
        p.set(cv::kFuelToken, s.fuel);
        p.set(cv::kBatteryToken, s.battery);
        p.set(cv::kMixtureToken, s.mixture_token);
        // The master, fuel and key gauges are each updated once before any click.
        p.update(c.master);
        p.update(c.fuel);
        p.update(c.key);
        // A negative mixture_y skips the quadrant click, so the mixture is left as the token set
        // it.
        if (s.mixture_y >= 0) click(p, c.quadrant, cv::kMixtureX, s.mixture_y);
        // Four right turns of the key must each send nothing.
        for (int i = 0; i < 4; ++i)
            expect_events(report, "a turn right", click(p, c.key, cv::kKeyRight), {});
        expect_events(report, "36 updates in start", updates(p, c.key, 36), {});
        expect_events(report, "the 37th update", updates(p, c.key, 1), s.armed ? start : Events{});
        // The key must show 3 whether or not the case is armed.
        expect_shown(report, "the key", p.shown(c.key, 1), 3);
    }
}

void flaps(ModuleLoader& loader, Report& report) {
    const Report::Scope scope(report, "Flaps");
    const auto& detent = cv::kDetentEvent<KeyEvent>;
    {
        // The first session sets the battery token and updates the master gauge before Flaps is
        // installed.
        Session session(loader, report);
        Panel& p = session.panel();
        Gauge& master = p.install("Master_Switches");
        p.set(cv::kBatteryToken, 1);
        p.update(master);
        Gauge& g = p.install("Flaps");
        for (auto [handle, d] : cv::kHandleDetents) {
            const Report::Scope row(report, "handle " + number(handle));
            p.set(cv::kFlapHandleToken, handle);
            p.update(g);
            // The detent index is clamped to 0..3. With d = 0, up sends detent[0]; with d = 1, up
            // sends detent[0] and down sends detent[2]; with d = 3, down sends detent[3].
            expect_events(report, "the lever up", click(p, g, cv::kFlapLeverX, cv::kFlapLeverUpY),
                          {detent[std::max(d - 1, 0)]});
            p.update(g);
            expect_events(report, "the lever down",
                          click(p, g, cv::kFlapLeverX, cv::kFlapLeverDownY),
                          {detent[std::min(d + 1, 3)]});
        }
    }
    // The picture rows use a second session that has only the Flaps gauge.
    Session session(loader, report);
    Panel& p = session.panel();
    Gauge& g = p.install("Flaps");
    for (const cv::FlapPictureCase& f : cv::kFlapPictures) {
        const Report::Scope row(report,
                                "handle " + number(f.handle) + ", flaps " + number(f.flaps));
        p.set(cv::kFlapHandleToken, f.handle);
        p.set(cv::kFlapPositionToken, f.flaps);
        p.update(g);
        // The bar must show the flap value truncated to an unsigned whole number, so 2.7 is
        // expected as 2.
        expect_shown(report, "the bar", p.shown(g, 1),
                     static_cast<double>(static_cast<u32>(f.flaps)));
        expect_shown(report, "the lever", p.shown(g, 2), f.image);
    }
}

void push_switches(ModuleLoader& loader, Report& report) {
    const Report::Scope scope(report, "Misc_Switches");
    Session session(loader, report);
    Panel& p = session.panel();
    Gauge& g = p.install("Misc_Switches");
    // Only switches with a nonzero token get their token set to 0 before the first update.
    for (const cv::PushSwitch& s : cv::kSwitches)
        if (s.token) p.set(s.token, 0);
    p.update(g);
    for (const cv::PushSwitch& s : cv::kSwitches) {
        const Report::Scope row(report, "switch " + std::to_string(s.n));
        // A switch whose press or release event id is 0 must send nothing for that action.
        const Events pressed = s.press ? Events{{s.press, 1}} : Events{};
        const Events released = s.release ? Events{{s.release, 0}} : Events{};
        // The sequence is: lamp (y 65) silent, cap (y 15) sends the press, cap again silent, and y
        // 40 between them silent. After an update, switches 1 and 2 must show 1 and the rest 0.
        // Then the lamp sends the release, a second lamp click is silent, and every switch must
        // show 0.
        expect_events(report, "the lamp", click(p, g, s.x + 20, 65), {});
        expect_events(report, "the cap", click(p, g, s.x + 20, 15), pressed);
        expect_events(report, "the cap again", click(p, g, s.x + 20, 15), {});
        expect_events(report, "between", click(p, g, s.x + 20, 40), {});
        p.update(g);
        expect_shown(report, "pressed, the switch", p.shown(g, s.n), s.n <= 2 ? 1 : 0);
        expect_events(report, "the lamp", click(p, g, s.x + 20, 65), released);
        expect_events(report, "the lamp again", click(p, g, s.x + 20, 65), {});
        p.update(g);
        expect_shown(report, "released, the switch", p.shown(g, s.n), 0);
    }
}

void panel_light(ModuleLoader& loader, Report& report) {
    const Report::Scope scope(report, "PanelLight_Switch");
    {
        Session session(loader, report);
        Panel& p = session.panel();
        Gauge& g = p.install("PanelLight_Switch");
        // Token 10 is set to 1 and the gauge updated before the clicks.
        p.set(10, 1);
        p.update(g);
        // Every click at (15, 14) must send event 65750, with each click's value taken in turn
        // from the table.
        for (u32 v : cv::kPanelLightClicks)
            expect_events(report, "a click", click(p, g, 15, 14), {{65750, v}});
    }
    // The pictures use a fresh session, so the click rows cannot change the switch state they
    // start from.
    Session session(loader, report);
    Panel& p = session.panel();
    Gauge& g = p.install("PanelLight_Switch");
    for (auto [token, image] : cv::kPanelLightPictures) {
        p.set(10, token);
        p.update(g);
        expect_shown(report, "with token 10 at " + number(token) + " the switch", p.shown(g, 1),
                     image);
    }
}

void bars(ModuleLoader& loader, Report& report) {
    const Report::Scope scope(report, "Misc_Gauges");
    Session session(loader, report);
    Panel& p = session.panel();
    Gauge& g = p.install("Misc_Gauges");
    // All tokens are set before one single update. Marker i + 1 must then show the value of table
    // row i.
    for (const cv::Bar& b : cv::kBars)
        p.set(b.token, b.value);
    p.update(g);
    for (std::size_t i = 0; i < std::size(cv::kBars); ++i)
        expect_shown(report, "the marker of token " + std::to_string(cv::kBars[i].token),
                     p.shown(g, i + 1), cv::kBars[i].value);
}

// Each group opens its own sessions, so no state passes between them. An exception in one group
// skips the groups after it, because run_module catches it.
void calvet(ModuleLoader& loader, Report& report) {
    master_switches(loader, report);
    fuel_selector(loader, report);
    mouse_results(loader, report);
    quadrant(loader, report);
    key_first_update(loader, report);
    running_check(loader, report);
    engine_start(loader, report);
    flaps(loader, report);
    push_switches(loader, report);
    panel_light(loader, report);
    bars(loader, report);
}

} // namespace

void run_module(const std::string& module, ModuleLoader& loader, Report& report) {
    const Report::Scope scope(report, module);
    try {
        // every_routine runs for any name, including names with no group of their own. A thrown
        // exception ends the module's remaining checks, and Session destructors unload the module
        // during unwinding.
        every_routine(loader, report);
        if (module == "Calvet")
            calvet(loader, report);
        else if (module == "Dunmere")
            dunmere(loader, report);
        else if (module == "Pellow")
            pellow(loader, report);
        else if (module == "Wrenfield")
            wrenfield(loader, report);
        else
            report.fail("no runs for a module of this name");
    } catch (const std::exception& e) {
        report.fail(e.what());
    }
}

} // namespace driver
