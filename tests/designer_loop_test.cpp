// The designer's loop, in-process on a panel.cfg of the test's own: the page's layout edits come
// back as the edited panel.cfg (always) and are saved over the file (only with serve --edit, and
// only while the file is the one the panel was loaded from); a saved change loads the panel
// again with the aircraft carrying on, and a change that cannot load keeps the panel before.
#include "bench/panel/panel.hpp"
#include "bench/panel/panel_edit.hpp"
#include "bench/server/serve.hpp"
#include "bench/session/bench_panel.hpp"
#include "bench/session/session.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;

// CRLF, comments and a section the bench does not know: a save must keep them.
const std::string kPanel = "// my panel\r\n"
                           "[Window00]\r\n"
                           "size_mm=400,300 ; design units\r\n"
                           "gauge00=Dunmere!dunmere, 0, 0, 150\r\n"
                           "Gauge01=Pellow!pellow,  200, 0, 150 // tacho\r\n"
                           "[Misc]\r\n"
                           "x=1\r\n";

class LiveEdit : public testing::Test {
  protected:
    // `arrange` lays out the test's folder once the panel.cfg is written, before the panel loads.
    void start(bool allow_save, bool watch = false,
               const std::function<void(const fs::path&)>& arrange = {}) {
        // A folder of the test's own: ctest runs the tests of this file side by side.
        dir_ = fs::path(testing::TempDir()) /
               ("designer_loop_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "panel.cfg";
        std::ofstream(file_, std::ios::binary) << kPanel;
        if (arrange) arrange(dir_);
        bench::BenchPanelOptions o;
        o.config = file_;
        o.gauges_dir = DIST_DIR;
        std::vector<std::string> warnings;
        bench::ServeOptions so;
        so.allow_save = allow_save;
        so.watch_files = watch;
        server_ = std::make_unique<bench::LiveServer>(bench::open_bench_panel(o, warnings), so);
        for (const std::string& w : warnings)
            ADD_FAILURE() << w;
        port_ = server_->bind("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    }
    void TearDown() override {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        fs::remove_all(dir_);
    }
    // The version of the panel.cfg the page works on, as /api/panel gives it.
    std::string version() {
        auto r = client_->Get("/api/panel");
        EXPECT_TRUE(r && r->status == 200);
        return r ? nlohmann::json::parse(r->body).value("panel_version", "") : "";
    }
    httplib::Result save(const std::string& edits, const std::optional<std::string>& base) {
        std::string path = "/api/save?edits=" + httplib::detail::encode_query_param(edits);
        if (base) path += "&base=" + httplib::detail::encode_query_param(*base);
        return client_->Post(path, "", "text/plain");
    }
    httplib::Result save(const std::string& edits) { return save(edits, version()); }
    // A small file system of its own over the test's folder, where the machine lets the test
    // mount one; else the reason.
    std::string mount_small_disk() {
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        mounted_ = true;
        return "";
    }
    std::uint64_t loads() {
        auto r = client_->Get("/api/state");
        return r ? nlohmann::json::parse(r->body)["loads"].get<std::uint64_t>() : 0;
    }

    fs::path dir_, file_;
    std::unique_ptr<bench::LiveServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
    bool mounted_ = false;
};

// Without --edit the page gets the edited file as a download and a save is refused, the file
// as it was.
TEST_F(LiveEdit, WithoutEditTheEditedFileIsADownloadOnly) {
    start(false);
    auto panel = client_->Get("/api/panel");
    ASSERT_TRUE(panel);
    EXPECT_FALSE(nlohmann::json::parse(panel->body).contains("editable"));
    auto edited = client_->Get("/api/edited?edits=" + httplib::detail::encode_query_param(
                                                          "00:01=210,5;00:+=Wrenfield,0,150"));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->status, 200) << edited->body;
    EXPECT_EQ(edited->get_header_value("Content-Disposition"),
              "attachment; filename=\"panel.cfg\"");
    EXPECT_EQ(edited->body, "// my panel\r\n"
                            "[Window00]\r\n"
                            "size_mm=400,300 ; design units\r\n"
                            "gauge00=Dunmere!dunmere, 0, 0, 150\r\n"
                            "Gauge01=Pellow!pellow,  210, 5, 150 // tacho\r\n"
                            "gauge02=Wrenfield, 0, 150\r\n"
                            "[Misc]\r\n"
                            "x=1\r\n");
    auto unedited = client_->Get("/api/edited");
    ASSERT_TRUE(unedited);
    EXPECT_EQ(unedited->body, kPanel);
    EXPECT_FALSE(unedited->has_header("X-Edit-Warnings"));
    // A removal that leaves a gap in the window's gauge numbers is warned of.
    auto gap = client_->Get("/api/edited?edits=" + httplib::detail::encode_query_param("00:00=-"));
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->status, 200);
    EXPECT_NE(gap->get_header_value("X-Edit-Warnings")
                  .find("removing gauge00 leaves a gap before "
                        "gauge01"),
              std::string::npos)
        << gap->get_header_value("X-Edit-Warnings");
    auto bad =
        client_->Get("/api/edited?edits=" + httplib::detail::encode_query_param("00:09=1,2"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, "edit 1 '00:09=1,2': no gauge09 line in [Window00]\n");

    // The edited file's gauge lines, for the page to show a gauge's line as it will be written.
    auto lines =
        client_->Get("/api/edited?format=lines&edits=" +
                     httplib::detail::encode_query_param("00:01=210,5;00:+=Wrenfield,0,150"));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->status, 200) << lines->body;
    EXPECT_EQ(lines->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(lines->body), nlohmann::json::parse(R"({"lines": [
                  {"window": 0, "gauge": 0, "line": 4, "text": "gauge00=Dunmere!dunmere, 0, 0, 150"},
                  {"window": 0, "gauge": 1, "line": 5, "text": "Gauge01=Pellow!pellow,  210, 5, 150 // tacho"},
                  {"window": 0, "gauge": 2, "line": 6, "text": "gauge02=Wrenfield, 0, 150"}],
                  "warnings": []})"));
    auto format = client_->Get("/api/edited?format=json");
    ASSERT_TRUE(format);
    EXPECT_EQ(format->status, 400) << format->body;

