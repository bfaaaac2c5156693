// Watching a panel's files for `serve`: the kernel's inotify tells when one of them is written,
// replaced (an editor's save renames a new file over the old one), created or removed; the
// folders holding them are watched, so a file saved by rename is still seen. A folder that goes
// (removed, or renamed away) is waited for from its nearest folder that is still there, and
// watched again, the panel loaded again, once it is back. No polling: the thread sleeps in poll()
// until the kernel or stop() wakes it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class FileWatch {
  public:
    // `changed` runs on the watch's thread once the files have been quiet for `settle` after a
    // change (an editor's save is several events; a build writes a module in pieces).
    explicit FileWatch(std::function<void()> changed,
                       std::chrono::milliseconds settle = std::chrono::milliseconds(100));
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // The files watched from now on (replacing those before). False when inotify is not
    // available; `why` then says so.
    bool watch(const std::vector<std::filesystem::path>& files, std::string& why);
    void stop();

  private:
    void run();
    // Watches the folders of files_, or for one that is not there the nearest folder above it
    // that is, waiting for the next folder down to appear. Called with mutex_ held. True when a
    // folder missing before is there again (its files may have come with it unseen).
    bool arm();
    std::function<void()> changed_;
    std::chrono::milliseconds settle_;
    int fd_ = -1;            // the inotify instance
    int wake_[2] = {-1, -1}; // a pipe that wakes the thread to stop
    std::mutex mutex_;
    std::vector<std::filesystem::path> files_;     // the files watched, absolute
    std::map<int, std::set<std::string>> names_;   // by watch descriptor: the file names in it
    std::map<int, std::set<std::string>> awaited_; // by watch descriptor: folders to come back
    std::set<std::filesystem::path> missing_;      // folders of files_ not there at the last arm()
    std::atomic<bool> back_{false}; // a folder found back by watch(), not by an event
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

} // namespace bench
