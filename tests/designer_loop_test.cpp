// The designer's loop through the live server, in-process on a panel.cfg of the test's own: the
// page's layout edits come back as the edited panel.cfg (always) and are saved over the file
// (only with serve --edit, and only while the file is the one the panel was loaded from).
#include "bench/panel/panel_edit.hpp"
#include "bench/server/serve.hpp"
#include "bench/session/bench_panel.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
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
    void start(bool allow_save) {
        dir_ = fs::path(testing::TempDir()) / "designer_loop";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "panel.cfg";
        std::ofstream(file_, std::ios::binary) << kPanel;
        bench::BenchPanelOptions o;
        o.config = file_;
        o.gauges_dir = DIST_DIR;
        std::vector<std::string> warnings;
        bench::ServeOptions so;
        so.allow_save = allow_save;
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
        fs::remove_all(dir_);
    }
    httplib::Result save(const std::string& edits) {
        return client_->Post("/api/save?edits=" + httplib::detail::encode_query_param(edits), "",
                             "text/plain");
    }

    fs::path dir_, file_;
    std::unique_ptr<bench::LiveServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

// Without --edit the page gets the edited file as a download and a save is refused, the file
// as it was.
TEST_F(LiveEdit, WithoutEditTheEditedFileIsADownloadOnly) {
    start(false);
    auto panel = client_->Get("/api/panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(nlohmann::json::parse(panel->body)["editable"], false);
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
    auto bad =
        client_->Get("/api/edited?edits=" + httplib::detail::encode_query_param("00:09=1,2"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, "edit 1 '00:09=1,2': no gauge09 line in [Window00]\n");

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

    // Another editor writes the file: the page's next save is refused and changes nothing.
    const std::string theirs = want + "; theirs\r\n";
    std::ofstream(file_, std::ios::binary) << theirs;
    auto conflict = save("00:00=1,1");
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->status, 409);
    EXPECT_NE(conflict->body.find("changed on disk since it was loaded"), std::string::npos)
        << conflict->body;
    EXPECT_EQ(bench::read_bytes(file_), theirs);
}

} // namespace
