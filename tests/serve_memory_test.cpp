// `gaugebench serve` as a child process whose memory is limited a little above what the server
// promises to stay within (README: its memory budget), hammered with large requests at once:
// snapshots of a screen as large as the bench draws, window snapshots and frame streams at high
// scales, layouts. It must answer each of them, refusing what would pass its budget with 503 and
// the reason, and go on serving; without the budget such requests took gigabytes, and a process
// whose allocation fails answers 500 or dies.
#include "bench/server/stream_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The limit on the child's data (its heap and thread stacks, counted when mapped, resident or
// not): what serve maps once started, about 310 MB under qemu-i386 (192 MB of it the worker
// threads' reserved stacks, barely touched), the 512 MB budget, and 450 MB for what the budget
// does not count: the panel's own drawings at the scales asked for (three pictures a scale, kept
// for the last four), and the emulator's own. The address-space limit cannot be used under the
// emulator: qemu-i386 reserves the emulated program's whole 4 GB when it starts.
constexpr long long kDataLimit = 1280LL << 20;

// serve started under the limit: its process id, port and standard error.
class LimitedServe {
  public:
    LimitedServe() {
        err_ = fs::path(testing::TempDir()) /
               ("serve_memory_err_" + std::to_string(getpid()) + ".txt");
        const std::string command = "echo $$; exec prlimit --data=" + std::to_string(kDataLimit) +
                                    " -- " GAUGEBENCH " serve --port 0 2>'" + err_.string() + "'";
        out_ = popen(command.c_str(), "r");
        if (!out_) return;
        char line[256];
        if (std::fgets(line, sizeof line, out_)) pid_ = std::atoi(line);
        // "gaugebench serve: open http://127.0.0.1:PORT/ (Ctrl-C stops)"
        if (std::fgets(line, sizeof line, out_)) {
            const std::string text = line;
            const auto at = text.find("127.0.0.1:");
            if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + 10);
        }
    }
    ~LimitedServe() {
        // Here only when the test failed: the child may be past answering anything, SIGTERM
        // included (the emulator itself stalls when it cannot allocate).
        if (out_) {
            if (pid_ > 0) kill(pid_, SIGKILL);
            pclose(out_);
        }
        fs::remove(err_);
    }
    int port() const { return port_; }
    // Its peak resident memory so far, in kB (the emulator's own included).
    long peak_kb() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
        return -1;
    }
    // Stops it with SIGTERM; its exit status and the rest of its standard output.
    int stop(std::string& said) {
        kill(pid_, SIGTERM);
        // One that does not end within two minutes is killed, and the test fails on its status.
        std::atomic<bool> ended = false;
        std::thread guard([&] {
            for (int i = 0; i < 1200 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!ended) kill(pid_, SIGKILL);
        });
        char buf[256];
        while (std::fgets(buf, sizeof buf, out_))
            said += buf;
        const int status = pclose(out_);
        ended = true;
        guard.join();
        out_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string errors() const {
        std::ifstream in(err_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    FILE* out_ = nullptr;
    int pid_ = -1, port_ = 0;
    fs::path err_;
};

// Under AddressSanitizer the child's memory is the sanitizer's as much as its own (shadow memory,
// freed blocks held back in quarantine), and a large snapshot draws many times slower: a limit
// sized for the server measures the sanitizer instead. The plain build runs this test.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SERVE_UNDER_ASAN 1
#endif
#endif

TEST(ServeMemory, RefusesWhatPassesItsBudgetAndLivesUnderALimitAboveIt) {
#ifdef SERVE_UNDER_ASAN
    GTEST_SKIP() << "a memory limit sized for the server measures AddressSanitizer's own memory "
                    "here; the plain build runs this test";
#endif
    LimitedServe serve;
    ASSERT_GT(serve.port(), 0) << serve.errors();

    struct Answer {
        std::string target;
        int status = 0;
        std::string body;
    };
    std::mutex mutex;
    std::vector<Answer> answers;
    const auto get = [&](const std::string& target) {
        httplib::Client client("127.0.0.1", serve.port());
        client.set_read_timeout(std::chrono::seconds(300));
        const auto r = client.Get(target);
        std::lock_guard l(mutex);
        answers.push_back({target, r ? r->status : 0, r ? r->body.substr(0, 300) : ""});
    };
    // Three pages' streams, open throughout (their readers take nothing after the first frame),
    // each holding three pictures of scale 2 of the budget.
    std::vector<std::unique_ptr<bench::StreamClient>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_unique<bench::StreamClient>(serve.port(), "/api/stream?scale=2"));
        bench::StreamMessage m;
        ASSERT_TRUE(pages.back()->next_frame(m, std::chrono::seconds(120)));
    }
    std::vector<std::thread> load;
    // Each a 128 MB picture, held three times over while it is drawn and packed: one of them
    // fits beside the streams, two do not.
    for (int i = 0; i < 4; ++i)
        load.emplace_back(get, "/api/snapshot?screen=8192x4096");
    for (int i = 0; i < 2; ++i)
        load.emplace_back(get, "/api/snapshot?scale=4");
    load.emplace_back(get, "/api/snapshot?screen=16384x4096"); // never within the budget
    load.emplace_back(get, "/api/layout");
    for (std::thread& t : load)
        t.join();
    pages.clear();

    int served = 0, refused = 0;
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.target);
        EXPECT_TRUE(a.status == 200 || a.status == 503) << a.status << " " << a.body;
        if (a.status == 503) {
            ++refused;
            EXPECT_NE(a.body.find(" would need "), std::string::npos) << a.body;
        }
        served += a.status == 200;
    }
    EXPECT_GT(served, 0);
    EXPECT_GT(refused, 0);
    // What the README promises: about 600 MB resident at most.
    const long peak = serve.peak_kb();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 640L << 10);

    // It goes on serving, and stops as it always does.
    httplib::Client client("127.0.0.1", serve.port());
    client.set_read_timeout(std::chrono::seconds(60));
    const auto state = client.Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    std::string said;
    EXPECT_EQ(serve.stop(said), 0);
    EXPECT_NE(said.find("gaugebench serve: stopped"), std::string::npos) << said;
    const std::string errors = serve.errors();
    EXPECT_EQ(errors.find("error:"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(" 500 "), std::string::npos) << errors;
}

} // namespace