    auto refused = save("00:01=210,5");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_NE(refused->body.find("saving needs gaugebench serve --edit"), std::string::npos);
    EXPECT_EQ(bench::read_bytes(file_), kPanel);
}

// With --edit a save writes the file (keeping panel.cfg.bak); another site's page cannot; a
// file changed on disk meanwhile is not overwritten.
TEST_F(LiveEdit, WithEditASaveWritesTheFileUnlessItChangedOnDisk) {
    start(true);
    httplib::Headers other{{"Origin", "http://evil.example"}};
    auto foreign = client_->Post("/api/save?edits=00:01=1,1", other, "", "text/plain");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_EQ(bench::read_bytes(file_), kPanel);

    auto saved = save("00:01=210,5");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    EXPECT_EQ(nlohmann::json::parse(saved->body)["saved"], true);
    std::string want = kPanel;
    want.replace(want.find("200, 0"), 6, "210, 5");
    EXPECT_EQ(bench::read_bytes(file_), want);
    EXPECT_EQ(bench::read_bytes(dir_ / "panel.cfg.bak"), kPanel);

    // Another editor changes the line the page's next save edits: refused, nothing changed.
    const std::string page = version();
    std::string theirs = want;
    theirs.replace(theirs.find("dunmere, 0, 0"), 13, "dunmere, 0, 4");
    std::ofstream(file_, std::ios::binary) << theirs;
    auto conflict = save("00:00=1,1", page);
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->status, 409);
    EXPECT_NE(conflict->body.find("was changed on disk since the edits were made"),
              std::string::npos)
        << conflict->body;
    EXPECT_EQ(bench::read_bytes(file_), theirs);
}

// The palette's modules: every Module.gau of the search path once, the first folder holding a
// name giving it (the loader's order), each gauge with its own size; a file that is no module is
// listed with its reason and no gauges, and read again once it changed.
TEST_F(LiveEdit, ListsTheSearchPathsModulesWithTheirGaugesAndSizes) {
    start(false);
    std::ofstream(dir_ / "Broken.gau", std::ios::binary) << "not a module";
    fs::create_directories(dir_ / "gauges");
    fs::copy_file(fs::path(DIST_DIR) / "Pellow.gau", dir_ / "gauges" / "PELLOW.GAU");
    auto res = client_->Get("/api/modules");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const auto body = nlohmann::json::parse(res->body);
    ASSERT_GE(body["folders"].size(), 3u);
    EXPECT_EQ(body["folders"][0], fs::path(DIST_DIR).string());
    EXPECT_EQ(body["folders"][1], dir_.string());
    EXPECT_EQ(body["folders"][2], (dir_ / "gauges").string());
    std::vector<std::string> names;
    for (const auto& m : body["modules"])
        names.push_back(m["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Calvet", "Dunmere", "Pellow", "Wrenfield", "Broken"}));
    const auto& modules = body["modules"];
    EXPECT_EQ(modules[2]["file"], (fs::path(DIST_DIR) / "Pellow.gau").string());
    EXPECT_EQ(modules[0]["gauges"].size(), 8u);
    EXPECT_FALSE(modules[0].contains("fault"));
    EXPECT_TRUE(modules[4]["gauges"].empty());
    EXPECT_NE(modules[4].value("fault", "").find("Broken.gau"), std::string::npos) << modules[4];
    // A gauge line without a size draws at the gauge's own size: the sizes listed.
    auto layout = nlohmann::json::parse(client_->Get("/api/layout")->body);
    for (const auto& g : layout["gauges"]) {
        const auto& m = g["module"] == "Dunmere" ? modules[1] : modules[2];
        ASSERT_EQ(m["gauges"].size(), 1u);
        EXPECT_EQ(m["gauges"][0]["name"], g["name"]);
        EXPECT_EQ(m["gauges"][0]["width"], g["own_w"]);
        EXPECT_EQ(m["gauges"][0]["height"], g["own_h"]);
    }
    // A file changed since is read again: Broken.gau is now a module.
    fs::copy_file(fs::path(DIST_DIR) / "Dunmere.gau", dir_ / "Broken.gau",
                  fs::copy_options::overwrite_existing);
    auto again = nlohmann::json::parse(client_->Get("/api/modules")->body)["modules"];
    ASSERT_EQ(again.size(), 5u);
    EXPECT_FALSE(again[4].contains("fault")) << again[4];
    ASSERT_EQ(again[4]["gauges"].size(), 1u);
    EXPECT_EQ(again[4]["gauges"][0]["name"], "dunmere");
}

