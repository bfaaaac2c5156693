// Calvet as a module: the gauge list and headers, each gauge's forwarders passing its own tree,
// fresh state after a reload, and Calvet.gau checked as a file (exports, bitmaps, version).
#include "calvet_bitmaps.hpp"
#include "calvet_fixture.hpp"

#include "gau_checks.hpp"
#include "host/bitmap.hpp"
#include "host/pe_image.hpp"

#include <cstdio>
#include <map>
#include <set>

namespace calvet_test {
namespace {

struct GaugeFacts {
    const char* name;
    std::uint32_t default_size;
    std::uint32_t root_bitmap;
    int width, height;
    std::size_t mouse_records; // end of list included
};
constexpr GaugeFacts kGauges[] = {
    {"Master_Switches", 40, 0x1000, 164, 116, 11}, {"PanelLight_Switch", 8, 0x1200, 31, 29, 4},
    {"Misc_Switches", 155, 0x1400, 638, 93, 31},   {"Misc_Gauges", 155, 0x1600, 638, 167, 13},
    {"Flaps", 26, 0x1800, 100, 151, 13},           {"Fuel_Switch", 50, 0x2100, 175, 128, 6},
    {"Magneto_Switch", 32, 0x2300, 120, 93, 5},    {"Quadrant", 75, 0x2500, 113, 111, 18},
};

using BitmapFacts = calvet_bitmaps::Format;
constexpr auto& kBitmaps = calvet_bitmaps::kFormats;

using CalvetModule = CalvetTest;

TEST_P(CalvetModule, ListsTheEightGaugesWithTheirHeaders) {
    EXPECT_EQ(module->module_id(), 0x13u);
    EXPECT_EQ(module->import_table()->entry.table_id, 0x0Fu);
    ASSERT_EQ(module->gauges().size(), std::size(kGauges));
    std::set<std::uintptr_t> installs;
    for (std::size_t i = 0; i < std::size(kGauges); ++i) {
        const GaugeFacts& f = kGauges[i];
        SCOPED_TRACE(f.name);
        const panel::GaugeHeader* h = module->gauges()[i];
        EXPECT_STREQ(h->name, f.name);
        EXPECT_EQ(h->version, 700u);
        EXPECT_EQ(h->default_size, f.default_size);
        ASSERT_NE(h->mouse_list, nullptr);
        std::size_t n = 1;
        while (h->mouse_list[n - 1].type != panel::kMouseEndList)
            ++n;
        EXPECT_EQ(n, f.mouse_records);
        const panel::ElementHeader* root = *h->root_slot;
        EXPECT_EQ(root->kind, panel::kStaticImage);
        EXPECT_EQ(root->bitmap_id, f.root_bitmap);
        EXPECT_EQ(root->image_flags, 0x11u);
        EXPECT_EQ(root->failure_list, nullptr);
        installs.insert(reinterpret_cast<std::uintptr_t>(h->install));
    }
    EXPECT_EQ(installs.size(), std::size(kGauges)); // one forwarder set per gauge
}

TEST_P(CalvetModule, EachGaugeDrivesItsOwnTree) {
    for (const GaugeFacts& f : kGauges) {
        SCOPED_TRACE(f.name);
        ps.clear_calls();
        host::Gauge& g = install(f.name);
        EXPECT_EQ(g.width(), f.width);
        EXPECT_EQ(g.height(), f.height);
        ps.query(g);
        ps.update(g);
        ps.generate(g, 7);
        ps.draw(g);
        const auto root = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(g.root()));
        std::vector<std::pair<std::string, std::vector<std::uint32_t>>> tree_calls;
        for (const host::ServiceCall& c : ps.calls())
            if (c.offset >= 96 && c.offset <= 124) tree_calls.push_back({c.name, c.args});
        EXPECT_EQ(tree_calls, (std::vector<std::pair<std::string, std::vector<std::uint32_t>>>{
                                  {"InstallElementTree", {root, 0}},
                                  {"InitialiseElementTree", {root}},
                                  {"QueryElementTree", {root}},
                                  {"UpdateElementTree", {root}},
                                  {"GenerateElementTree", {root, 7}},
                                  {"DrawElementTree", {root}}}));
        // Every element names this gauge's header; icons have all their bitmaps.
        for (const host::ElementState& e : g.elements()) {
            EXPECT_EQ(e.record->gauge, g.header());
            EXPECT_EQ(e.record->image_flags, e.parent < 0 ? 0x11u : 0x3u);
            if (e.kind == panel::kIcon) {
                auto* icon = reinterpret_cast<const panel::Icon700*>(e.record);
                for (int k = 0; k < icon->image_count; ++k)
                    EXPECT_TRUE(module->has_bitmap(icon->header.bitmap_id + k));
            }
        }
    }
    while (!ps.gauges().empty())
        ps.kill(*ps.gauges().front());
}

// Drives every state variable away from its initial value, unloads, loads again and finds each
// back at its initial value through what the gauges do.
TEST_P(CalvetModule, ReloadStartsFromFreshState) {
    auto tokens = [&](double v) {
        for (std::uint32_t t : {364u, 363u, 307u, 328u, 329u, 11u, 10u, 400u, 399u, 130u})
            ps.set(t, v);
    };
    {
        tokens(0);
        host::Gauge& master = install("Master_Switches");
        host::Gauge& light = install("PanelLight_Switch");
        host::Gauge& switches = install("Misc_Switches");
        host::Gauge& flaps = install("Flaps");
        host::Gauge& fuel = install("Fuel_Switch");
        host::Gauge& key = install("Magneto_Switch");
        host::Gauge& quadrant = install("Quadrant");
        ps.set(364, 1);
        ps.set(363, 1);
        ps.set(307, 2);
        ps.set(328, 16380);
        ps.set(329, 16380);
        for (host::Gauge* g : {&master, &switches, &flaps, &fuel, &key})
            ps.update(*g);
        click(light, 10, 10);          // panel-light latch 1
        click(switches, 139 + 20, 15); // switch 2 latch 1 (switch 3 synchronised at 0)
        click(quadrant, 95, 10);       // mixture 13938
        for (int i = 0; i < 4; ++i)
            click(key, 80, 40); // start armed: flag 1
        updates(key, 10);       // start tick count 10
    }
    unload();
    tokens(0);
    load();
    host::Gauge& master = install("Master_Switches");
    host::Gauge& light = install("PanelLight_Switch");
    host::Gauge& switches = install("Misc_Switches");
    host::Gauge& flaps = install("Flaps");
    host::Gauge& key = install("Magneto_Switch");
    // Latches 0: battery on sends, alternator off does not.
    EXPECT_EQ(click(master, 30, 50), (Events{{66241, 1}}));
    EXPECT_EQ(click(master, 125, 95), Events{});
    // Flap detent 0 (the flaps gauge has not been updated since the load).
    EXPECT_EQ(click(flaps, 70, 50), (Events{{65595, 1}}));
    // Panel-light latch 0.
    EXPECT_EQ(click(light, 10, 10), (Events{{65750, 1}}));
    // Switch 2 released, switch 3 loads its latch again at its first update.
    ps.set(11, 1);
    ps.update(switches);
    EXPECT_EQ(shown(switches, 2), 0);
    EXPECT_EQ(click(switches, 220 + 20, 65), (Events{{66053, 0}}));
    // The key reads the simulator again at its first update, its flag is 0, its delay 18.
    ps.set(400, 1);
    ps.set(399, 1);
    ps.set(130, 16384);
    EXPECT_EQ(updates(key, 1), Events{});
    EXPECT_EQ(shown(key, 1), 3);
    EXPECT_EQ(click(key, 20, 40), Events{});
    EXPECT_EQ(click(key, 80, 40), Events{});
    EXPECT_EQ(updates(key, 17), Events{});
    EXPECT_EQ(updates(key, 1), (Events{{65927, 0}}));
    // Fuel selector state 0: the start is not armed; the tick count starts from 0.
    EXPECT_EQ(click(key, 80, 40), Events{});
    EXPECT_EQ(updates(key, 36), Events{});
    EXPECT_EQ(shown(key, 1), 4);
    EXPECT_EQ(updates(key, 1), Events{});
    EXPECT_EQ(shown(key, 1), 3);
}

CALVET_BOTH_BUILDS(CalvetModule);

// ---- The .gau file ----------------------------------------------------------------------------

TEST(CalvetGauFile, PassesTheFileChecksWithEveryBitmap) {
    gau_checks::check_gau_file(std::string(DIST_DIR) + "/Calvet.gau",
                               gau_checks::expectation(tables::kCalvetFile));
}

// The file carries the committed artwork itself, with full palettes, not a stale or stand-in copy.
TEST(CalvetGauFile, BitmapsAreTheCommittedArtwork) {
    const host::PeFile f = host::PeFile::read(std::string(DIST_DIR) + "/Calvet.gau");
    for (const BitmapFacts& b : kBitmaps) {
        SCOPED_TRACE(b.id);
        const host::PeBitmapResource* r = f.bitmap(b.id);
        ASSERT_NE(r, nullptr);
        host::Bitmap shipped = host::decode_dib(r->dib, "Calvet.gau");
        EXPECT_EQ(shipped.palette_size, b.depth == 8 ? 256 : b.depth == 4 ? 16 : 0);
        char name[16];
        std::snprintf(name, sizeof name, "%04x.bmp", b.id);
        host::Bitmap committed =
            host::load_bmp_file(std::string(SOURCE_DIR) + "/calvet/res/" + name);
        EXPECT_EQ(shipped.pixels, committed.pixels);
    }
}

} // namespace
} // namespace calvet_test
