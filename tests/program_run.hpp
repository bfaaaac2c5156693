// Runs a program through the shell and collects what it printed on each stream and its exit
// status, for the tests that run gaugebench itself.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testrun {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// `command` is a shell command line; its stderr is collected through a temporary file.
inline Outcome run(const std::string& command) {
    namespace fs = std::filesystem;
    static int serial = 0;
    const fs::path err = fs::path(testing::TempDir()) /
                         ("run_err_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
    Outcome r;
    std::FILE* p = popen((command + " 2>'" + err.string() + "'").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::ifstream in(err, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(err);
    return r;
}

} // namespace testrun