void write_file(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// The session's reload from the files: the new layout, the aircraft model where it was, the
// tokens held by hand still held; a file that cannot load leaves the panel before, and says why.
TEST(Reload, ASavedChangeLoadsThePanelAgainAndTheAircraftCarriesOn) {
    const fs::path dir = fs::path(testing::TempDir()) / "reload_session";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "panel.cfg";
    write_file(file, kPanel);
    bench::BenchPanelOptions o;
    o.config = file;
    o.gauges_dir = DIST_DIR;
    std::vector<std::string> warnings;
    bench::Session session(bench::open_bench_panel(o, warnings));
    ASSERT_EQ(session.layout().at(1).x, 200);
    bench::inner_panel(session.panel())->aircraft().state().battery = true;
    session.set_token(416, 905.0);
    const std::uint64_t loads = session.loads();

    std::string moved = kPanel;
    moved.replace(moved.find("200, 0"), 6, "220, 7");
    write_file(file, moved);
    session.reload_files();
    EXPECT_EQ(session.loads(), loads + 1);
    EXPECT_EQ(session.reload_error(), "");
    ASSERT_EQ(session.layout().size(), 2u);
    EXPECT_EQ(session.layout()[1].x, 220);
    EXPECT_EQ(session.layout()[1].y, 7);
    EXPECT_EQ(session.layout()[1].line, 5);
    EXPECT_TRUE(bench::inner_panel(session.panel())->aircraft().state().battery);
    EXPECT_EQ(session.pinned().count(416), 1u);
    session.update();
    bool held = false;
    for (const bench::TokenEntry& t : session.tokens())
        if (t.id == 416) held = t.pinned && t.value == 905.0;
    EXPECT_TRUE(held);

    // A window larger than the bench draws cannot load: the panel before runs on, and says why.
    write_file(file, "[Window00]\r\nsize_mm=16384,16384\r\ngauge00=Dunmere!dunmere, 0, 0\r\n");
    try {
        session.reload_files();
        ADD_FAILURE() << "a window too large was loaded";
    } catch (const bench::Refused& r) {
        EXPECT_EQ(r.kind, bench::Refused::Kind::conflict);
        EXPECT_NE(std::string(r.what()).find("was not loaded again, the panel before runs on: "),
                  std::string::npos)
            << r.what();
        EXPECT_NE(std::string(r.what()).find("more than the bench draws"), std::string::npos)
            << r.what();
    }
    EXPECT_NE(session.reload_error(), "");
    ASSERT_EQ(session.layout().size(), 2u);
    EXPECT_EQ(session.layout()[1].x, 220);
    EXPECT_TRUE(bench::inner_panel(session.panel())->aircraft().state().battery);
    EXPECT_EQ(session.pinned().count(416), 1u);
    // So does a half-written line that brings a fault the panel did not have.
    write_file(file, moved.substr(0, moved.find("Gauge01=") + 18));
    EXPECT_THROW(session.reload_files(), bench::Refused);
    EXPECT_EQ(session.layout().size(), 2u);
    // Reset reads the files again too, and starts the aircraft afresh.
    write_file(file, moved);
    session.reset();
    EXPECT_EQ(session.reload_error(), "");
    EXPECT_FALSE(bench::inner_panel(session.panel())->aircraft().state().battery);
    fs::remove_all(dir);
}

// The example aircraft in a folder of the test's own, its modules in a gauges folder beside the
// panel so that the test can change one.
class RunningEngine : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("running_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "gauges");
        for (const char* f : {"panel.cfg", "panel_bg.bmp"})
            fs::copy_file(fs::path(SOURCE_DIR) / "examples/Trainer/panel" / f, dir_ / f);
        for (const char* m : {"Calvet", "Dunmere", "Pellow", "Wrenfield"})
            fs::copy_file(fs::path(DIST_DIR) / (std::string(m) + ".gau"),
                          dir_ / "gauges" / (std::string(m) + ".gau"));
        bench::BenchPanelOptions o;
        o.config = dir_ / "panel.cfg";
        o.gauges_dir = dir_ / "gauges";
        std::vector<std::string> warnings;
        session_ = std::make_unique<bench::Session>(bench::open_bench_panel(o, warnings));
        for (const std::string& w : warnings)
            ADD_FAILURE() << w;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void click(const char* gauge, int x, int y) {
        session_->mouse(session_->find_gauge(gauge), x, y, bench::mouse_click);
        session_->update();
    }
    void run(double seconds) {
        for (int i = 0; i < seconds * bench::Session::update_rate; ++i)
            session_->update();
    }
    double rpm() const {
        for (const bench::TokenEntry& t : session_->tokens())
            if (t.id == 136) return t.value;
        ADD_FAILURE() << "no engine speed token";
        return 0;
    }
    // Battery, fuel, mixture and throttle if asked, then the key from off through both magnetos
    // to start; the engine idles at about 700 rpm a few seconds later.
    void start_engine(bool from_cold) {
        if (from_cold) {
            click("Master_Switches", 30, 50);
            click("Fuel_Switch", 20, 75);
            click("Quadrant", 95, 10);
            click("Quadrant", 38, 60);
        }
        for (int i = 0; i < 4; ++i)
            click("Magneto_Switch", 80, 40);
        run(8);
    }
    void stop_engine() {
        for (int i = 0; i < 3; ++i)
            click("Magneto_Switch", 20, 40);
        run(10);
    }
    void append(const std::string& line) {
        std::ofstream(dir_ / "panel.cfg", std::ios::binary | std::ios::app) << line;
    }
    // A module file rewritten as a build would: the same bytes, a later time of change.
    void rebuild(const char* module) {
        const fs::path f = dir_ / "gauges" / (std::string(module) + ".gau");
        const auto bytes = bench::read_bytes(f);
        std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
        fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(2));
    }

    fs::path dir_;
    std::unique_ptr<bench::Session> session_;
};

