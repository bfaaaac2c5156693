// A fault inside module code ends only the gauge it happened in: the panel system reports it
// naming module, gauge, routine and reason, marks the gauge faulted and calls it no more, and
// every other gauge goes on. The faults come from a module built for the purpose (Faulty), both
// as a .gau file and as a host copy.
#include "host/module.hpp"
#include "host/module_call.hpp"
#include "host/panel_system.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

namespace {

std::unique_ptr<host::Module> open_faulty(const std::string& way) {
    return host::Module::open(way == "gau" ? FAULTY_GAU : FAULTY_SO, SOURCE_DIR);
}

class Faults : public testing::TestWithParam<std::string> {};

struct Case {
    const char* gauge;
    const char* reason; // a regular expression
};

const Case kCallbackFaults[] = {
    {"null_read", "access violation reading 0x00000000"},
    {"null_write", "access violation writing 0x00000010"},
    {"illegal", "illegal instruction"},
    {"divide", "divide error"},
    {"recurse", "stack overflow"},
    {"spin", "did not return within 1 s"},
};

TEST_P(Faults, UpdateCallbackFaultEndsOnlyItsGauge) {
    const std::string ext = GetParam() == "gau" ? "gau" : "so";
    for (const Case& c : kCallbackFaults) {
        SCOPED_TRACE(c.gauge);
        host::PanelSystem ps;
        auto m = open_faulty(GetParam());
        ps.attach(*m);
        host::Gauge& fine = ps.install(*m, "fine");
        host::Gauge& bad = ps.install(*m, c.gauge);
        const std::uint16_t host_word = host::x87_control_word();

        std::string message;
        try {
            ps.update(bad);
            ADD_FAILURE() << "no fault reported";
        } catch (const host::ModuleFault& e) {
            message = e.what();
        }
        const std::regex form(".*Faulty\\." + ext + ": gauge " + c.gauge +
                              ": update callback at Faulty\\." + ext +
                              "\\+0x([0-9a-f]+) faulted: " + c.reason + "( \\(.*\\))?");
        std::smatch at;
        EXPECT_TRUE(std::regex_match(message, at, form)) << message;
        if (GetParam() == "gau" && at.size() > 1) {
            // The offset is the callback's own, inside the module's code.
            const auto rva = static_cast<std::uint32_t>(std::stoul(at[1], nullptr, 16));
            const host::PeSection* s = m->pe_file()->section_at(rva);
            ASSERT_NE(s, nullptr) << message;
            EXPECT_EQ(s->name, ".text") << message;
        }
        EXPECT_TRUE(bad.faulted());
        EXPECT_EQ(bad.fault(), message);
        EXPECT_EQ(host::x87_control_word(), host_word);

        // The faulted gauge is called no more; the other goes on.
        const int updates = bad.updates();
        EXPECT_NO_THROW(ps.update(bad));
        EXPECT_NO_THROW(ps.draw(bad));
        EXPECT_EQ(bad.updates(), updates);
        for (int i = 0; i < 3; ++i)
            ps.update(fine);
        EXPECT_EQ(fine.updates(), 3);
        EXPECT_EQ(fine.elements()[1].shown, 42.0);
        EXPECT_FALSE(fine.faulted());

        ps.kill(bad);
        ps.kill(fine);
        ps.detach(*m);
    }
}

TEST_P(Faults, MouseFunctionFaultMarksItsGauge) {
    host::PanelSystem ps;
    auto m = open_faulty(GetParam());
    ps.attach(*m);
    host::Gauge& fine = ps.install(*m, "fine");
    ps.update(fine);
    try {
        ps.click(fine, 5, 5);
        ADD_FAILURE() << "no fault reported";
    } catch (const host::ModuleFault& e) {
        EXPECT_TRUE(std::regex_match(
            std::string(e.what()),
            std::regex(".*: gauge fine: mouse function at Faulty\\.\\w+\\+0x[0-9a-f]+ faulted: "
                       "access violation reading 0x00000000.*")))
            << e.what();
    }
    EXPECT_TRUE(fine.faulted());
    EXPECT_EQ(ps.click(fine, 5, 5), std::nullopt); // no longer called
    ps.kill(fine);
}

// A gauge whose install routine is fine but whose tree faults on its first update can be
// installed again after the faulted one is killed: the tree was given back.
TEST_P(Faults, FaultedGaugeGivesItsTreeBack) {
    host::PanelSystem ps;
    auto m = open_faulty(GetParam());
    ps.attach(*m);
    host::Gauge& bad = ps.install(*m, "null_read");
    EXPECT_THROW(ps.update(bad), host::ModuleFault);
    ps.kill(bad);
    host::Gauge& again = ps.install(*m, "null_read");
    EXPECT_FALSE(again.faulted());
    EXPECT_THROW(ps.update(again), host::ModuleFault);
    ps.kill(again);
}

INSTANTIATE_TEST_SUITE_P(BothWays, Faults, testing::Values("gau", "so"),
                         [](const auto& info) { return info.param; });

// Outside module code the host's own faults are not swallowed.
TEST(FaultsDeathTest, HostFaultOutsideModuleCodeStillEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            host::PanelSystem ps;
            auto m = open_faulty("so");
            ps.attach(*m); // the handlers are in place from here on
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        },
        "");
}

} // namespace
