// The panel system stand-in seen from a module: the version-610 lifecycle routines' service
// calls as recorded, fresh state after reloading, the token store, key events and misuse of the
// service table.
#include "host/module.hpp"
#include "host/panel_system.hpp"
#include "panel/services.hpp"

#include "module_ways.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using Args = std::vector<std::uint32_t>;

// Keeps only the low 32 bits of the pointer, so that it can be compared with the 32-bit words that
// the recorded service calls hold as arguments.
std::uint32_t addr(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Each test in this suite runs once for every way that module_ways::both() yields, and GetParam()
// picks the way used to open the Dunmere module.
class Forwarders610 : public testing::TestWithParam<std::string> {
  protected:
    std::unique_ptr<host::Module> open() { return module_ways::open(GetParam(), "Dunmere"); }
};

// The call's name is streamed into the offset and argument checks, so a failure shows which
// service call was wrong.
void expect_call(const host::ServiceCall& c, std::uint32_t offset, const char* name,
                 const Args& args) {
    EXPECT_EQ(c.offset, offset) << name;
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.args, args) << name;
}

TEST_P(Forwarders610, MakeTheirServiceCallsInOrder) {
    host::PanelSystem ps;
    auto m = open();
    ps.attach(*m);
    EXPECT_TRUE(ps.calls().empty()); // the initialisation routine calls nothing
    panel::GaugeHeader* h = m->gauge("dunmere");
    ASSERT_NE(h, nullptr);
    panel::ElementHeader* root = *h->root_slot;
    const std::uint32_t r = addr(root);
    const std::uint32_t hh = addr(h);
    auto* root_words = reinterpret_cast<std::uint32_t*>(root);
    // Word 15 of the root element is read as a raw word; install stores a record address in it, so
    // it must still be zero here.
    EXPECT_EQ(root_words[15], 0u); // the first host word, before install

    host::Gauge& g = ps.install(*m, "dunmere", 0x1234);
    // The record address written by install; AttachMouseList below gets record + 4, the word four
    // bytes into that record.
    const std::uint32_t record = root_words[15];
    ASSERT_NE(record, 0u);
    const std::uint32_t list = addr(g.mouse_list());
    ASSERT_NE(list, 0u);
    EXPECT_TRUE(g.armed());
    // Install makes four calls in a fixed order: the tree is installed, then the mouse list is
    // attached and armed, and only then is the tree initialised.
    ASSERT_EQ(ps.calls().size(), 4u);
    expect_call(ps.calls()[0], 100, "InstallElementTree", {r, 0x1234});
    expect_call(ps.calls()[1], 128, "AttachMouseList", {list, hh, record + 4});
    expect_call(ps.calls()[2], 132, "ArmMouseList", {list, hh});
    expect_call(ps.calls()[3], 104, "InitialiseElementTree", {r});

    // The attached list: the outermost parent alone, without help id or function.
    ASSERT_EQ(g.mouse_boxes().size(), 1u);
    EXPECT_EQ(g.mouse_boxes()[0].type, panel::kMouseParent);
    // A point inside the parent box finds no help id and no child, and clicking there handles
    // nothing because the box has no function.
    EXPECT_EQ(ps.hit(g, 150, 150).help_id, 0u);
    EXPECT_EQ(ps.hit(g, 150, 150).child, nullptr);
    EXPECT_FALSE(ps.click(g, 150, 150));

    // Each routine is paired with the one service call it must forward, together with that call's
    // offset and arguments.
    struct Step {
        void (*run)(host::PanelSystem&, host::Gauge&);
        std::uint32_t offset;
        const char* name;
        Args args;
    };
    const Step steps[] = {
        {[](host::PanelSystem& p, host::Gauge& x) { p.query(x); }, 96, "QueryElementTree", {r}},
        {[](host::PanelSystem& p, host::Gauge& x) { p.update(x); }, 108, "UpdateElementTree", {r}},
        {[](host::PanelSystem& p, host::Gauge& x) { p.generate(x, 77); },
         112,
         "GenerateElementTree",
         {r, 77}},
        {[](host::PanelSystem& p, host::Gauge& x) { p.draw(x); }, 116, "DrawElementTree", {r}},
    };
    for (const Step& s : steps) {
        // The call log is cleared before each step, so calls()[0] is that step's own call and not
        // one left over from install.
        ps.clear_calls();
        s.run(ps, g);
        ASSERT_EQ(ps.calls().size(), 1u) << s.name;
        expect_call(ps.calls()[0], s.offset, s.name, s.args);
    }
    // Only one step updates and only one step draws, so each counter reads 1.
    EXPECT_EQ(g.updates(), 1);
    EXPECT_EQ(g.draws(), 1);

    ps.clear_calls();
    // Kill detaches the mouse list before it kills the tree, empties the gauge list and puts the
    // root's host word back to zero.
    ps.kill(g);
    ASSERT_EQ(ps.calls().size(), 2u);
    expect_call(ps.calls()[0], 136, "DetachMouseList", {list, hh});
    expect_call(ps.calls()[1], 124, "KillElementTree", {r});
    EXPECT_TRUE(ps.gauges().empty());
    EXPECT_EQ(root_words[15], 0u);
    EXPECT_TRUE(ps.key_events().empty());
}

