#include "bench/server/serve.hpp"

#include "bench/panel/panel_config.hpp"
#include "bench/server/request.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string_view>

namespace bench {

using Clock = std::chrono::steady_clock;

LiveServer::LiveServer(std::unique_ptr<LivePanel> panel, ServeOptions options)
    : options_(std::move(options)), budget_(options_.memory),
      http_(std::make_unique<HttpServer>(options_.limits)),
      session_(std::make_unique<Session>(std::move(panel))) {
    for (const Reading& r : session_->readings())
        if (r.charted) series_.emplace_back(r.name, r.unit);
    sample_readings();
    http_->on_error = [this](const std::string& what) { log("error: " + what); };
    routes();
}

LiveServer::~LiveServer() {
    stop();
    if (updater_.joinable()) updater_.join();
    if (renderer_.joinable()) renderer_.join();
}

int LiveServer::bind(const std::string& address, int port) {
    loopback_only_ = is_loopback_name(
        host_name(address.find(':') != std::string::npos ? "[" + address + "]" : address));
    return http_->bind(address, port);
}

// One of the panel's files changed: the panel is loaded again from them, the model carrying on;
// one that cannot load leaves the panel before running, and the page shows why. The files
// watched are those of the panel now running.
void LiveServer::files_changed() {
    std::vector<std::string> files;
    {
        std::lock_guard pl(panel_mutex_);
        try {
            session_->reload_files();
        } catch (const Refused& r) {
            log(std::string("reload: ") + r.what());
        }
        files = session_->panel().files();
    }
    changed();
    std::string why;
    watch_->watch({files.begin(), files.end()}, why);
}

void LiveServer::run() {
    if (options_.watch_files) {
        std::vector<std::string> files;
        {
            std::lock_guard pl(panel_mutex_);
            files = session_->panel().files();
        }
        watch_ = std::make_unique<FileWatch>([this] { files_changed(); });
        std::string why;
        if (!watch_->watch({files.begin(), files.end()}, why)) log("note: " + why);
    }
    updater_ = std::thread([this] { update_loop(); });
    renderer_ = std::thread([this] { render_loop(); });
    bool stopped;
    {
        std::lock_guard fl(frame_mutex_);
        stopped = stopping_;
    }
    if (!stopped) http_->listen_after_bind();
    stop();
    updater_.join();
    renderer_.join();
}

void LiveServer::stop() {
    if (watch_) watch_->stop();
    {
        std::lock_guard fl(frame_mutex_);
        stopping_ = true;
    }
    render_cv_.notify_all();
    frame_cv_.notify_all();
    stop_cv_.notify_all();
    {
        // Frame streams end with their last chunk, so that a page sees them end rather than
        // break; a client that takes nothing does not hold the stop up for long.
        std::unique_lock fl(frame_mutex_);
        streams_cv_.wait_for(fl, std::chrono::milliseconds(500), [&] { return streams_ == 0; });
    }
    http_->shut_down();
}

void LiveServer::log(const std::string& line) {
    if (options_.log) {
        options_.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void LiveServer::changed() {
    ++version_;
    render_cv_.notify_one();
}

void LiveServer::sample_readings() {
    Sample sample;
    sample.number = ++sample_count_;
    sample.time =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const Reading& r : session_->readings())
        if (r.charted) sample.values.push_back(r.value);
    samples_.push_back(std::move(sample));
    if (samples_.size() > samples_kept) samples_.pop_front();
}

void LiveServer::update(std::string_view cause) {
    session_->update(cause);
    if (session_->ticks() % update_rate == 0) sample_readings();
    changed();
}

void LiveServer::update_loop() {
    const auto period = std::chrono::microseconds(1'000'000 / update_rate);
    auto next = Clock::now();
    for (;;) {
        next += period;
        {
            std::unique_lock fl(frame_mutex_);
            if (stop_cv_.wait_until(fl, next, [&] { return stopping_; })) return;
        }
        // Under a slow emulator an update may take longer than its period: drop the backlog
        // rather than run a burst of updates.
        if (Clock::now() - next > std::chrono::seconds(1)) next = Clock::now();
        std::lock_guard pl(panel_mutex_);
        if (session_->paused()) continue;
        // A module's faults are its gauges' own and never reach here; anything else that goes
        // wrong in one update is logged, and the panel goes on with the next.
        try {
            update("");
        } catch (const std::exception& e) {
            log(std::string("error: update ") + std::to_string(session_->ticks()) + ": " +
                e.what());
        }
    }
}

void LiveServer::render_loop() {
    for (;;) {
        std::vector<std::shared_ptr<ScaleView>> due;
        {
            std::unique_lock fl(frame_mutex_);
            // Woken by changed() and by new streams; the timeout covers a wake-up that came
            // between a change and the wait.
            const auto stale = [&] {
                return std::any_of(views_.begin(), views_.end(), [&](const auto& v) {
                    return v->watchers > 0 && v->ended.empty() &&
                           v->rendered_version != version_.load();
                });
            };
            render_cv_.wait_for(fl, std::chrono::milliseconds(50),
                                [&] { return stopping_ || stale(); });
            if (stopping_) return;
            for (const auto& v : views_)
                if (v->watchers > 0 && v->ended.empty() && v->rendered_version != version_.load())
                    due.push_back(v);
        }
        if (due.empty()) continue;
        std::lock_guard pl(panel_mutex_);
        std::lock_guard fl(frame_mutex_);
        const std::uint64_t version = version_.load();
        // A stream follows its window by number: after a reload the window may be gone, which
        // ends its streams. A stream without a window shows the window shown.
        std::vector<int> numbers;
        if (std::any_of(due.begin(), due.end(), [](const auto& v) { return v->window; }))
            for (const WindowEntry& w : session_->panel().windows())
                numbers.push_back(w.number);
        for (const auto& v : due) {
            v->rendered_version = version;
            if (v->window &&
                std::find(numbers.begin(), numbers.end(), *v->window) == numbers.end()) {
                v->ended = "window " + window_key(*v->window) +
                           " is no longer on the panel: its stream has ended";
                continue;
            }
            std::vector<Rect> dirty;
            bool fresh = false;
            try {
                fresh = session_->panel().render(v->window.value_or(session_->shown_window()),
                                                 v->scale, v->frame, dirty);
            } catch (const std::exception& e) {
                log("error: drawing the panel at scale " + std::to_string(v->scale) + ": " +
                    e.what());
                continue;
            }
            // A new update is a new frame even when it looks the same: each frame names the
            // update it shows.
            if (!fresh && (v->seq == 0 || v->tick == session_->ticks())) continue;
            v->tick = session_->ticks();
            ++v->seq;
            ++frame_seq_;
            remember(v->history, v->seq, std::move(dirty));
        }
        frame_cv_.notify_all();
    }
}

std::shared_ptr<ScaleView> LiveServer::watch(double scale, std::optional<int> window,
                                             std::string& why) {
    for (const auto& v : views_)
        if (v->scale == scale && v->window == window && v->ended.empty()) {
            ++v->watchers;
            return v;
        }
    // A scale no stream shows any more is forgotten, its pictures with it.
    std::erase_if(views_, [](const auto& v) { return v->watchers == 0; });
    const bool known =
        std::any_of(views_.begin(), views_.end(), [&](const auto& v) { return v->scale == scale; });
    std::vector<double> scales;
    for (const auto& v : views_)
        if (std::find(scales.begin(), scales.end(), v->scale) == scales.end())
            scales.push_back(v->scale);
    if (!known && scales.size() >= scales_kept) {
        why = "the panel is already streamed at " + std::to_string(scales_kept) +
              " scales, the most at once";
        return nullptr;
    }
    auto v = std::make_shared<ScaleView>();
    v->scale = scale;
    v->window = window;
    v->watchers = 1;
    views_.push_back(v);
    return v;
}

} // namespace bench
