// `gaugebench serve`: the live panel as a local web page. The server runs the panel at 18
// updates per second, renders it when a page is watching and its picture changed, and answers
// the page's requests: the frame stream, snapshots, layout, mouse actions, key event log, readings,
// tokens, pause, step, reset and failures.
#pragma once

#include "bench/server/file_watch.hpp"
#include "bench/server/http_server.hpp"
#include "bench/server/memory_budget.hpp"
#include "bench/server/stream.hpp"
#include "bench/session/event_runs.hpp"
#include "bench/session/live_panel.hpp"
#include "bench/session/session.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace bench {

struct ServeOptions {
    // One line per request (time, method, path, status, bytes, duration). Server errors are
    // logged either way.
    bool log_requests = false;
    // Where log lines go, without their newline; empty: standard error.
    std::function<void(const std::string&)> log;
    HttpLimits limits;
    // POST /api/save may write the edited panel.cfg (serve --edit); without it the page can
    // only download the edited file.
    bool allow_save = false;
    // Watch the panel's files (inotify) and load the panel again when one changes.
    bool watch_files = false;
    // A frame stream with no new picture sends an idle message this often.
    std::chrono::milliseconds stream_idle_after = stream_idle;
    // A frame stream ends by itself after this many messages; 0: only when its reader goes or
    // the server stops. For a harness that answers a stream on its own thread (the fuzzer's).
    std::size_t stream_messages = 0;
    // What the pictures and answers of requests in flight may take together (MemoryBudget).
    std::size_t memory = std::size_t{512} << 20;
};

class LiveServer {
  public:
    explicit LiveServer(std::unique_ptr<LivePanel> panel, ServeOptions options = {});
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // Binds the listening socket; port 0 takes any free port. Returns the port bound, or -1
    // when the address cannot be bound.
    int bind(const std::string& address, int port);
    // Runs the update loop and serves requests until stop(); returns when both have ended.
    void run();
    // Ends run() from another thread.
    void stop();

    // Connections open now.
    int connections() const { return http_->open_connections(); }
    // Frame streams open now.
    int streams() {
        std::lock_guard lock(frame_mutex_);
        return streams_;
    }
    // Answers the requests of a connection accepted elsewhere (a fuzzer's), on the calling
    // thread, as a connection to the bound port is answered; closes the socket at the end.
    void serve_connection(int fd) { http_->serve_connection(fd); }
    // Answers the requests in `bytes` without a socket, as a connection that sent them would be
    // answered; returns what was written back. Nothing need run() for it: a frame stream sends
    // idle messages (no renderer draws for it) and ends after options.stream_messages, which
    // must then be set: with 0 it would never end.
    std::string answer(std::string_view bytes) { return http_->answer(bytes); }

    // Updates per second of the live loop.
    static constexpr int update_rate = Session::update_rate;
    // Key event runs kept (a run of one event repeated counts once).
    static constexpr std::size_t event_runs_kept = Session::event_runs_kept;
    // Samples of the charted readings kept, one per second of updates: ten minutes.
    static constexpr std::size_t samples_kept = 600;
    // Longest request body accepted; larger ones get 413. The API takes its input in the query.
    static constexpr std::size_t max_body = 1024;
    // Longest recorded script; a recording that reaches it ends, keeping what it has.
    static constexpr std::size_t max_recording = Session::max_recording;
    // Scales drawn at once for frame streams; a stream asking for another one gets 503. Each
    // scale is drawn for every window a stream shows at it.
    static constexpr std::size_t scales_kept = 4;