// A layout change loads the panel's gauges again and nothing else: the engine started by clicks
// runs on through ten reloads, and can be stopped and started again by clicks after them.
TEST_F(RunningEngine, RunsOnThroughReloadsOfThePanelFile) {
    start_engine(true);
    ASSERT_GT(rpm(), 600) << "the engine did not start";
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const double before = rpm();
        append("// a comment " + std::to_string(i) + "\n");
        session_->reload_files();
        EXPECT_EQ(session_->reload_error(), "");
        EXPECT_EQ(session_->reload_note(), "");
        run(1);
        EXPECT_NEAR(rpm(), before, before * 0.03);
    }
    // A gauge moved counts as much as a comment.
    std::string text = bench::read_bytes(dir_ / "panel.cfg");
    text.replace(text.find("16, 106"), 7, "18, 104");
    std::ofstream(dir_ / "panel.cfg", std::ios::binary | std::ios::trunc) << text;
    session_->reload_files();
    EXPECT_EQ(session_->layout().at(0).x, 18);
    run(1);
    EXPECT_GT(rpm(), 600);

    stop_engine();
    EXPECT_LT(rpm(), 50);
    start_engine(false);
    EXPECT_GT(rpm(), 600) << "the engine did not start again by clicks";
}

// A module whose file changed is loaded again and says so. A display module's gauges start
// afresh while the engine runs on; the switch module's start from their initial positions with
// the aircraft cold, so that clicks can start the engine again.
TEST_F(RunningEngine, AChangedModuleIsLoadedAgainAndSaysWhat) {
    start_engine(true);
    ASSERT_GT(rpm(), 600) << "the engine did not start";

    rebuild("Pellow");
    session_->reload_files();
    EXPECT_EQ(session_->reload_note(), "Pellow.gau changed and was loaded again: its gauges start "
                                       "from their initial positions");
    run(1);
    EXPECT_GT(rpm(), 600);

    rebuild("Calvet");
    session_->reload_files();
    EXPECT_EQ(session_->reload_note(),
              "Calvet.gau changed and was loaded again: its gauges start from their initial "
              "positions, and the aircraft from cold, so that its switches match them");
    run(2);
    EXPECT_LT(rpm(), 50);
    start_engine(true);
    EXPECT_GT(rpm(), 600) << "the engine did not start again by clicks";

    // A layout change alone says nothing more.
    append("// a comment\n");
    session_->reload_files();
    EXPECT_EQ(session_->reload_note(), "");
}

