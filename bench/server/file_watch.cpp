#include "bench/server/file_watch.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace bench {

namespace {

// What every watch asks for: the changes to a folder's entries, and the folder itself going
// (removed, or renamed away; the kernel then ends the watch with IN_IGNORED). One mask for every
// folder, as the kernel keeps one watch per folder whatever it is watched for.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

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
    files_.clear();
    for (const auto& file : files) {
        std::error_code ec;
        files_.push_back(std::filesystem::absolute(file, ec).lexically_normal());
    }
    // Called from `changed` after a reload too: a folder back since then loads the panel again.
    if (arm()) back_ = true;
    return true;
}

bool FileWatch::arm() {
    // The new watches first: a folder watched before keeps its watch (the kernel gives the same
    // descriptor), so no change in it between the old set and the new one is missed.
    std::map<int, std::set<std::string>> before = std::move(names_);
    std::map<int, std::set<std::string>> awaited_before = std::move(awaited_);
    names_.clear();
    awaited_.clear();
    const std::set<std::filesystem::path> missing_before = std::move(missing_);
    missing_.clear();
    bool back = false;
    for (const auto& file : files_) {
        const std::filesystem::path dir = file.parent_path();
        bool watched = false;
        // A folder made again while the watch on its parent was being set up is found by looking
        // once more; folders appear only so fast, so a few rounds settle it.
        for (int round = 0; round < 8; ++round) {
            const int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
            if (wd >= 0) {
                names_[wd].insert(file.filename().string());
                watched = true;
                break;
            }
            // The folder is gone: wait for the first missing folder on the way down to it from
            // the nearest one that is there.
            std::filesystem::path child = dir, parent = dir.parent_path();
            int parent_wd = -1;
            for (; !parent.empty() && parent != child;
                 child = parent, parent = parent.parent_path())
                if ((parent_wd = ::inotify_add_watch(fd_, parent.c_str(), kMask)) >= 0) break;
            if (parent_wd < 0) break; // not even the root: nothing to watch from
            awaited_[parent_wd].insert(child.filename().string());
            std::error_code ec;
            if (!std::filesystem::exists(child, ec)) break; // it comes back as an event
        }
        if (!watched) missing_.insert(dir);
        back = back || (watched && missing_before.contains(dir));
    }
    for (const auto& watches : {before, awaited_before})
        for (const auto& [wd, names] : watches)
            if (!names_.contains(wd) && !awaited_.contains(wd)) ::inotify_rm_watch(fd_, wd);
    return back;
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
        if (back_.exchange(false)) pending = true;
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
            bool rearm = false;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const bool ours = names_.contains(e->wd) || awaited_.contains(e->wd);
                if (ours && (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
                    // A watched folder went: watched from above until it is back.
                    rearm = pending = true;
                    continue;
                }
                if (e->len == 0) continue;
                if (const auto names = names_.find(e->wd);
                    names != names_.end() && names->second.contains(e->name))
                    pending = true;
                if (const auto awaited = awaited_.find(e->wd);
                    awaited != awaited_.end() && awaited->second.contains(e->name))
                    rearm = pending = true; // a folder on the way back: watched again
            }
            if (rearm) arm(); // pending already
        }
    }
}

} // namespace bench