  private:
    using Request = httplib::Request;
    using Response = httplib::Response;
    // One row of the API: the method, the path, the parameters it takes and its handler.
    struct ApiRoute {
        bool post = false; // POST; otherwise GET (and HEAD)
        const char* path;
        std::vector<std::string> params;
        void (LiveServer::*handler)(const Request&, Response&);
    };
    static const std::vector<ApiRoute>& api();
    void routes();
    void log(const std::string& line);
    void update_loop();
    void render_loop();
    void changed(); // the picture may have changed: bump the version, wake the renderer
    // Adds a sample of the charted readings. Under panel_mutex_.
    void sample_readings();
    // One update of the live panel, with its sample of the readings. Under panel_mutex_.
    void update(std::string_view cause);
    // A stream's view of the panel at a scale (made when none is kept), or null with the reason
    // when no more scales are kept at once. Called with frame_mutex_ held.
    // `window` names a window by its number (NN of [WindowNN]); none: the window shown.
    std::shared_ptr<ScaleView> watch(double scale, std::optional<int> window, std::string& why);
    // A scale parameter: a number from min_scale to max_scale, rounded to hundredths, at which
    // the panel fits the largest picture the bench draws. Refuses the request otherwise.
    // `width` and `height`, when given, receive the panel's size the scale was checked against.
    // `window`, when given, is the window (by number) whose size the scale is checked against;
    // refused with 404 when the panel no longer has it.
    std::optional<double> scale_param(const Request& req, Response& res, int* width = nullptr,
                                      int* height = nullptr,
                                      std::optional<int> window = std::nullopt);

    // The API's handlers (api.cpp), one per row of api().
    void get_panel(const Request&, Response&);
    void get_layout(const Request&, Response&);
    void get_help(const Request&, Response&);
    void get_stream(const Request&, Response&);
    void get_snapshot(const Request&, Response&);
    void get_state(const Request&, Response&);
    void get_events(const Request&, Response&);
    void get_history(const Request&, Response&);
    void get_readings(const Request&, Response&);
    void get_tokens(const Request&, Response&);
    void post_mouse(const Request&, Response&);
    void post_token(const Request&, Response&);
    void post_pause(const Request&, Response&);
    void post_step(const Request&, Response&);
    void post_reset(const Request&, Response&);
    void post_record(const Request&, Response&);
    void get_recording(const Request&, Response&);
    void get_windows(const Request&, Response&);
    void post_window(const Request&, Response&);
    void post_failure(const Request&, Response&);
    void get_modules(const Request&, Response&);
    void get_edited(const Request&, Response&);
    void post_save(const Request&, Response&);

    ServeOptions options_;
    // What requests in flight hold: each stream three pictures of its scale (the view's picture,
    // the message being written and the library's chunk of it), each snapshot the pictures it
    // draws and its PNG, each layout its answer. Before http_: answers still being sent give
    // theirs back as the server goes.
    MemoryBudget budget_;
    std::unique_ptr<HttpServer> http_;

    // Guards the session (the panel and everything that describes its state) and the readings'
    // history.
    std::mutex panel_mutex_;
    std::unique_ptr<Session> session_;
    std::atomic<std::uint64_t> version_{1}; // changes whenever the picture may have changed
    // The charted readings' history: names and units of the series, and the samples.
    struct Sample {
        std::uint64_t number = 0; // counts from 1
        double time = 0;          // seconds since 1970
        std::vector<double> values;
    };
    std::vector<std::pair<std::string, std::string>> series_;
    std::deque<Sample> samples_;
    std::uint64_t sample_count_ = 0;

    // Frames: the renderer publishes into the views, streams wait for them. Taken after
    // panel_mutex_ when both are held.
    std::mutex frame_mutex_;
    std::condition_variable frame_cv_;   // a new frame is out
    std::condition_variable render_cv_;  // the renderer has work, or we stop
    std::condition_variable stop_cv_;    // wakes the update loop to stop
    std::condition_variable streams_cv_; // a stream ended
    std::vector<std::shared_ptr<ScaleView>> views_;
    int streams_ = 0;             // frame streams open
    std::uint64_t frame_seq_ = 0; // pictures published, at every scale
    bool stopping_ = false;
    bool loopback_only_ = true; // bound to a loopback address

    std::thread updater_, renderer_;
    // Watches the panel's files (options_.watch_files): a change loads the panel again.
    std::unique_ptr<FileWatch> watch_;
    void files_changed();
};

} // namespace bench
