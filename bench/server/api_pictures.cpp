// The API's pictures: the frame stream of a window at a scale, and snapshots as PNG.
#include "bench/server/serve.hpp"

#include "bench/draw/raster.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/panel/panel_edit.hpp"
#include "bench/server/api_params.hpp"
#include "bench/server/json.hpp"
#include "bench/server/request.hpp"
#include "bench/session/text.hpp"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

namespace bench {

// ---- pictures -------------------------------------------------------------------------------

std::optional<double> LiveServer::scale_param(const Request& req, Response& res, int* width,
                                              int* height, std::optional<int> window) {
    if (!req.has_param("scale")) return 1.0;
    const std::string text = req.get_param_value("scale");
    const auto v = parse_finite(text);
    if (!v || *v < min_scale || *v > max_scale) {
        refuse(res, 400,
               "'scale' must be a number from " + number_text(min_scale) + " to " +
                   number_text(max_scale) + ", not '" + shown(text) + "'");
        return std::nullopt;
    }
    const double scale = std::round(*v * 100) / 100;
    int w, h;
    {
        std::lock_guard pl(panel_mutex_);
        const WindowEntry shown = session_->window(window.value_or(session_->shown_window()));
        w = shown.width, h = shown.height;
    }
    if (width) *width = w;
    if (height) *height = h;
    if (const auto fault = too_large_at("panel", w, h, scale)) {
        refuse(res, 400, *fault);
        return std::nullopt;
    }
    return scale;
}

// The frame stream: every new picture of the panel at a scale, as the changed boxes of it,
// pushed as it is drawn. A stream slower than the panel gets the newest picture whenever it is
// ready for one (what changed since its last, merged), never a queue of old ones.
// With window=NN (or an ident) the stream shows that window, open or not, whichever is shown;
// without, the window shown.
void LiveServer::get_stream(const Request& req, Response& res) {
    // The window by its number, which the stream follows across reloads.
    std::optional<int> window;
    if (req.has_param("window")) {
        std::lock_guard pl(panel_mutex_);
        window = session_->find_window(req.get_param_value("window"));
    }
    int width = 0, height = 0;
    const auto scale = scale_param(req, res, &width, &height, window);
    if (!scale) return;
    const std::uint32_t encoding = encoding_param(req);
    // Up to three pictures of its scale while its reader takes one: the view's own, the message
    // written from it and the library's chunk of that.
    auto lease = std::make_shared<MemoryBudget::Lease>(
        budget_.take(3 * picture_bytes(width, height, *scale),
                     "a frame stream at scale " + number_text(*scale)));
    std::shared_ptr<ScaleView> view;
    {
        std::lock_guard fl(frame_mutex_);
        std::string why;
        view = watch(*scale, window, why);
        if (!view) return refuse(res, 503, why);
        ++streams_;
    }
    render_cv_.notify_one();
    auto shown_seq = std::make_shared<std::uint64_t>(0); // the picture the stream shows
    auto sent = std::make_shared<std::size_t>(0);        // messages sent
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "application/octet-stream",
        [this, view, shown_seq, sent, encoding](std::size_t, httplib::DataSink& sink) {
            OutgoingMessage m;
            {
                std::unique_lock fl(frame_mutex_);
                frame_cv_.wait_for(fl, options_.stream_idle_after, [&] {
                    return stopping_ || !view->ended.empty() || view->seq > *shown_seq;
                });
                if (stopping_) {
                    fl.unlock();
                    sink.done();
                    return true;
                }
                m = next_message(*view, *shown_seq, encoding);
            }
            finish_message(m, encoding);
            if (!sink.write(m.bytes.data(), m.bytes.size())) return false;
            if (m.last || (options_.stream_messages != 0 && ++*sent >= options_.stream_messages))
                sink.done();
            return true;
        },
        [this, view, lease](bool) {
            {
                std::lock_guard fl(frame_mutex_);
                --view->watchers;
                --streams_;
            }
            lease->release();
            streams_cv_.notify_all();
        });
}

// The whole panel as a PNG at a scale, drawn for this request, offered as a download: the
// window shown, the window window=NN (or an ident) names, open or not, or with screen=WxH the
// screen of that size (pixels at scale 1) with every open window in place.
void LiveServer::get_snapshot(const Request& req, Response& res) {
    const auto screen = screen_param(req);
    std::optional<int> window;
    if (req.has_param("window")) {
        if (screen) return refuse(res, 400, "give 'screen' or 'window', not both");
        std::lock_guard pl(panel_mutex_);
        window = session_->find_window(req.get_param_value("window"));
    }
    int width = 0, height = 0;
    const auto scale = scale_param(req, res, &width, &height, window);
    if (!scale) return;
    std::string name = "panel";
    if (screen) {
        if (const auto fault = too_large_at("screen", (*screen)[0], (*screen)[1], *scale))
            return refuse(res, 400, *fault);
        name = "screen" + std::to_string((*screen)[0]) + "x" + std::to_string((*screen)[1]);
        width = (*screen)[0], height = (*screen)[1];
    }
    // What it holds at most: the picture drawn (a window's with the layers the panel keeps
    // for it at this scale; the screen's with the windows drawn into it), its RGBA copy and
    // the PNG made from that, no larger than the pixels it packs.
    const std::size_t picture = picture_bytes(width, height, *scale);
    auto lease = std::make_shared<MemoryBudget::Lease>(
        budget_.take((screen ? 3 : 4) * picture,
                     "a snapshot of " + std::to_string(std::lround(width * *scale)) + " x " +
                         std::to_string(std::lround(height * *scale)) + " pixels"));
    Frame picture_rgba;
    std::vector<Rect> dirty;
    std::uint64_t tick;
    {
        std::lock_guard pl(panel_mutex_);
        LivePanel& panel = session_->panel();
        if (screen) {
            if (!panel.render_screen(*scale, *screen, picture_rgba))
                return refuse(res, 404, "this panel has no windows to place on a screen");
        } else {
            // A frame never drawn into: the panel draws all of it, and the streams of the window
            // at this scale go on afresh.
            if (window) name = "window" + window_key(*window);
            panel.render(window.value_or(session_->shown_window()), *scale, picture_rgba, dirty);
        }
        tick = session_->ticks();
    }
    auto png = std::make_shared<std::string>(encode_png_fast(picture_rgba));
    picture_rgba = {};
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "-update" +
                                              std::to_string(tick) + "-scale" +
                                              number_text(*scale) + ".png\"");
    // Sent from the one copy made, which holds its part of the budget until it is out.
    res.set_content_provider(
        png->size(), "image/png",
        [png](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(png->data() + offset, std::min(length, png->size() - offset));
        },
        [lease](bool) { lease->release(); });
}

} // namespace bench
