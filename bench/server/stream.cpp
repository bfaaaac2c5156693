#include "bench/server/stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace bench {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<char>((v >> s) & 0xff));
}

void put_chunk(std::string& out, const char type[4], std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                      static_cast<uInt>(out.size() - start));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::string encode_png_fast(const Frame& frame) {
    const auto w = static_cast<std::size_t>(frame.width);
    const auto h = static_cast<std::size_t>(frame.height);
    // The rows are packed straight from the frame, each after its filter byte, into room for the
    // largest the packed pixels can be; that room is only address space until written, so the
    // memory taken is what the packed pixels need, not a copy of the picture.
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("zlib: cannot start packing a PNG");
    const uLong bound = deflateBound(&z, static_cast<uLong>(h * (w * 4 + 1)));
    const auto packed = std::make_unique_for_overwrite<Bytef[]>(bound);
    z.next_out = packed.get();
    z.avail_out = static_cast<uInt>(bound);
    Bytef filter = 0; // none
    int status = Z_OK;
    for (std::size_t y = 0; y < h && status == Z_OK; ++y) {
        z.next_in = &filter;
        z.avail_in = 1;
        status = deflate(&z, Z_NO_FLUSH);
        z.next_in = const_cast<Bytef*>(frame.rgba.data() + y * w * 4);
        z.avail_in = static_cast<uInt>(w * 4);
        if (status == Z_OK) status = deflate(&z, Z_NO_FLUSH);
    }
    if (status == Z_OK) status = deflate(&z, Z_FINISH);
    const std::size_t packed_size = z.total_out;
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("zlib: cannot pack a PNG");

    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_u32(ihdr, static_cast<std::uint32_t>(w));
    put_u32(ihdr, static_cast<std::uint32_t>(h));
    ihdr +=
        std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter, no interlace
    put_chunk(out, "IHDR", ihdr);
    out.reserve(out.size() + packed_size + 24);
    put_chunk(out, "IDAT",
              std::string_view(reinterpret_cast<const char*>(packed.get()), packed_size));
    put_chunk(out, "IEND", {});
    return out;
}

Frame crop(const Frame& f, const Rect& r) {
    Frame out{r.w, r.h, {}};
    out.rgba.resize(static_cast<std::size_t>(r.w) * r.h * 4);
    for (int y = 0; y < r.h; ++y)
        std::copy_n(f.rgba.begin() + (static_cast<std::size_t>(r.y + y) * f.width + r.x) * 4,
                    static_cast<std::size_t>(r.w) * 4,
                    out.rgba.begin() + static_cast<std::size_t>(y) * r.w * 4);
    return out;
}

void put_le(std::string& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8)
        out.push_back(static_cast<char>((v >> s) & 0xff));
}

// The boxes a stream that has shown picture `after` needs to show the newest one: what changed
// in every picture since, boxes that overlap merged; the whole picture for a new stream or one
// that fell behind the history.
void remember(std::deque<Changes>& history, std::uint64_t seq, std::vector<Rect> boxes) {
    history.push_back({seq, seq, std::move(boxes)});
    if (history.size() <= frame_history) return;
    Changes& next = history[1];
    next.from = history.front().from;
    next.boxes.insert(next.boxes.end(), history.front().boxes.begin(), history.front().boxes.end());
    merge_overlapping(next.boxes);
    history.pop_front();
}

std::vector<Rect> boxes_since(const std::deque<Changes>& history, std::uint64_t after,
                              const Rect& whole) {
    if (after == 0 || history.empty() || history.front().from > after + 1) return {whole};
    std::vector<Rect> boxes;
    for (const Changes& c : history)
        if (c.to > after)
            for (const Rect& r : c.boxes) {
                // A picture since may have another size (another window): what it changed is
                // then all of the newest one, and boxes of older pictures may lie outside it.
                const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
                const int x1 = std::min(r.x + r.w, whole.w), y1 = std::min(r.y + r.h, whole.h);
                if (x1 > x0 && y1 > y0) boxes.push_back({x0, y0, x1 - x0, y1 - y0});
            }
    merge_overlapping(boxes);
    return boxes;
}

void start_message(std::string& out, std::uint32_t kind, std::uint64_t seq, std::uint64_t tick,
                   int width, int height, std::size_t boxes) {
    out.clear();
    put_le(out, 0); // the length, filled in by end_message()
    for (const std::uint64_t word : {std::uint64_t(kind), seq, tick, std::uint64_t(width),
                                     std::uint64_t(height), std::uint64_t(boxes)})
        put_le(out, static_cast<std::uint32_t>(word));
}

namespace {

// A box's words: where it lies, how its pixels are encoded and how many bytes follow.
void put_box_header(std::string& out, const Rect& r, std::uint32_t encoding, std::size_t bytes) {
    for (const int word : {r.x, r.y, r.w, r.h})
        put_le(out, static_cast<std::uint32_t>(word));
    put_le(out, encoding);
    put_le(out, static_cast<std::uint32_t>(bytes));
}

} // namespace

void put_box(std::string& out, const Rect& r, std::uint32_t encoding, std::string_view bytes) {
    put_box_header(out, r, encoding, bytes.size());
    out.append(bytes);
}

void put_raw_box(std::string& out, const Frame& f, const Rect& r) {
    const std::size_t row = static_cast<std::size_t>(r.w) * 4;
    put_box_header(out, r, stream::raw, row * static_cast<std::size_t>(r.h));
    for (int y = 0; y < r.h; ++y)
        out.append(reinterpret_cast<const char*>(f.rgba.data()) +
                       (static_cast<std::size_t>(r.y + y) * f.width + r.x) * 4,
                   row);
}

void end_message(std::string& out) {
    const auto length = static_cast<std::uint32_t>(out.size() - 4);
    for (int k = 0; k < 4; ++k)
        out[static_cast<std::size_t>(k)] = static_cast<char>((length >> (8 * k)) & 0xff);
}

std::string ended_message(std::string_view why) {
    std::string out;
    start_message(out, stream::ended, 0, 0, 0, 0, 0);
    out.append(why);
    end_message(out);
    return out;
}

OutgoingMessage next_message(const ScaleView& view, std::uint64_t& shown, std::uint32_t encoding) {
    OutgoingMessage m;
    if (!view.ended.empty()) {
        // Its window is gone: the page is told why, and the stream ends.
        m.bytes = ended_message(view.ended);
        m.last = true;
        return m;
    }
    const int width = view.frame.width, height = view.frame.height;
    std::uint32_t kind = stream::idle;
    if (view.seq > shown) {
        kind = stream::frame;
        m.boxes = boxes_since(view.history, shown, {0, 0, width, height});
        shown = view.seq;
    }
    start_message(m.bytes, kind, view.seq, view.tick, width, height, m.boxes.size());
    for (const Rect& r : m.boxes)
        if (encoding == stream::png)
            m.parts.push_back(crop(view.frame, r));
        else
            put_raw_box(m.bytes, view.frame, r);
    return m;
}

void finish_message(OutgoingMessage& m, std::uint32_t encoding) {
    if (m.last) return;
    for (std::size_t i = 0; i < m.parts.size(); ++i)
        put_box(m.bytes, m.boxes[i], encoding, encode_png_fast(m.parts[i]));
    end_message(m.bytes);
}

} // namespace bench