// A window opened by hand stays open when a changed file loads the panel again.
TEST(Reload, WindowsOpenedByHandStayOpen) {
    const fs::path dir = fs::path(testing::TempDir()) / "reload_windows";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "panel.cfg";
    const std::string two = "[Window00]\nsize_mm=400,300\ngauge00=Dunmere!dunmere, 0, 0, 150\n"
                            "[Window01]\nvisible=0\nsize_mm=200,200\n"
                            "gauge00=Pellow!pellow, 0, 0, 150\n";
    write_file(file, two);
    bench::BenchPanelOptions o;
    o.config = file;
    o.gauges_dir = DIST_DIR;
    std::vector<std::string> warnings;
    bench::Session session(bench::open_bench_panel(o, warnings));
    const auto open = [&](int number) {
        for (const bench::WindowEntry& w : session.panel().windows())
            if (w.number == number) return w.open;
        ADD_FAILURE() << "no window " << number;
        return false;
    };
    ASSERT_FALSE(open(1));
    session.set_window_open("01", true);
    ASSERT_TRUE(open(1));
    std::string moved = two;
    moved.replace(moved.rfind("0, 0, 150"), 9, "10, 5, 150");
    write_file(file, moved);
    session.reload_files();
    EXPECT_TRUE(open(0));
    EXPECT_TRUE(open(1));
    fs::remove_all(dir);
}

// Served, the panel watches its files: a saved panel.cfg is loaded again by itself and the
// page's next state says so (the panel loads counted), with the new layout.
TEST_F(LiveEdit, AWatchedPanelLoadsAgainWhenItsFileIsSaved) {
    start(true, true);
    auto state = [&] {
        auto r = client_->Get("/api/state");
        EXPECT_TRUE(r);
        return r ? nlohmann::json::parse(r->body) : nlohmann::json();
    };
    const auto loads = state()["loads"].get<std::uint64_t>();
    std::string moved = kPanel;
    moved.replace(moved.find("200, 0"), 6, "230, 9");
    const auto saved = std::chrono::steady_clock::now();
    write_file(file_, moved);
    // Under the emulator a reload takes its time: waited for, not timed.
    while (state()["loads"].get<std::uint64_t>() == loads &&
           std::chrono::steady_clock::now() - saved < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto took = std::chrono::steady_clock::now() - saved;
    std::printf("reloaded %lld ms after the save\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    auto layout = client_->Get("/api/layout");
    ASSERT_TRUE(layout);
    const auto gauges = nlohmann::json::parse(layout->body)["gauges"];
    ASSERT_EQ(gauges.size(), 2u);
    EXPECT_EQ(gauges[1]["x"], 230);
    EXPECT_EQ(gauges[1]["y"], 9);
    EXPECT_EQ(gauges[1]["key"], "gauge01");
    EXPECT_EQ(gauges[1]["line"], 5);

    // A file that cannot load: the panel before runs on, and the page is told why.
    write_file(file_, "[Window00]\r\nsize_mm=16384,16384\r\ngauge00=Dunmere!dunmere, 0, 0\r\n");
    std::string why;
    const auto broken = std::chrono::steady_clock::now();
    while ((why = state()["reload_error"].get<std::string>()).empty() &&
           std::chrono::steady_clock::now() - broken < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(why.find("the panel before runs on"), std::string::npos) << why;
    layout = client_->Get("/api/layout");
    ASSERT_TRUE(layout);
    EXPECT_EQ(nlohmann::json::parse(layout->body)["gauges"][1]["x"], 230);
}

// Served and watched, a panel.cfg that is no file to read (put in place under the running panel)
// is refused at once, saying what it is, and the panel before runs on: the state still answers,
// and a good file put back loads. A panel folder removed and made again is watched again: the
// new file loads without anything else to wake the watch.
TEST_F(LiveEdit, AWatchedPanelRefusesAFileThatIsNoPanelCfgAndRunsOn) {
    start(false, true);
    using Clock = std::chrono::steady_clock;
    const auto state = [&] {
        auto r = client_->Get("/api/state");
        EXPECT_TRUE(r);
        return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json::object();
    };
    // Waits (a reload under the emulator takes its time) until the state satisfies `done`.
    const auto wait_for = [&](const std::function<bool(const nlohmann::json&)>& done) {
        const auto start = Clock::now();
        nlohmann::json s = state();
        while (!done(s) && Clock::now() - start < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            s = state();
        }
        return s;
    };
    const auto error_of = [](const nlohmann::json& s) { return s.value("reload_error", ""); };
    const auto x_of_gauge01 = [&] {
        auto layout = client_->Get("/api/layout");
        EXPECT_TRUE(layout);
        return layout ? nlohmann::json::parse(layout->body)["gauges"][1]["x"].get<int>() : -1;
    };
    // Each bad file is put in place as an editor saves, by a rename over panel.cfg.
    const fs::path temp = dir_ / "incoming";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"Fifo", [&] { ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0); }, "not a regular file (a FIFO)"},
        {"LinkToDevZero", [&] { fs::create_symlink("/dev/zero", temp); },
         "not a regular file (a device)"},
        {"Oversized",
         [&] {
             write_file(temp, kPanel);
             fs::resize_file(temp, bench::kLargestPanelConfig + 1);
         },
         std::to_string(bench::kLargestPanelConfig + 1) + " bytes, more than the " +
             std::to_string(bench::kLargestPanelConfig) + " it may have"},
    };
    // A first answer: the server runs, and so its watch is set (it is set before the server
    // listens).
    int x = 200;
    ASSERT_EQ(x_of_gauge01(), x);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        fs::rename(temp, file_);
        // Every state asked for meanwhile is answered: no reading of a FIFO or a device holds
        // the reload, and the panel's lock with it, up.
        const auto s = wait_for([&](const auto& s) { return !error_of(s).empty(); });
        EXPECT_NE(error_of(s).find(file_.string() + ": " + c.why), std::string::npos)
            << error_of(s);
        EXPECT_EQ(x_of_gauge01(), x);
        // A good file put back loads, the panel having run on meanwhile.
        const auto loads = state()["loads"].get<std::uint64_t>();
        std::string moved = kPanel;
        x += 10;
        moved.replace(moved.find("200, 0"), 6, std::to_string(x) + ", 0");
        write_file(temp, moved);
        fs::rename(temp, file_);
        const auto loaded =
            wait_for([&](const auto& s) { return s.value("loads", std::uint64_t{0}) > loads; });
        EXPECT_EQ(error_of(loaded), "");
        EXPECT_EQ(x_of_gauge01(), x);
    }

    // The panel's folder removed, then made again with a panel.cfg: watched again, loaded.
    fs::remove_all(dir_);
    wait_for([&](const auto& s) { return !error_of(s).empty(); });
    const auto loads = state()["loads"].get<std::uint64_t>();
    fs::create_directories(dir_);
    std::string moved = kPanel;
    moved.replace(moved.find("200, 0"), 6, "250, 0");
    write_file(file_, moved);
    const auto loaded =
        wait_for([&](const auto& s) { return s.value("loads", std::uint64_t{0}) > loads; });
    EXPECT_GT(loaded.value("loads", std::uint64_t{0}), loads);
    EXPECT_EQ(error_of(loaded), "");
    EXPECT_EQ(x_of_gauge01(), 250);
}

