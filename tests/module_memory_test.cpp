// The host honours a module's memory as its section table maps it: before it reads a record,
// writes a word the module hands over, or calls a routine, it checks the pages allow that. Each
// case is the shipped Dunmere.gau with a section flag or one pointer changed; the fault is
// reported as "FILE: fault" at the step that would have touched the memory, and a panel that
// also holds a sound module goes on with it.
#include "bench/panel/panel.hpp"
#include "host/module.hpp"
#include "host/module_call.hpp"
#include "host/panel_system.hpp"
#include "panel/services.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kDunmere = fs::path(DIST_DIR) / "Dunmere.gau";

constexpr std::uint32_t kRead = 0x40000000, kWrite = 0x80000000, kExecute = 0x20000000;

std::uint32_t get32(const Bytes& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
           static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// Where the records of the shipped file are, found with the project's PE reader.
struct Where {
    host::PeFile pe = host::PeFile::read(kDunmere);
    std::size_t section_table = 0;

    Where() {
        Bytes b = pe.bytes;
        std::size_t opt = get32(b, 0x3c) + 24;
        section_table = opt + (get32(b, opt - 4) & 0xffff);
    }
    const host::PeSection& section(const std::string& name) const {
        for (const auto& s : pe.sections)
            if (s.name == name) return s;
        throw std::runtime_error("no section " + name);
    }
    // File offset of the characteristics of section `name`.
    std::size_t flags(const std::string& name) const {
        for (std::size_t i = 0; i < pe.sections.size(); ++i)
            if (pe.sections[i].name == name) return section_table + 40 * i + 36;
        throw std::runtime_error("no section " + name);
    }
    std::size_t offset(std::uint32_t rva) const {
        const host::PeSection* s = pe.section_at(rva);
        if (!s) throw std::runtime_error("RVA not in a section");
        return s->raw_offset + (rva - s->rva);
    }
    std::size_t linkage() const { return offset(pe.export_by_ordinal(2)->rva); }
    // File offset of the gauge header, the first entry of the gauge list (an address).
    std::size_t header(const Bytes& b) const {
        return offset(get32(b, linkage() + 24) - pe.image_base);
    }
    // File offset of the needle, the root's first next-list entry.
    std::size_t needle(const Bytes& b) const {
        std::size_t slot = offset(get32(b, header(b) + 8) - pe.image_base);
        std::size_t root = offset(get32(b, slot) - pe.image_base);
        std::size_t next = offset(get32(b, root + 40) - pe.image_base);
        return offset(get32(b, next) - pe.image_base);
    }
    // The address, as the file holds addresses, of the start of section `name`.
    std::uint32_t address_in(const std::string& name) const {
        return pe.image_base + section(name).rva;
    }
};

enum class Step { Open, Attach, Install, Detach };

struct Case {
    const char* name;
    std::function<void(Bytes&, const Where&)> corrupt;
    Step step;         // where the host notices
    const char* fault; // what follows "FILE: "
};

const Case kCases[] = {
    {"DataNotReadable",
     [](Bytes& b, const Where& w) {
         put32(b, w.flags(".data"), get32(b, w.flags(".data")) & ~(kRead | kWrite | kExecute));
     },
     Step::Open, "ImportTable lies in section .data, which may not be read"},
    {"DataReadOnly",
     [](Bytes& b, const Where& w) {
         put32(b, w.flags(".data"), get32(b, w.flags(".data")) & ~kWrite);
     },
     Step::Attach, "ImportTable lies in section .data, which may not be written"},
    {"InitialiseInResources",
     [](Bytes& b, const Where& w) { put32(b, w.linkage() + 4, w.address_in(".rsrc")); },
     Step::Attach, "initialisation routine lies in section .rsrc, which may not be executed"},
    {"InitialiseInHeaders",
     [](Bytes& b, const Where& w) { put32(b, w.linkage() + 4, w.pe.image_base + 0x40); },
     Step::Attach, "initialisation routine lies in the headers, which may not be executed"},
    {"ShutdownInData",
     [](Bytes& b, const Where& w) { put32(b, w.linkage() + 8, w.address_in(".data")); },
     Step::Detach, "shutdown routine lies in section .data, which may not be executed"},
    {"InstallRoutineInReadOnlyData",
     [](Bytes& b, const Where& w) { put32(b, w.header(b) + 16, w.address_in(".rdata")); },
     Step::Install,
     "gauge header's install routine lies in section .rdata, which may not be "
     "executed"},
    {"NeedleCallbackInData",
     [](Bytes& b, const Where& w) { put32(b, w.needle(b) + 88, w.address_in(".data")); },
     Step::Install,
     "gauge dunmere: element 1: update callback lies in section .data, which may "
     "not be executed"},
    {"NeedleTableOutsideModule",
     [](Bytes& b, const Where& w) { put32(b, w.needle(b) + 112, 0x10); }, Step::Install,
     "gauge dunmere: element 1: nonlinearity table lies outside the module"},
    {"RootInReadOnlyData",
     [](Bytes& b, const Where& w) {
         // The root slot names a copy of the root record in .rdata: readable, but the panel
         // system could not write the root's host word there.
         std::size_t slot = w.offset(get32(b, w.header(b) + 8) - w.pe.image_base);
         std::size_t root = w.offset(get32(b, slot) - w.pe.image_base);
         const host::PeSection& rdata = w.section(".rdata");
         std::uint32_t spare = (rdata.virtual_size + 15) & ~15u;
         ASSERT_LE(spare + 64, rdata.raw_size) << "no room in .rdata";
         std::memmove(&b[rdata.raw_offset + spare], &b[root], 64);
         put32(b, slot, w.pe.image_base + rdata.rva + spare);
     },
     Step::Install,
     "gauge dunmere: element 0 (the root) lies in section .rdata, which may not "
     "be written"},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

fs::path write_module(const Bytes& b, const fs::path& dir) {
    fs::create_directories(dir);
    fs::path p = dir / "Dunmere.gau";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p;
}

fs::path temp_dir(const std::string& name) {
    return fs::path(testing::TempDir()) /
           ("module_memory_" + std::to_string(getpid()) + "_" + name);
}

class ModuleMemory : public testing::TestWithParam<Case> {};

TEST_P(ModuleMemory, FaultIsReportedBeforeTheHostTouchesTheMemory) {
    const Case& c = GetParam();
    Where w;
    Bytes b = w.pe.bytes;
    c.corrupt(b, w);
    if (testing::Test::HasFatalFailure()) return;
    const fs::path dir = temp_dir(c.name);
    const fs::path file = write_module(b, dir);
    const std::string expected = file.string() + ": " + c.fault;

    std::string got;
    try {
        host::PanelSystem ps;
        auto m = host::Module::open(file);
        EXPECT_NE(c.step, Step::Open) << "opened";
        ps.attach(*m);
        EXPECT_NE(c.step, Step::Attach) << "attached";
        if (c.step == Step::Detach) {
            ps.detach(*m);
        } else {
            host::Gauge& g = ps.install(*m, "dunmere");
            ps.update(g);
            ps.kill(g);
        }
    } catch (const host::ModuleError& e) {
        got = e.what();
    }
    EXPECT_EQ(got, expected);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Corrupted, ModuleMemory, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The memory check answers per access, page by page: the shipped module's own records pass.
TEST(ModuleMemory, SoundModuleAllowsWhatItsSectionsSay) {
    auto m = host::Module::open(kDunmere);
    using A = host::Module::Access;
    const void* table = m->import_table();
    EXPECT_TRUE(m->allows(table, 8, A::Read));
    EXPECT_TRUE(m->allows(table, 8, A::Write));
    EXPECT_FALSE(m->allows(table, 8, A::Execute));
    auto init = reinterpret_cast<const void*>(m->linkage().initialise);
    EXPECT_TRUE(m->allows(init, 1, A::Execute));
    EXPECT_FALSE(m->allows(init, 1, A::Write));
    EXPECT_EQ(m->access_fault(init, 1, A::Write),
              "lies in section .text, which may not be written");
    EXPECT_EQ(m->access_fault(nullptr, 1, A::Read), "lies outside the module");
    const auto* base = static_cast<const std::uint8_t*>(m->linkage_address());
    EXPECT_EQ(m->access_fault(base, std::size_t{1} << 30, A::Read), "lies outside the module");
}

// A module's routine outside any gauge (here host code run as the module's initialisation
// routine) that hands RefreshModuleVariable a variable outside the module: nothing is written,
// and the call ends as a fault of that routine.
panel::ModuleVariable g_host_variable{};

std::uint32_t PANEL_CALL refresh_host_variable() {
    const std::uint32_t* table = host::PanelSystem::active()->service_table();
    auto refresh = reinterpret_cast<panel::ServiceType<panel::kRefreshModuleVariable>::type>(
        table[panel::kRefreshModuleVariable / 4]);
    return refresh(&g_host_variable);
}

TEST(ModuleMemory, VariableOutsideTheModuleIsNotRefreshed) {
    host::PanelSystem ps;
    auto m = host::Module::open(kDunmere);
    ps.attach(*m);
    ps.set(415, 800.0);
    g_host_variable.token = 415;
    std::string got;
    try {
        host::call_module(host::CallSite{"initialisation routine",
                                         reinterpret_cast<const void*>(&refresh_host_variable),
                                         m.get(), m->place()});
    } catch (const host::ModuleFault& e) {
        got = e.what();
    }
    EXPECT_NE(got.find(" faulted: RefreshModuleVariable: variable lies outside the module"),
              std::string::npos)
        << got;
    EXPECT_EQ(g_host_variable.value, 0.0);
    ps.detach(*m);
}

// A panel with a module the host refuses goes on with its other gauges.
TEST(ModuleMemory, PanelGoesOnWithItsOtherGauges) {
    Where w;
    Bytes b = w.pe.bytes;
    put32(b, w.flags(".data"), get32(b, w.flags(".data")) & ~kWrite);
    const fs::path dir = temp_dir("panel");
    const fs::path file = write_module(b, dir / "gauges");
    fs::copy_file(fs::path(DIST_DIR) / "Pellow.gau", dir / "gauges" / "Pellow.gau");
    std::ofstream(dir / "panel.cfg") << "[Window00]\n"
                                        "size_mm=400,200\n"
                                        "gauge00=Dunmere!dunmere, 0, 0\n"
                                        "gauge01=Pellow!pellow, 200, 0\n";
    auto panel = bench::Panel::open(dir / "panel.cfg");
    ASSERT_EQ(panel->problems().size(), 1u);
    EXPECT_NE(panel->problems()[0].find(file.string() +
                                        ": ImportTable lies in section .data, which may not be "
                                        "written"),
              std::string::npos)
        << panel->problems()[0];
    EXPECT_EQ(panel->find("dunmere"), nullptr);
    ASSERT_NE(panel->find("pellow"), nullptr);
    panel->tick();
    EXPECT_EQ(panel->find("pellow")->gauge->updates(), 1);
    panel.reset();
    fs::remove_all(dir);
}

} // namespace
