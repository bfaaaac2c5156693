// A server of the tests' own run on a free loopback port in a thread of its own, and stopped and
// joined when this goes: a failed assertion ends its test without leaving the thread running.
#pragma once

#include "bench/server/serve.hpp"

#include <thread>

struct Served {
    explicit Served(bench::LiveServer& s) : server(s), port(s.bind("127.0.0.1", 0)) {}
    ~Served() {
        server.stop();
        running.join();
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    bench::LiveServer& server;
    int port;
    std::thread running{[this] { server.run(); }};
};
