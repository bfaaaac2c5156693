// Every routine a module exports or hands over leaves the processor as it found it: the x87
// control word, an empty x87 register stack (an update callback's one result in ST0 apart), the
// direction flag clear, its stack arguments removed and the registers the caller keeps (ebx,
// esi, edi, ebp) unchanged. Each is run for real, from the host, under the control words a host
// may use; both the shipped .gau files and the host copies.
#include "host/module.hpp"
#include "host/module_call.hpp"
#include "host/panel_system.hpp"

#include "module_ways.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Seen {
    std::set<const void*> routines;
    std::vector<std::string> faults;
    std::uint16_t control_word = 0;
};

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

void observe(const host::CallSite& site, const host::ReturnState& s, void* context) {
    auto& seen = *static_cast<Seen*>(context);
    seen.routines.insert(site.routine);
    const bool callback = std::string(site.what) == "update callback";
    std::string at = std::string(site.what) + " " +
                     hex(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(site.routine)));
    if (s.control_word != seen.control_word)
        seen.faults.push_back(at + " left control word " + hex(s.control_word));
    if (s.x87_depth != (callback ? 1 : 0))
        seen.faults.push_back(at + " left " + std::to_string(s.x87_depth) + " x87 registers");
    if (s.direction_flag) seen.faults.push_back(at + " left the direction flag set");
    if (s.stack_error != 0)
        seen.faults.push_back(at + " removed " + std::to_string(s.stack_error) +
                              " bytes of stack too many");
    if (!s.kept_registers) seen.faults.push_back(at + " changed ebx, esi or edi");
}

struct ModuleGauges {
    const char* module;
    std::vector<const char*> gauges;
};

const ModuleGauges kModules[] = {
    {"Calvet",
     {"Master_Switches", "PanelLight_Switch", "Misc_Switches", "Misc_Gauges", "Flaps",
      "Fuel_Switch", "Magneto_Switch", "Quadrant"}},
    {"Dunmere", {"dunmere"}},
    {"Pellow", {"pellow"}},
    {"Wrenfield", {"Wrenfield"}},
};

// The control words a host may run module code with: the simulator's, Linux's default
// (64-bit precision), 24-bit precision as Direct3D programs set it, and rounding toward zero.
const std::uint16_t kControlWords[] = {0x027F, 0x037F, 0x007F, 0x0E7F};

class ProcessorState : public testing::TestWithParam<std::string> {};

TEST_P(ProcessorState, EveryRoutineLeavesItAsFound) {
    for (const ModuleGauges& mg : kModules) {
        for (std::uint16_t cw : kControlWords) {
            SCOPED_TRACE(std::string(mg.module) + " under control word " + hex(cw));
            Seen seen;
            seen.control_word = cw;
            std::set<const void*> expected;
            {
                host::PanelSystem ps;
                auto m = module_ways::open(GetParam(), mg.module);
                host::observe_module_calls(cw, observe, &seen);
                ps.attach(*m);
                for (auto r : {m->linkage().initialise, m->linkage().shutdown})
                    if (r) expected.insert(reinterpret_cast<const void*>(r));
                std::vector<host::Gauge*> gauges;
                for (const char* name : mg.gauges)
                    gauges.push_back(&ps.install(*m, name));
                ps.set(415, 800.0);
                ps.set(136, 2400.0);
                for (host::Gauge* g : gauges) {
                    const panel::GaugeHeader* h = g->header();
                    for (const void* r :
                         {reinterpret_cast<const void*>(h->query), (const void*)h->install,
                          (const void*)h->initialise, (const void*)h->update,
                          (const void*)h->generate, (const void*)h->draw, (const void*)h->kill})
                        expected.insert(r);
                    for (const host::ElementState& e : g->elements())
                        if (e.callback) expected.insert(reinterpret_cast<const void*>(e.callback));
                    ps.query(*g);
                    ps.update(*g);
                    ps.generate(*g);
                    ps.draw(*g);
                    // Every mouse function, through a click in the middle of its box with the
                    // actions it answers.
                    for (const host::MouseBox& b : g->mouse_boxes()) {
                        if (b.type != panel::kMouseChild || !b.rect->function) continue;
                        expected.insert(reinterpret_cast<const void*>(b.rect->function));
                        ps.click(*g, b.x + b.width / 2, b.y + b.height / 2, b.rect->mouse_flags);
                    }
                    ps.update(*g);
                }
                for (host::Gauge* g : gauges)
                    ps.kill(*g);
                ps.detach(*m);
                host::observe_module_calls(0, nullptr, nullptr);
            }
            for (const std::string& f : seen.faults)
                ADD_FAILURE() << f;
            for (const void* r : expected)
                EXPECT_TRUE(seen.routines.count(r))
                    << "routine " << r << " was never run: the test does not reach it";
        }
    }
}

void load_control_word(std::uint16_t cw) {
    asm volatile("fldcw %0" : : "m"(cw));
}

// The host gets its own control word back after module code, whatever it is.
TEST_P(ProcessorState, HostKeepsItsOwnControlWord) {
    const std::uint16_t own = host::x87_control_word();
    for (std::uint16_t host_word : {std::uint16_t{0x037F}, std::uint16_t{0x0A7F}}) {
        SCOPED_TRACE("host control word " + hex(host_word));
        load_control_word(host_word);
        host::PanelSystem ps;
        auto m = module_ways::open(GetParam(), "Dunmere");
        ps.attach(*m);
        host::Gauge& g = ps.install(*m, "dunmere");
        ps.set(415, 800.0);
        ps.update(g);
        EXPECT_EQ(host::x87_control_word(), host_word);
        ps.kill(g);
        ps.detach(*m);
        EXPECT_EQ(host::x87_control_word(), host_word);
        load_control_word(own);
    }
}

// The checks above catch a routine that leaves the processor changed: the module built to
// misbehave has one callback for each way.
TEST_P(ProcessorState, ChangedStateIsSeen) {
    struct Case {
        const char* gauge;
        const char* fault; // the start of what the observer reports
    };
    const Case cases[] = {
        {"fine", nullptr},
        {"sets_direction", "update callback"},
        {"leaves_x87_register", "update callback"},
        {"changes_control_word", "update callback"},
    };
    const std::string file = GetParam() == "gau" ? FAULTY_GAU : FAULTY_SO;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gauge);
        Seen seen;
        seen.control_word = host::kModuleControlWord;
        host::PanelSystem ps;
        auto m = host::Module::open(file, SOURCE_DIR);
        ps.attach(*m);
        host::Gauge& g = ps.install(*m, c.gauge);
        host::observe_module_calls(host::kModuleControlWord, observe, &seen);
        ps.update(g);
        host::observe_module_calls(0, nullptr, nullptr);
        if (c.fault) {
            ASSERT_EQ(seen.faults.size(), 1u);
            EXPECT_EQ(seen.faults[0].rfind(c.fault, 0), 0u) << seen.faults[0];
        } else {
            EXPECT_TRUE(seen.faults.empty()) << seen.faults.front();
        }
        // Whatever the routine left, the host has its own state back.
        std::uint32_t flags;
        asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
        EXPECT_FALSE(flags & 0x400) << "direction flag";
        ps.kill(g);
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, ProcessorState, module_ways::both(), module_ways::name);

} // namespace
