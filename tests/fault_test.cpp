// A fault inside module code ends only the gauge it happened in: the panel system reports it
// naming module, gauge, routine and reason, marks the gauge faulted and calls it no more, and
// every other gauge goes on. The faults come from a module built for the purpose (Faulty), both
// as a .gau file and as a host copy.
#include "host/module.hpp"
#include "host/module_call.hpp"
#include "host/panel_system.hpp"

#include "bench/draw/renderer.hpp"
#include "bench/panel/panel.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/server/serve.hpp"
#include "bench/session/bench_panel.hpp"
#include "served.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
    {"unknown_slot", "called the panel service table at offset 120, which is not a service of "
                     "the panel system"},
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

// A needle's callback that moves the needle's nonlinearity table out of the module faults its
// gauge as soon as its routine returns, before anything draws the needle through that pointer.
// (A host copy's extent is not known, so only the .gau can tell.)
TEST(Faults, TableMovedOutOfTheModuleFaultsItsGauge) {
    host::PanelSystem ps;
    auto m = open_faulty("gau");
    ps.attach(*m);
    host::Gauge& fine = ps.install(*m, "fine");
    host::Gauge& g = ps.install(*m, "moves_table");
    std::string message;
    try {
        ps.update(g);
        ADD_FAILURE() << "no fault reported";
    } catch (const host::ModuleFault& e) {
        message = e.what();
    }
    EXPECT_EQ(message, std::string(FAULTY_GAU) +
                           ": gauge moves_table: element 1: nonlinearity table lies outside the "
                           "module");
    EXPECT_TRUE(g.faulted());
    EXPECT_EQ(g.elements()[1].table, nullptr);
    // Drawing the faulted gauge reads the checked table, not the pointer the module left behind.
    bench::GaugeRenderer renderer;
    const auto placed = renderer.place(g);
    ASSERT_EQ(placed.size(), g.elements().size());
    ps.update(fine);
    EXPECT_EQ(fine.elements()[1].shown, 42.0);
    ps.kill(g);
    ps.kill(fine);
}

INSTANTIATE_TEST_SUITE_P(BothWays, Faults, testing::Values("gau", "so"),
                         [](const auto& info) { return info.param; });

// A .gau whose relocation table misses the one word the needle's callback reads its first
// constant through: the callback reads the module's preferred address, where nothing is mapped.
TEST(Faults, MissingRelocationIsReportedNotFatal) {
    const std::filesystem::path source = std::string(DIST_DIR) + "/Dunmere.gau";
    const host::PeFile pe = host::PeFile::read(source);
    std::vector<std::uint8_t> bytes = pe.bytes;
    const host::PeSection* text = nullptr;
    const host::PeSection* reloc = nullptr;
    for (const auto& sec : pe.sections) {
        if (sec.name == ".text") text = &sec;
        if (sec.name == ".reloc") reloc = &sec;
    }
    ASSERT_TRUE(text && reloc);
    auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | bytes[at + i];
        return v;
    };
    bool cut = false;
    for (std::size_t block = reloc->raw_offset;
         !cut && block + 8 <= reloc->raw_offset + reloc->virtual_size;) {
        const std::uint32_t page = get(block, 4), size = get(block + 4, 4);
        if (size < 8) break;
        for (std::size_t e = block + 8; e + 2 <= block + size; e += 2) {
            const std::uint32_t entry = get(e, 2), rva = page + (entry & 0xfff);
            if (entry >> 12 == 3 && rva >= text->rva && rva < text->rva + text->virtual_size) {
                bytes[e] = bytes[e + 1] = 0; // type 0: padding, not applied
                cut = true;
                break;
            }
        }
        block += size;
    }
    ASSERT_TRUE(cut);
    const auto file =
        std::filesystem::temp_directory_path() / ("Dunmere-" + std::to_string(::getpid()) + ".gau");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    {
        host::PanelSystem ps;
        auto m = host::Module::open(file);
        ps.attach(*m);
        host::Gauge& g = ps.install(*m, "dunmere");
        ps.set(415, 800.0);
        try {
            ps.update(g);
            ADD_FAILURE() << "no fault reported";
        } catch (const host::ModuleFault& e) {
            EXPECT_TRUE(std::regex_match(
                std::string(e.what()),
                std::regex(".*: gauge dunmere: update callback at Dunmere-\\d+\\.gau\\+0x[0-9a-f]+ "
                           "faulted: access violation reading 0x[0-9a-f]{8}.*")))
                << e.what();
        }
        EXPECT_TRUE(g.faulted());
        ps.kill(g);
    }
    std::filesystem::remove(file);
}

