// The panel system's tooltip texts: every help id a mouse rectangle of the shipped modules
// carries has its own text, and the table holds no text that no module uses.
#include "host/help_text.hpp"
#include "host/module.hpp"
#include "host/panel_system.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(HelpText, EveryHelpIdOfTheModulesHasItsOwnText) {
    std::set<std::uint32_t> used;
    {
        host::PanelSystem ps;
        for (const char* name : {"Calvet", "Dunmere", "Pellow", "Wrenfield"}) {
            SCOPED_TRACE(name);
            auto m = host::Module::open(std::string(DIST_DIR) + "/" + name + ".gau");
            ps.attach(*m);
            std::vector<host::Gauge*> gauges;
            for (panel::GaugeHeader* h : m->gauges())
                gauges.push_back(&ps.install(*m, h->name));
            for (host::Gauge* g : gauges) {
                for (const host::MouseBox& b : g->mouse_boxes())
                    if (b.rect->help_id) used.insert(b.rect->help_id);
                ps.kill(*g);
            }
            ps.detach(*m);
        }
    }
    std::set<std::string_view> texts;
    for (std::uint32_t id : used) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(host::help_text(id).empty());
        texts.insert(host::help_text(id));
    }
    EXPECT_EQ(texts.size(), used.size()) << "two help ids share a text";
    EXPECT_EQ(host::help_texts().size(), used.size()) << "the table has texts no module uses";
    EXPECT_TRUE(host::help_text(0).empty());
    EXPECT_TRUE(host::help_text(0xab05).empty());
}

} // namespace
