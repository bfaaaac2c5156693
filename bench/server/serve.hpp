// `gaugebench serve`: the live panel as a local web page. The server runs the panel at 18
// updates per second, renders it when a page is watching and its picture changed, and answers
// the page's requests: the frame stream, snapshots, layout, mouse actions, key event log, readings,
// tokens, pause, step, reset and failures.
#pragma once

#include "bench/server/event_runs.hpp"
#include "bench/server/http_server.hpp"
#include "bench/server/stream.hpp"
#include "bench/session/live_panel.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

struct ServeOptions {
    // One line per request (time, method, path, status, bytes, duration). Server errors are
    // logged either way.
    bool log_requests = false;
    // Where log lines go, without their newline; empty: standard error.
    std::function<void(const std::string&)> log;
    HttpLimits limits;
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

    // Updates per second of the live loop.
    static constexpr int update_rate = 18;
    // Key event runs kept (a run of one event repeated counts once).
    static constexpr std::size_t event_runs_kept = 1000;
    // Samples of the charted readings kept, one per second of updates: ten minutes.
    static constexpr std::size_t samples_kept = 600;
    // Longest request body accepted; larger ones get 413. The API takes its input in the query.
    static constexpr std::size_t max_body = 1024;
    // Longest recorded script; a recording that reaches it ends, keeping what it has.
    static constexpr std::size_t max_recording = 4 << 20;
    // Scales drawn at once for frame streams; a stream asking for another one gets 503.
    static constexpr std::size_t scales_kept = 4;

  private:
    void routes();
    void log(const std::string& line);
    void update_loop();
    void render_loop();
    void changed(); // the picture may have changed: bump the version, wake the renderer
    // Takes the key events the panel sent since the last call into the runs, marked with the
    // page's request that caused them (empty: the panel's own update). Under panel_mutex_.
    void collect_events(std::string_view cause);
    // Adds a sample of the charted readings. Under panel_mutex_.
    void sample_readings();
    // Loads the panel afresh (Reset, a window switch, a new recording): its layout again, the
    // update count from 0; a recording notes the load.
    void reloaded();

    // The recording of the page's actions as a scenario script; every member and routine below
    // is used under panel_mutex_, in the order the actions reach the panel, so that a replay
    // makes the same calls between the same updates.
    struct Recording {
        bool on = false;
        bool made = false;       // a recording was started since the server started
        std::string script;      // the lines so far
        std::size_t lines = 0;   // commands in the script
        std::uint64_t ticks = 0; // ticks_ when the last command was written
        std::uint64_t owed = 0;  // updates the panel made by itself on loading, not yet written
    };
    Recording recording_;
    // Why the panel cannot be recorded, or empty.
    std::string unrecordable() const;
    // Writes the updates made since the last command, then `line`. A recording that would grow
    // beyond its bound, or a gauge name a scenario line cannot hold, ends it.
    void record(const std::string& line);
    void record_updates();
    void record_load();
    void end_recording(const std::string& why);
    // The script as it stands, the updates since the last command included.
    std::string recorded_script() const;
    // A stream's view of the panel at a scale (made when none is kept), or null with the reason
    // when no more scales are kept at once. Called with frame_mutex_ held.
    std::shared_ptr<ScaleView> watch(double scale, std::string& why);

    std::unique_ptr<LivePanel> panel_;
    ServeOptions options_;
    std::unique_ptr<HttpServer> http_;

    // Guards the panel and everything that describes its state.
    std::mutex panel_mutex_;
    std::vector<GaugeView> layout_;
    bool paused_ = false;
    std::uint64_t ticks_ = 0;
    std::atomic<std::uint64_t> version_{1}; // changes whenever the picture may have changed
    EventRuns runs_{event_runs_kept};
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
};

} // namespace bench