// A panel with a gauge that faults: reported once, drawn crossed out, the others go on; the
// bench's commands run to their end.
class PanelWithAFault : public testing::Test {
  protected:
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("faulty-panel-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "gauges");
        std::filesystem::copy_file(FAULTY_GAU, dir / "gauges" / "Faulty.gau",
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream(dir / "panel.cfg") << cfg;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    static constexpr const char* cfg = "[Window00]\n"
                                       "size_mm=300,150\n"
                                       "gauge00=Faulty!null_read, 0, 0, 40, 40\n"
                                       "gauge01=Dunmere!dunmere, 50, 0, 100\n"
                                       "gauge02=Faulty!fine, 200, 0, 40, 40\n";
    std::filesystem::path dir;
};

TEST_F(PanelWithAFault, GaugeIsReportedCrossedOutAndTheOthersGoOn) {
    auto panel = bench::Panel::open(dir / "panel.cfg");
    ASSERT_TRUE(panel->problems().empty()) << panel->problems().front();
    ASSERT_EQ(panel->gauges().size(), 3u);
    const host::Gauge& bad = *panel->gauges()[0].gauge;
    const host::Gauge& dunmere = *panel->gauges()[1].gauge;
    panel->pin(415, 800.0);
    const auto& before = panel->render(1.0);
    const std::uint32_t face = before.pixel(20, 20);
    for (int i = 0; i < 3; ++i)
        panel->tick();
    ASSERT_EQ(panel->faults().size(), 1u); // reported once, then left alone
    EXPECT_TRUE(std::regex_match(panel->faults()[0],
                                 std::regex(".*Faulty\\.gau: gauge null_read: update callback at "
                                            "Faulty\\.gau\\+0x[0-9a-f]+ faulted: access "
                                            "violation reading 0x00000000.*")))
        << panel->faults()[0];
    EXPECT_TRUE(bad.faulted());
    EXPECT_EQ(dunmere.updates(), 3);
    EXPECT_FALSE(dunmere.faulted());

    // Crossed out in the panel's frame (its middle lies on both diagonals), now and after.
    constexpr std::uint32_t red = 0xFFE0201C;
    EXPECT_NE(face, red);
    EXPECT_EQ(panel->render(1.0).pixel(20, 20), red);
    panel->tick();
    EXPECT_EQ(panel->render(1.0).pixel(20, 20), red);
    EXPECT_NE(panel->render(1.0).pixel(220, 20), red); // the gauge that behaves is not
    // And drawn alone.
    panel->invalidate();
    bench::Image alone = panel->renderer().render(bad);
    EXPECT_EQ(alone.pixel(0, 0), red);
}

TEST_F(PanelWithAFault, CommandsReportAndRunToTheirEnd) {
    std::ofstream(dir / "run.scn") << "panel panel.cfg\nupdate 3\nsnapshot shot.png\n";
    struct Case {
        std::string args;
    };
    const Case cases[] = {
        {"render --panel '" + (dir / "panel.cfg").string() + "' --ticks 3 -o '" +
         (dir / "out.png").string() + "'"},
        {"run --out '" + (dir / "out").string() + "' '" + (dir / "run.scn").string() + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::filesystem::path err = dir / "stderr.txt";
        const std::string cmd =
            std::string(GAUGEBENCH) + " " + c.args + " >/dev/null 2>'" + err.string() + "'";
        const int status = std::system(cmd.c_str());
        std::stringstream text;
        text << std::ifstream(err).rdbuf();
        EXPECT_NE(text.str().find("gauge null_read: update callback at Faulty.gau+0x"),
                  std::string::npos)
            << text.str();
        EXPECT_EQ(status, 0) << text.str();
    }
}

// Pellow.gau with its needle's nonlinearity table pointer set to 0x10: the file reads cleanly,
// only the panel system following the pointer would find nothing there.
std::vector<std::uint8_t> pellow_with_its_table_at_0x10() {
    const host::PeFile pe = host::PeFile::read(std::string(DIST_DIR) + "/Pellow.gau");
    std::vector<std::uint8_t> b = pe.bytes;
    auto get = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, &b.at(at + 3) - 3, 4);
        return v;
    };
    auto offset = [&](std::uint32_t address) -> std::size_t {
        const std::uint32_t rva = address - pe.image_base;
        const host::PeSection* s = pe.section_at(rva);
        if (!s) throw std::runtime_error("address outside the sections");
        return s->raw_offset + (rva - s->rva);
    };
    const std::size_t linkage = offset(pe.image_base + pe.export_by_ordinal(2)->rva);
    const std::size_t header = offset(get(linkage + 24));
    const std::size_t root = offset(get(offset(get(header + 8))));
    const std::size_t needle = offset(get(offset(get(root + 40))));
    const std::uint32_t nowhere = 0x10;
    std::memcpy(&b.at(needle + 112), &nowhere, 4);
    return b;
}

// Modules whose faults once took the whole program down (a needle table pointer followed while
// drawing, a call to a service slot the host does not offer): each is now its gauge's fault,
// reported, and the command runs to its end with the other gauges.
TEST(Faults, CraftedModulesAreTheirGaugesFaults) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("crafted-panel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "gauges");
    const auto pellow = pellow_with_its_table_at_0x10();
    std::ofstream(dir / "gauges" / "Pellow.gau", std::ios::binary)
        .write(reinterpret_cast<const char*>(pellow.data()),
               static_cast<std::streamsize>(pellow.size()));
    std::filesystem::copy_file(FAULTY_GAU, dir / "gauges" / "Faulty.gau");
    std::ofstream(dir / "panel.cfg") << "[Window00]\n"
                                        "size_mm=400,150\n"
                                        "gauge00=Pellow!pellow, 0, 0, 100\n"
                                        "gauge01=Faulty!unknown_slot, 150, 0, 40, 40\n"
                                        "gauge02=Faulty!fine, 200, 0, 40, 40\n";
    const struct {
        const char* fault; // a line of stderr holds it
    } cases[] = {
        {"Pellow.gau: gauge pellow: element 1: nonlinearity table lies outside the module"},
        {"Faulty.gau: gauge unknown_slot: update callback at Faulty.gau+0x"},
        {"faulted: called the panel service table at offset 120, which is not a service of the "
         "panel system (called from Faulty.gau+0x"},
    };
    const std::filesystem::path err = dir / "stderr.txt", out = dir / "out.png";
    const std::string cmd = std::string(GAUGEBENCH) + " render --panel '" + dir.string() +
                            "' --ticks 3 -o '" + out.string() + "' >/dev/null 2>'" + err.string() +
                            "'";
    const int status = std::system(cmd.c_str());
    std::stringstream text;
    text << std::ifstream(err).rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    for (const auto& c : cases)
        EXPECT_NE(text.str().find(c.fault), std::string::npos) << c.fault << "\n" << text.str();
    EXPECT_TRUE(std::filesystem::exists(out));
    std::filesystem::remove_all(dir);
}

// Every way a gauge's module code can go wrong, met on the path that meets it (an update, a
// click): the gauge is named with its reason, crossed out and called no more, and the rest of the
// panel goes on. Faults a service notices (a variable outside the module) and a mouse function
// outside the module are the gauge's faults as much as one its code makes itself.
struct PathCase {
    const char* gauge;
    bool click; // met on a click at (5, 5) after the updates, else on the updates
    const char* fault;
};
const PathCase kFaultPaths[] = {
    {"null_read", false, "gauge null_read: update callback at Faulty.gau+0x"},
    {"bad_service", false,
     "gauge bad_service: RefreshModuleVariable: variable lies outside the module"},
    {"bad_service_later", false,
     "gauge bad_service_later: RefreshModuleVariable: variable lies outside the module"},
    {"fine", true, "gauge fine: mouse function at Faulty.gau+0x"},
    {"mouse_outside", true, "gauge mouse_outside: mouse function outside the module"},
};

std::filesystem::path faulty_panel(const std::string& name, const std::string& gauge) {
    const auto dir = std::filesystem::temp_directory_path() /
                     (name + "-" + gauge + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "gauges");
    std::filesystem::copy_file(FAULTY_GAU, dir / "gauges" / "Faulty.gau",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(dir / "panel.cfg") << "[Window00]\n"
                                        "size_mm=300,150\n"
                                        "gauge00=Faulty!"
                                     << gauge
                                     << ", 0, 0, 40, 40\n"
                                        "gauge01=Dunmere!dunmere, 50, 0, 100\n";
    return dir;
}

TEST(FaultPaths, EachFaultCrossesOutItsGaugeAndThePanelRunsOn) {
    for (const PathCase& c : kFaultPaths) {
        SCOPED_TRACE(c.gauge);
        const auto dir = faulty_panel("fault-path", c.gauge);
        auto panel = bench::Panel::open(dir / "panel.cfg");
        ASSERT_TRUE(panel->problems().empty()) << panel->problems().front();
        bench::PlacedGauge& bad = *panel->find(c.gauge);
        const host::Gauge& dunmere = *panel->gauges()[1].gauge;
        for (int i = 0; i < 6; ++i)
            panel->tick();
        for (int i = 0; i < 2; ++i)
            panel->click(bad, 5, 5, panel::kMouseLeftSingle);
        panel->tick();
        ASSERT_EQ(panel->faults().size(), 1u); // reported once, then left alone
        EXPECT_NE(panel->faults()[0].find(c.fault), std::string::npos) << panel->faults()[0];
        EXPECT_TRUE(bad.gauge->faulted());
        EXPECT_EQ(dunmere.updates(), 7);
        EXPECT_EQ(panel->render(1.0).pixel(20, 20), 0xFFE0201Cu); // crossed out
        std::filesystem::remove_all(dir);
    }
}

// The same faults through the commands: each reports the gauge's fault and runs to its end with
// a picture, the fault at the first update included (it once refused the whole panel).
TEST(FaultPaths, CommandsReportEachAndRunToTheirEnd) {
    for (const PathCase& c : kFaultPaths) {
        SCOPED_TRACE(c.gauge);
        const auto dir = faulty_panel("fault-cmd", c.gauge);
        std::ofstream(dir / "run.scn") << "panel panel.cfg\nupdate 6\nclick " << c.gauge
                                       << " 5 5\nupdate 1\nsnapshot shot.png\n";
        const std::string render = "render --panel '" + (dir / "panel.cfg").string() +
                                   "' --ticks 6 -o '" + (dir / "out.png").string() + "'";
        const std::string run =
            "run --out '" + (dir / "out").string() + "' '" + (dir / "run.scn").string() + "'";
        for (const std::string& args : c.click ? std::vector{run} : std::vector{render, run}) {
            SCOPED_TRACE(args);
            const std::filesystem::path err = dir / "stderr.txt";
            const std::string cmd =
                std::string(GAUGEBENCH) + " " + args + " >/dev/null 2>'" + err.string() + "'";
            const int status = std::system(cmd.c_str());
            std::stringstream text;
            text << std::ifstream(err).rdbuf();
            EXPECT_NE(text.str().find(c.fault), std::string::npos) << text.str();
            EXPECT_EQ(status, 0) << text.str();
        }
        EXPECT_TRUE(std::filesystem::exists(dir / "out" / "shot.png"));
        std::filesystem::remove_all(dir);
    }
}

// In `serve` the update thread meets a fault of the running panel and a click meets one of a
// mouse function: each is listed in the state, neither ends the server nor answers 500, and the
// updates go on.
TEST(FaultPaths, ServeListsFaultsAndRunsOn) {
    for (const PathCase& c : kFaultPaths) {
        SCOPED_TRACE(c.gauge);
        const auto dir = faulty_panel("fault-serve", c.gauge);
        bench::BenchPanelOptions o;
        o.config = dir / "panel.cfg";
        std::vector<std::string> warnings;
        bench::ServeOptions so;
        so.log = [](const std::string&) {};
        bench::LiveServer server(bench::open_bench_panel(o, warnings), so);
        EXPECT_TRUE(warnings.empty());
        const Served served(server);
        const int port = served.port;
        ASSERT_GT(port, 0);
        httplib::Client client("127.0.0.1", port);
        const auto state = [&] {
            auto r = client.Get("/api/state");
            return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json{};
        };
        if (c.click) {
            for (int i = 0; i < 2; ++i) {
                // The gauge has no bitmap of its own: its one pixel is where the mouse goes.
                auto r = client.Post("/api/mouse?gauge=0&x=0&y=0&action=click", "", "text/plain");
                ASSERT_TRUE(r);
                EXPECT_EQ(r->status, 200) << r->body;
            }
        }
        // The update thread runs at its own pace: wait for the fault, then for updates after it.
        nlohmann::json s;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            s = state();
            if (s.contains("faults") && !s["faults"].empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(s.contains("faults") && s["faults"].size() == 1u) << s.dump();
        EXPECT_NE(s["faults"][0].get<std::string>().find(c.fault), std::string::npos);
        const auto tick = s["tick"].get<std::uint64_t>();
        nlohmann::json later;
        while (std::chrono::steady_clock::now() < deadline) {
            later = state();
            if (later.contains("tick") && later["tick"].get<std::uint64_t>() > tick + 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_GT(later["tick"].get<std::uint64_t>(), tick + 3);
        EXPECT_EQ(later["faults"].size(), 1u);
        std::filesystem::remove_all(dir);
    }
}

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