TEST_P(Forwarders610, ReloadingGivesFreshModuleState) {
    host::PanelSystem ps;
    {
        auto m = open();
        // Before attach, the import entry names the service table by id only; attach fills in the
        // pointer, which is checked below.
        EXPECT_EQ(m->import_table()->entry.table, nullptr);
        EXPECT_EQ(m->import_table()->entry.table_id, panel::kServiceTableId);
        EXPECT_EQ(m->module_id(), panel::kModuleId);
        ASSERT_EQ(m->gauges().size(), 1u);
        ps.attach(*m);
        EXPECT_EQ(m->import_table()->entry.table, (void*)ps.service_table());
        // Leave a value in the needle's module variable.
        host::Gauge& g = ps.install(*m, "dunmere");
        // Token 415 feeds the needle, element 1, so an update copies 800 into the module's own
        // variable.
        ps.set(415, 800);
        ps.update(g);
        EXPECT_EQ(g.elements()[1].variable->value, 800);
        ps.kill(g);
    }
    // The first module was destroyed at the end of the scope above; the copy opened again starts
    // with a null table pointer and a zero needle value, so nothing carried over.
    auto m = open();
    EXPECT_EQ(m->import_table()->entry.table, nullptr);
    auto* needle =
        reinterpret_cast<panel::Needle610*>((*m->gauge("dunmere")->root_slot)->next_list[0]);
    EXPECT_EQ(needle->variable.value, 0.0);
}

