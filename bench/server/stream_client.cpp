/*
 * Reads a frame stream from the server over a plain loopback socket. The constructor sends one GET
 * with Connection: close and consumes the reply headers, throwing on any answer but 200. fill()
 * polls and appends received bytes to raw_, chunk() moves one HTTP chunk from raw_ into body_, and
 * next() cuts one length-prefixed message out of body_ and decodes its header words and boxes.
 * next_frame() skips idle messages. Past the constructor, a timeout, closed connection or
 * malformed input returns false rather than throwing.
 */
#include "bench/server/stream_client.hpp"

#include "bench/server/serve.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

// Reads a little-endian 32-bit word at `at`, so bytes 01 00 00 00 give 1; the caller must make
// sure four bytes are there.
std::uint32_t word_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(k)]);
    return v;
}

} // namespace

StreamClient::StreamClient(int port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        throw std::runtime_error("cannot send the request for " + target);
    std::size_t end;
    // Reads until the blank line ending the headers; `end` is then the position of its first CR,
    // so the body starts at end + 4.
    while ((end = raw_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(std::chrono::milliseconds(5000)))
            throw std::runtime_error("no answer to " + target);
    if (raw_.rfind("HTTP/1.1 200", 0) != 0) {
        // A refusal: its status line and the first line of its reason. The server closes the
        // connection after it (the request asks it to), so waiting long costs nothing unless the
        // reason is slow to come, as on a busy machine.
        while (raw_.size() < end + 4 + 200 && fill(std::chrono::milliseconds(5000))) {
        }
        const std::string body = raw_.substr(end + 4);
        throw std::runtime_error(target + ": " + raw_.substr(0, raw_.find("\r\n")) + ": " +
                                 body.substr(0, body.find('\n')));
    }
    // What remains in raw_ is the start of the chunked body, which chunk() consumes.
    raw_.erase(0, end + 4);
}

StreamClient::~StreamClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool StreamClient::fill(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both count as no data.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[1 << 16];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    raw_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool StreamClient::chunk(std::chrono::milliseconds wait) {
    std::size_t eol;
    while ((eol = raw_.find("\r\n")) == std::string::npos)
        if (!fill(wait)) return false;
    std::size_t size = 0;
    try {
        // The chunk size line is hexadecimal; stoul parses its leading hex digits.
        size = std::stoul(raw_.substr(0, eol), nullptr, 16);
    } catch (const std::exception&) {
        return false;
    }
    if (size == 0) return false; // the last chunk: the stream ended
    // Waits for the size line, its CRLF, the data and the data's trailing CRLF; for "1a\r\n" that
    // is 4 + 26 + 2 bytes.
    while (raw_.size() < eol + 2 + size + 2)
        if (!fill(wait)) return false;
    body_.append(raw_, eol + 2, size);
    raw_.erase(0, eol + 2 + size + 2);
    return true;
}

bool StreamClient::next(StreamMessage& m, std::chrono::milliseconds wait) {
    for (;;) {
        // Stops once the length word and all `length` bytes after it are buffered, since one
        // message may span several chunks.
        if (body_.size() >= 4 && body_.size() >= 4 + std::size_t(word_at(body_, 0))) break;
        if (!chunk(wait)) return false;
    }
    const std::size_t length = word_at(body_, 0);
    const std::string msg = body_.substr(4, length);
    body_.erase(0, 4 + length);
    // The six header words after the length word (24 bytes) must be present.
    if (msg.size() < stream::header_words * 4 - 4) return false;
    m = {};
    // Includes the length word, so this is the message's whole size on the wire.
    m.bytes = length + 4;
    m.kind = word_at(msg, 0), m.seq = word_at(msg, 4), m.tick = word_at(msg, 8);
    m.width = word_at(msg, 12), m.height = word_at(msg, 16);
    const std::uint32_t count = word_at(msg, 20);
    std::size_t at = 24;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each box's six words are checked before they are read, and its pixel bytes just below.
        if (msg.size() < at + stream::box_words * 4) return false;
        StreamBox b;
        b.at = {static_cast<int>(word_at(msg, at)), static_cast<int>(word_at(msg, at + 4)),
                static_cast<int>(word_at(msg, at + 8)), static_cast<int>(word_at(msg, at + 12))};
        b.encoding = word_at(msg, at + 16);
        const std::size_t bytes = word_at(msg, at + 20);
        at += 24;
        if (msg.size() < at + bytes) return false;
        b.pixels = msg.substr(at, bytes);
        at += bytes;
        m.boxes.push_back(std::move(b));
    }
    if (m.kind == stream::ended) m.text = msg.substr(at);
    return true;
}

bool StreamClient::next_frame(StreamMessage& m, std::chrono::milliseconds wait) {
    // Idle messages are skipped; an ended message or a failed read ends the wait with false.
    while (next(m, wait)) {
        if (m.kind == stream::frame) return true;
        if (m.kind == stream::ended) return false;
    }
    return false;
}

} // namespace bench
