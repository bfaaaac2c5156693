// A client of the server's frame stream over a plain socket, reading it as a page's fetch() does:
// the answer's head, its chunks, then the messages in them. For the benchmark of the served
// page and for tests.
#pragma once

#include "bench/session/live_panel.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct StreamBox {
    Rect at;
    std::uint32_t encoding = 0;
    std::string pixels; // as sent: raw RGBA or a PNG
};

struct StreamMessage {
    std::uint32_t kind = 0, seq = 0, tick = 0, width = 0, height = 0;
    std::vector<StreamBox> boxes;
    std::string text;      // an ended message's reason
    std::size_t bytes = 0; // the whole message, its length word included
};

class StreamClient {
  public:
    // Connects to the loopback port and asks for `target` (e.g. "/api/stream?scale=2"). Throws
    // std::runtime_error when the server cannot be reached or does not answer 200 (the reason
    // is its status line and body's first line).
    StreamClient(int port, const std::string& target);
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // The next message; false when the stream ended, a message was malformed, or nothing came
    // for `wait`.
    bool next(StreamMessage& message,
              std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    // The next frame (messages that only say the stream is alive are passed over); false at
    // the stream's end, with `message` its ended message when it sent one.
    bool next_frame(StreamMessage& message,
                    std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

  private:
    bool fill(std::chrono::milliseconds wait);
    bool chunk(std::chrono::milliseconds wait);

    int fd_ = -1;
    std::string raw_;  // bytes received, not yet taken apart
    std::string body_; // the body's bytes, not yet taken as messages
};

} // namespace bench