// ---- saving: the page's edits and the file on disk ---------------------------------------------

std::string with(std::string s, const std::vector<std::pair<std::string, std::string>>& changes) {
    for (const auto& [from, to] : changes) {
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
    }
    return s;
}

// How the test's folder is laid out: the panel.cfg a file, a link to a file elsewhere, or a file
// beside a panel.cfg.bak that is a link to another file.
enum class Files { plain, linked_cfg, linked_bak };
// The version the save names: the page's (from /api/panel before the hand change), none, or one
// the server never gave.
enum class Base { page, none, unknown };

// The page's edit, a hand change made on disk after the page loaded, the answer and the file
// after it.
struct SaveCase {
    const char* name;
    Files files;
    const char* edits;
    std::vector<std::pair<std::string, std::string>> hand; // changes to kPanel on disk
    Base base;
    int status;
    const char* answer;                                     // found in the answer's body
    std::vector<std::pair<std::string, std::string>> after; // the file: kPanel with these changes
};

const SaveCase kSaves[] = {
    {"AnEditOfAnUnchangedFileIsSaved",
     Files::plain,
     "00:01=213,0",
     {},
     Base::page,
     200,
     "\"saved\":true",
     {{"200, 0, 150", "213, 0, 150"}}},
    // The page moved gauge01 (x 200 -> 213), someone moved it by hand (y 0 -> 7): the save would
    // have written 213, 0 and undone the hand's 7 without a word.
    {"AHandChangeOfTheEditedLineRefusesTheSave",
     Files::plain,
     "00:01=213,0",
     {{"200, 0, 150", "200, 7, 150"}},
     Base::page,
     409,
     "\"conflicts\"",
     {{"200, 0, 150", "200, 7, 150"}}},
    {"AHandChangeOfAnotherLineIsMerged",
     Files::plain,
     "00:01=213,0",
     {{"dunmere, 0, 0, 150", "dunmere, 0, 9, 150"}, {"x=1", "x=2"}},
     Base::page,
     200,
     "\"saved\":true",
     {{"dunmere, 0, 0, 150", "dunmere, 0, 9, 150"},
      {"x=1", "x=2"},
      {"200, 0, 150", "213, 0, 150"}}},
    {"ALinkedPanelCfgWritesTheFileItPointsAt",
     Files::linked_cfg,
     "00:01=213,0",
     {},
     Base::page,
     200,
     "\"saved\":true",
     {{"200, 0, 150", "213, 0, 150"}}},
    {"ALinkedBakIsReplacedNotWrittenThrough",
     Files::linked_bak,
     "00:01=213,0",
     {},
     Base::page,
     200,
     "\"saved\":true",
     {{"200, 0, 150", "213, 0, 150"}}},
    {"ASaveWithoutBaseIsRefused",
     Files::plain,
     "00:01=213,0",
     {},
     Base::none,
     400,
     "missing parameter 'base'",
     {}},
    {"AnUnknownBaseIsRefused",
     Files::plain,
     "00:01=213,0",
     {},
     Base::unknown,
     409,
     "reload the page",
     {}},
    // The panel reader would fault the added line (no gauge name): the bench would not load it.
    {"AnEditTheReaderFaultsIsRefusedBeforeWriting",
     Files::plain,
     "00:+=Calvet!,0,0",
     {},
     Base::page,
     400,
     "gauge name missing",
     {}},
    {"ARemovalLeavingAGapIsSavedWithAWarning",
     Files::plain,
     "00:00=-",
     {},
     Base::page,
     200,
     "leaves a gap before gauge01",
     {{"gauge00=Dunmere!dunmere, 0, 0, 150\r\n", ""}}},
};

