#include "bench/server/file_watch.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace bench {

FileWatch::FileWatch(std::function<void()> changed, std::chrono::milliseconds settle)
    : changed_(std::move(changed)), settle_(settle) {}

FileWatch::~FileWatch() {
    stop();
}

bool FileWatch::watch(const std::vector<std::filesystem::path>& files, std::string& why) {
    std::lock_guard l(mutex_);
    if (fd_ < 0) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            why = std::string("cannot watch files: ") + std::strerror(errno);
            return false;
        }
        thread_ = std::thread([this] { run(); });
    }
    // The new watches first: a folder watched before keeps its watch (the kernel gives the same
    // descriptor), so no change in it between the old set and the new one is missed.
    std::map<int, std::set<std::string>> before = std::move(names_);
    names_.clear();
    for (const auto& file : files) {
        std::error_code ec;
        const std::filesystem::path abs = std::filesystem::absolute(file, ec);
        const std::filesystem::path dir = abs.parent_path();
        const int wd = ::inotify_add_watch(fd_, dir.c_str(),
                                           IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                               IN_MOVED_FROM | IN_ATTRIB);
        if (wd < 0) continue; // a folder that is gone: nothing there to see change
        names_[wd].insert(abs.filename().string());
    }
    for (const auto& [wd, names] : before)
        if (!names_.contains(wd)) ::inotify_rm_watch(fd_, wd);
    return true;
}

void FileWatch::stop() {
    if (stopping_.exchange(true)) return;
    if (wake_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const auto n = ::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {fd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
    fd_ = wake_[0] = wake_[1] = -1;
}

void FileWatch::run() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool pending = false; // a change seen, waiting for the files to be quiet
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, pending ? static_cast<int>(settle_.count()) : -1);
        if (stopping_) return;
        if (ready < 0 && errno != EINTR) return;
        if (ready == 0) { // quiet since the last change
            pending = false;
            changed_();
            continue;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard l(mutex_);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const auto names = names_.find(e->wd);
                if (names != names_.end() && e->len > 0 && names->second.contains(e->name))
                    pending = true;
            }
        }
    }
}

} // namespace bench