TEST_P(Forwarders610, OpenedModuleDescribesItself) {
    auto m = open();
    EXPECT_EQ(m->name(), "Dunmere");
    EXPECT_EQ(m->gauge("Dunmere"), nullptr); // names are case-sensitive
    EXPECT_EQ(m->bitmap_ids(), (std::vector<std::uint32_t>{0x1000, 0x2000}));
    EXPECT_EQ(m->bitmap(0x2000).width, 130);
    EXPECT_EQ(m->bitmap(0x2000).height, 7);
    // A bitmap id that the module does not list throws rather than returning an empty bitmap.
    EXPECT_THROW(m->bitmap(0x3000), host::ModuleError);
    // Only the "gau" way carries a version resource.
    if (GetParam() == "gau") {
        ASSERT_NE(m->version(), nullptr);
        EXPECT_EQ(m->version()->file_version[0], 1);
    } else {
        EXPECT_EQ(m->version(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, Forwarders610, module_ways::both(), module_ways::name);

TEST(PanelSystem, InstallRefusesUnknownGaugeAndUnattachedModule) {
    host::PanelSystem ps;
    auto m = host::Module::open(std::string(MODULE_DIR) + "/Dunmere.so");
    // install needs attach first, because attach is what gives the module its service table.
    EXPECT_THROW(ps.install(*m, "dunmere"), host::ModuleError); // not attached yet
    ps.attach(*m);
    EXPECT_THROW(ps.install(*m, "pellow"), host::ModuleError);
}

// Two panel systems at once, as while a panel loads beside the one it replaces: each copy of the
// module reaches its own system's services, tokens and key events, and the first goes on after
// the second has gone.
TEST(PanelSystem, TwoSystemsAtOnceEachAnswerTheirOwnModules) {
    // Held by pointer so that it can be destroyed at the end, to check that active() falls back to
    // null.
    auto first = std::make_unique<host::PanelSystem>();
    auto m1 = host::Module::open(std::string(DIST_DIR) + "/Dunmere.gau");
    first->attach(*m1);
    host::Gauge& g1 = first->install(*m1, "dunmere");
    EXPECT_EQ(host::PanelSystem::active(), first.get());
    {
        host::PanelSystem second;
        // While two systems exist, active() returns null rather than choosing one of them.
        EXPECT_EQ(host::PanelSystem::active(), nullptr); // two, and none of them calling
        auto m2 = host::Module::open(std::string(DIST_DIR) + "/Dunmere.gau");
        second.attach(*m2);
        host::Gauge& g2 = second.install(*m2, "dunmere");
        // The same token is given different values in each system, so a module that read the wrong
        // store would show the other value.
        first->set(415, 800.0);
        second.set(415, 1200.0);
        first->update(g1);
        second.update(g2);
        // Each needle's variable was refreshed from its own system's token store.
        EXPECT_EQ(g1.elements()[1].variable->value, 800.0);
        EXPECT_EQ(g2.elements()[1].variable->value, 1200.0);
        EXPECT_NE(g1.elements()[1].shown, g2.elements()[1].shown);
        EXPECT_EQ(first->gauges().size(), 1u);
        EXPECT_EQ(second.gauges().size(), 1u);
        second.kill(g2);
        second.detach(*m2);
    }
    // Once the second system is gone, the first one is active again and its module still updates
    // without a fault.
    EXPECT_EQ(host::PanelSystem::active(), first.get());
    first->set(415, 900.0);
    first->update(g1);
    EXPECT_EQ(g1.elements()[1].variable->value, 900.0);
    EXPECT_FALSE(g1.faulted());
    first->kill(g1);
    first.reset();
    EXPECT_EQ(host::PanelSystem::active(), nullptr);
}

// A gauge that sends a key event every update (the magneto switch's running check) for as long
// as a panel runs: the log keeps the newest events, in order, numbered on from the first, and
// its size stays bounded however many updates pass.
TEST(PanelSystem, KeyEventLogStaysBoundedOverManyUpdates) {
    host::PanelSystem ps;
    auto m = host::Module::open(std::string(DIST_DIR) + "/Calvet.gau");
    ps.attach(*m);
    host::Gauge& g = ps.install(*m, "Magneto_Switch");
    std::vector<host::KeyEvent> all; // every event, as the listener heard them
    ps.set_key_listener([&all](const host::KeyEvent& e) { all.push_back(e); });
    // The number of events the log is meant to keep; the loop below drives the gauge well past it.
    const std::size_t kept = host::PanelSystem::key_events_kept;
    std::size_t most = 0;
    // The loop stops once the listener has heard 3 * kept + 7 events, or after 5 * kept updates if
    // the gauge sends fewer.
    for (std::size_t i = 0; i < 5 * kept && all.size() < 3 * kept + 7; ++i) {
        ps.update(g);
        // Records the largest size the log reaches between updates, to bound it below.
        most = std::max(most, ps.key_events().size());
    }
    ASSERT_GE(all.size(), 3 * kept + 7) << "the gauge sends fewer events than expected";
    // key_event_count counts every event ever sent, including those the log has already dropped.
    EXPECT_EQ(ps.key_event_count(), all.size());
    EXPECT_LE(most, 2 * kept);
    const auto& log = ps.key_events();
    EXPECT_GE(log.size(), kept);
    // The log must be exactly the newest events, in the order the listener heard them.
    EXPECT_TRUE(std::equal(log.begin(), log.end(), all.end() - static_cast<long>(log.size())));
    ps.clear_key_events();
    EXPECT_EQ(ps.key_event_count(), 0u);
    ps.kill(g);
    ps.detach(*m);
}

TEST(PanelSystem, ModuleMayBeUnloadedBeforeThePanelSystemEnds) {
    auto ps = std::make_unique<host::PanelSystem>();
    {
        auto m = host::Module::open(std::string(MODULE_DIR) + "/Dunmere.so");
        ps->attach(*m);
        ps->install(*m, "dunmere");
        // The module is still loaded here; it is unloaded at the end of this scope while its gauge
        // is still installed.
        EXPECT_TRUE(host::Module::is_open(m.get()));
    } // unloaded with its gauge still installed
    EXPECT_EQ(ps->gauges().size(), 1u);
    ps.reset(); // must not write into the unloaded module
    EXPECT_EQ(host::PanelSystem::active(), nullptr);
}

TEST(PanelSystem, OpenRefusesWhatIsNotAModule) {
    const std::string cases[] = {
        std::string(SOURCE_DIR) + "/no-such-file.gau",
        std::string(SOURCE_DIR) + "/dunmere/Dunmere.def",   // wrong extension
        std::string(SOURCE_DIR) + "/dunmere/Dunmere.rc.so", // missing
    };
    for (const auto& path : cases) {
        try {
            host::Module::open(path);
            ADD_FAILURE() << path << " opened";
        } catch (const host::ModuleError& e) {
            // rfind with a start of 0 only matches at the front, so the message must begin with
            // the path followed by ": ".
            EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
        }
    }
}

TEST(PanelSystem, TokensReachModuleVariablesAsDoubleOrInteger) {
    host::PanelSystem ps;
    struct Case {
        std::uint32_t token;
        double value;
        bool integer;
        std::uint32_t int_value; // when integer
    };
    // For integer tokens the value is cut toward zero: 2.9 gives 2, and -1 gives 0xffffffff. Token
    // 999 is never set and reads as 0.
    const Case cases[] = {
        {415, 800.25, false, 0}, {307, 2.9, true, 2},    {307, -1, true, 0xffffffff},
        {307, 3, true, 3},       {1234, -7.5, false, 0}, {999, 0, false, 0}, // unset
    };
    for (const Case& c : cases) {
        if (c.token != 999) ps.set(c.token, c.value);
        panel::ModuleVariable v{};
        // Filling the record with 0xab makes every byte that refresh does not write stand out
        // afterwards.
        std::memset(&v, 0xab, sizeof v);
        v.token = c.token;
        ps.refresh(v);
        if (c.integer) {
            EXPECT_EQ(v.int_value, c.int_value) << c.token << " " << c.value;
            std::uint32_t high;
            // For an integer, the four bytes at offset 16 are read back and must be zeroed, not
            // left as 0xab.
            std::memcpy(&high, reinterpret_cast<std::uint8_t*>(&v) + 16, 4);
            EXPECT_EQ(high, 0u);
        } else {
            EXPECT_EQ(v.value, c.value) << c.token;
        }
        EXPECT_EQ(v.host4, 0xababababu); // nothing else written
    }
    // Token 0 follows nothing: the record is left as it is.
    panel::ModuleVariable v{};
    // The value-initialised record has token 0, so refresh must leave its 42 unchanged.
    v.value = 42;
    ps.refresh(v);
    EXPECT_EQ(v.value, 42);
}

TEST(PanelSystem, ServiceTableCarriesKeyEventsAndRefreshes) {
    host::PanelSystem ps;
    std::vector<host::KeyEvent> heard;
    ps.set_key_listener([&](const host::KeyEvent& e) {
        // Setting token 1 from inside the listener shows that state changed during a key event is
        // seen by a later refresh.
        heard.push_back(e);
        ps.set(1, 5000); // a model reacting to the event
    });
    // The table is indexed by word, so index n serves byte offset 4 * n; for example, index 36 is
    // offset 144.
    const std::uint32_t* table = ps.service_table();
    auto fire = reinterpret_cast<panel::ServiceType<panel::kFireKeyEvent>::type>(table[36]);
    auto prepare =
        reinterpret_cast<panel::ServiceType<panel::kPrepareModuleVariable>::type>(table[38]);
    auto refresh =
        reinterpret_cast<panel::ServiceType<panel::kRefreshModuleVariable>::type>(table[40]);
    fire(65931, 0);
    fire(66587, 1);
    const std::vector<host::KeyEvent> expected = {{65931, 0}, {66587, 1}};
    EXPECT_EQ(ps.key_events(), expected);
    EXPECT_EQ(heard, expected);

    panel::ModuleVariable v{};
    v.token = 1;
    prepare(&v);
    refresh(&v);
    EXPECT_EQ(v.value, 5000);
    // The log holds four calls after the two key events, the prepare and the refresh; the prepare
    // is third and the refresh, fourth, takes the record's address.
    ASSERT_EQ(ps.calls().size(), 4u);
    EXPECT_EQ(ps.calls()[2].name, "PrepareModuleVariable");
    EXPECT_EQ(ps.calls()[3].args, (Args{addr(&v)}));
}

TEST(PanelSystemDeathTest, UnknownServiceSlotIsReported) {
    host::PanelSystem ps;
    // Slot 30 is byte offset 30 * 4 = 120, which is not a service, so calling it must abort with
    // that offset in the message.
    auto slot = reinterpret_cast<void(PANEL_CALL*)()>(ps.service_table()[30]);
    EXPECT_DEATH(slot(), "offset 120, which is not a service");
}

} // namespace