class SaveTable : public LiveEdit, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveTable, TheFileEndsAsTheAnswerSays) {
    const SaveCase& c = GetParam();
    const fs::path elsewhere = "elsewhere";
    start(true, false, [&](const fs::path& dir) {
        if (c.files == Files::linked_cfg) {
            fs::create_directories(dir / elsewhere);
            fs::rename(dir / "panel.cfg", dir / elsewhere / "panel.cfg");
            fs::create_symlink(elsewhere / "panel.cfg", dir / "panel.cfg");
        } else if (c.files == Files::linked_bak) {
            write_file(dir / "precious.txt", "not a backup\n");
            fs::create_symlink("precious.txt", dir / "panel.cfg.bak");
        }
    });
    const fs::path real = c.files == Files::linked_cfg ? dir_ / elsewhere / "panel.cfg" : file_;
    const std::string page = version();
    ASSERT_EQ(page, bench::text_version(kPanel));
    if (!c.hand.empty()) write_file(real, with(kPanel, c.hand));
    const std::string on_disk = bench::read_bytes(real);
    auto res =
        save(c.edits, c.base == Base::page      ? std::optional(page)
                      : c.base == Base::unknown ? std::optional<std::string>("0123456789abcdef")
                                                : std::nullopt);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_NE(res->body.find(c.answer), std::string::npos) << res->body;
    // A refused save writes nothing: the file as it was on disk, no .bak, no temporary file.
    EXPECT_EQ(bench::read_bytes(real), c.status == 200 ? with(kPanel, c.after) : on_disk);
    if (c.status == 200) {
        const auto body = nlohmann::json::parse(res->body);
        EXPECT_EQ(body["panel_version"], bench::text_version(bench::read_bytes(real)));
        EXPECT_EQ(bench::read_bytes(real.string() + ".bak"), on_disk);
        EXPECT_FALSE(fs::is_symlink(real.string() + ".bak"));
    } else if (c.files == Files::plain) {
        EXPECT_FALSE(fs::exists(dir_ / "panel.cfg.bak"));
    }
    if (c.files == Files::linked_cfg) {
        EXPECT_TRUE(fs::is_symlink(file_));
        EXPECT_EQ(fs::read_symlink(file_), elsewhere / "panel.cfg");
    }
    if (c.files == Files::linked_bak) {
        EXPECT_EQ(bench::read_bytes(dir_ / "precious.txt"), "not a backup\n");
    }
    for (const auto& e : fs::directory_iterator(real.parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveTable, testing::ValuesIn(kSaves),
                         [](const auto& info) { return std::string(info.param.name); });

// What the page is told of a conflict: the gauge, its line on disk and in the edits' version
// with both texts and both sides' numbers, and the version on disk, on which the edit can be
// made again (the designer keeps the page's value) or left out (the file's).
TEST_F(LiveEdit, AConflictNamesTheLineOnBothSidesAndTheEditCanBeMadeAgainOnTheDisksVersion) {
    start(true, true);
    const std::string page = version();
    const std::uint64_t before = loads();
    // Moved by hand, a comment line added above it: the page's edit was made on line 5, the
    // line is now line 6.
    const std::string theirs = with(
        kPanel, {{"200, 0, 150", "200, 7, 150"}, {"[Window00]\r\n", "[Window00]\r\n; moved\r\n"}});
    write_file(file_, theirs);
    // The watcher loads the changed file: the page's edit still stands on the version it was
    // made on.
    const auto saved = std::chrono::steady_clock::now();
    while (loads() == before && std::chrono::steady_clock::now() - saved < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(loads(), before) << "the watcher did not load the changed file";
    EXPECT_EQ(version(), bench::text_version(theirs));

    auto res = save("00:01=213,0", page);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 409) << res->body;
    EXPECT_EQ(bench::read_bytes(file_), theirs);
    const auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["disk_version"], bench::text_version(theirs));
    EXPECT_NE(body["error"].get<std::string>().find("line 5 'Gauge01=Pellow!pellow,  200, 0, 150 "
                                                    "// tacho' then, line 6 "),
              std::string::npos)
        << body["error"];
    ASSERT_EQ(body["conflicts"].size(), 1u);
    const auto& c = body["conflicts"][0];
    EXPECT_EQ(c["window"], 0);
    EXPECT_EQ(c["gauge"], 1);
    EXPECT_EQ(c["text"], "00:01=213,0");
    EXPECT_EQ(c["page"]["line"], 5);
    EXPECT_EQ(c["page"]["text"], "Gauge01=Pellow!pellow,  200, 0, 150 // tacho");
    EXPECT_EQ(c["page"]["x"], 213);
    EXPECT_EQ(c["page"]["y"], 0);
    EXPECT_EQ(c["disk"]["line"], 6);
    EXPECT_EQ(c["disk"]["text"], "Gauge01=Pellow!pellow,  200, 7, 150 // tacho");
    EXPECT_EQ(c["disk"]["x"], 200);
    EXPECT_EQ(c["disk"]["y"], 7);
    EXPECT_EQ(c["disk"]["w"], 150);

    // The edited file as a download is the edits on the version they were made on.
    auto edited =
        client_->Get("/api/edited?edits=" + httplib::detail::encode_query_param("00:01=213,0") +
                     "&base=" + page);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->body, with(kPanel, {{"200, 0, 150", "213, 0, 150"}}));

