// The frame stream's parts: the message format, the pictures kept per scale, the boxes a stream
// needs, and their encodings.
#pragma once

#include "bench/session/live_panel.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// Encodes RGBA pixels as a PNG, quickly rather than small (zlib's fastest level).
std::string encode_png_fast(const Frame& frame);

// The frame stream (GET /api/stream?scale=S): one long answer of messages, each a run of
// little-endian 32-bit words, then pixels:
//   length (bytes after this word), kind, seq, tick, width, height, count
//   count boxes: x, y, w, h, encoding, bytes, then `bytes` of pixels
// kind 1 is a frame: the picture `seq` at this scale, showing panel update `tick`, `width` x
// `height` pixels in all, of which the boxes changed since the stream's previous frame (the
// first frame has one box covering everything). kind 0 says only that the stream is alive (no
// new frame for a second). kind 2 is the stream's last message: what it showed is gone (its
// window is no longer on the panel); it has no boxes, and the rest of the message after the
// header words is the reason as UTF-8 text, for the page to show. Encoding 0 is raw RGBA, top
// row first; 1 a PNG.
namespace stream {
inline constexpr std::uint32_t idle = 0, frame = 1, ended = 2;
inline constexpr std::uint32_t raw = 0, png = 1;
inline constexpr std::size_t header_words = 7, box_words = 6;
} // namespace stream

// Scales a frame stream or snapshot takes: from a quarter to four times the panel's size, in
// hundredths (a scale is rounded to the nearest hundredth).
inline constexpr double min_scale = 0.25, max_scale = 4.0;

// How many entries of changed boxes each scale keeps. The oldest entry takes in the boxes of
// every picture older than the rest, so that a stream however far behind gets what changed
// since it last drew (at most the whole picture), never the whole picture only because it fell
// behind: a reader slowed by a busy machine catches up again.
inline constexpr std::size_t frame_history = 64;

// What the pictures `from` to `to` changed: one picture's boxes, or for the oldest entry of a
// history, those of every picture it took in, merged.
struct Changes {
    std::uint64_t from = 0, to = 0;
    std::vector<Rect> boxes;
};

// A stream with nothing new says so this often, so that a page (and the server) notice a
// connection that went away even while the panel stands still.
inline constexpr auto stream_idle = std::chrono::seconds(1);

// The frames of one scale, for the streams that show it.
struct ScaleView {
    double scale = 1;
    // The window shown, by its number (NN of [WindowNN]), found again by that number after the
    // panel is loaded again; none: the window the panel shows now.
    std::optional<int> window;
    // Why the streams of this view end (its window is gone); empty while it goes on. An ended
    // view is drawn no more and taken by no new stream.
    std::string ended;
    Frame frame;            // the newest picture at this scale; the panel draws into it
    std::uint64_t seq = 0;  // pictures published at this scale; 0 before the first
    std::uint64_t tick = 0; // the update the newest picture shows
    std::uint64_t rendered_version = 0;
    std::deque<Changes> history; // what the pictures changed, oldest first
    int watchers = 0;            // streams showing this scale
};

// The part of a frame inside r.
Frame crop(const Frame& f, const Rect& r);
// Appends a little-endian 32-bit word.
void put_le(std::string& out, std::uint32_t v);

// A message of the stream, written in place: start_message() writes its header words (the
// length left open), put_box() and put_raw_box() add a box each, end_message() fills in the
// length.
void start_message(std::string& out, std::uint32_t kind, std::uint64_t seq, std::uint64_t tick,
                   int width, int height, std::size_t boxes);
// A box whose pixels are already encoded (`encoding` says how).
void put_box(std::string& out, const Rect& r, std::uint32_t encoding, std::string_view bytes);
// A box as raw RGBA, its rows copied straight from the frame.
void put_raw_box(std::string& out, const Frame& f, const Rect& r);
void end_message(std::string& out);
// The last message of a stream whose picture is gone: kind ended, no boxes, then `why`.
std::string ended_message(std::string_view why);
// Adds what picture `seq` changed to the history; past frame_history entries, the oldest is
// folded into the next.
void remember(std::deque<Changes>& history, std::uint64_t seq, std::vector<Rect> boxes);
// The boxes a stream that has shown picture `after` needs to show the newest one: what changed
// in every picture since, boxes that overlap merged; the whole picture for a new stream.
std::vector<Rect> boxes_since(const std::deque<Changes>& history, std::uint64_t after,
                              const Rect& whole);

// The next message of a stream from its view, written in two steps so that the frames' lock is
// held only while the view is read: next_message() (lock held) takes the boxes the stream lacks
// since picture `shown` (which it moves on to the newest), or says there is nothing new, or
// that the view has ended; finish_message() (lock let go) encodes what it cropped as PNG and
// ends the message.
struct OutgoingMessage {
    std::string bytes;
    bool last = false; // the view ended: the stream ends after this message
    std::vector<Rect> boxes;
    std::vector<Frame> parts; // PNG boxes cropped from the view, encoded after the lock
};
OutgoingMessage next_message(const ScaleView& view, std::uint64_t& shown, std::uint32_t encoding);
void finish_message(OutgoingMessage& m, std::uint32_t encoding);

} // namespace bench