    // The designer keeps the page's value: the edit made again on the disk's version is saved,
    // the comment added by hand kept.
    res = save("00:01=213,0", body["disk_version"].get<std::string>());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(bench::read_bytes(file_), with(theirs, {{"200, 7, 150", "213, 0, 150"}}));
}

// After a save the page works on what it saved, whether or not the panel loads from it: its next
// save is never refused as a change on disk.
TEST_F(LiveEdit, ASavedFileIsThePagesVersionEvenWhenItDoesNotLoad) {
    start(true);
    // A module no folder has: the reader takes the line, the panel does not load from it.
    auto res = save("00:+=Nowhere!gauge,10,10");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string saved = nlohmann::json::parse(res->body)["panel_version"];
    const auto panel = nlohmann::json::parse(client_->Get("/api/panel")->body);
    EXPECT_NE(panel.value("reload_error", ""), "") << panel;
    EXPECT_EQ(panel["panel_version"], saved);
    EXPECT_EQ(saved, bench::text_version(bench::read_bytes(file_)));
    res = save("00:01=5,5", saved);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_NE(bench::read_bytes(file_).find("Gauge01=Pellow!pellow,  5, 5, 150"),
              std::string::npos);
}

// A name holding a control byte is refused naming the edit, the byte written out.
TEST_F(LiveEdit, NamesWithControlBytesAreRefusedNamingTheEdit) {
    start(true);
    auto escape = save("00:+=Pellow!\x1b]0;x\x07pellow,1,1");
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->status, 400);
    EXPECT_NE(escape->body.find("edit 1 '00:+=Pellow!\\x1b]0'"), std::string::npos) << escape->body;
    auto newline = save("00:+=Pellow!pel\nlow,1,1");
    ASSERT_TRUE(newline);
    EXPECT_EQ(newline->status, 400);
    EXPECT_NE(newline->body.find("'Pellow!pel\\x0alow' holds a control byte"), std::string::npos)
        << newline->body;
    EXPECT_EQ(bench::read_bytes(file_), kPanel);
}

// A file that cannot be written says why, with the file: a full disk 507, a read-only one 403;
// the file and its .bak as they were, no temporary file left.
TEST_F(LiveEdit, AFullDiskIs507AndAReadOnlyOne403) {
    std::string why;
    start(true, false, [&](const fs::path& dir) {
        why = mount_small_disk();
        if (why.empty()) write_file(dir / "panel.cfg", kPanel);
    });
    if (!why.empty()) GTEST_SKIP() << why;
    auto res = save("00:01=213,0");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string first = bench::read_bytes(file_);
    {
        // Every block of the small disk taken.
        std::ofstream fill(dir_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size()))
            ;
    }
    res = save("00:01=214,0");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 507) << res->body;
    EXPECT_NE(res->body.find(std::strerror(ENOSPC)), std::string::npos) << res->body;
    EXPECT_NE(res->body.find(file_.string()), std::string::npos) << res->body;
    EXPECT_EQ(bench::read_bytes(file_), first);
    EXPECT_EQ(bench::read_bytes(dir_ / "panel.cfg.bak"), kPanel);
    fs::remove(dir_ / "filler");

    if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot make the tmpfs read-only: " << std::strerror(errno);
    res = save("00:01=215,0");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << res->body;
    EXPECT_NE(res->body.find(std::strerror(EROFS)), std::string::npos) << res->body;
    EXPECT_NE(res->body.find(file_.string()), std::string::npos) << res->body;
    EXPECT_EQ(bench::read_bytes(file_), first);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"panel.cfg", "panel.cfg.bak"}));
}

} // namespace
