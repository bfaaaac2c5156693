// Reading a panel.cfg's bytes and writing edited bytes over it atomically, keeping a backup and
// refusing a file another program changed meanwhile.
#include "bench/panel/panel_edit.hpp"

#include "bench/panel/panel_config.hpp"
#include "host/file_check.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bench {

std::string read_bytes(const std::filesystem::path& file) {
    // Checked on the handle it is read from: a FIFO put in the file's place does not block, nor
    // a link to a device read for ever.
    std::string bytes;
    if (std::string fault = host::read_checked_file(file, bytes, kLargestPanelConfig);
        !fault.empty())
        throw std::runtime_error(file.string() + ": " + fault);
    return bytes;
}

namespace {

[[noreturn]] void fail(int code, const std::string& what) {
    throw SaveError(code, what + ": " + std::strerror(code));
}

// All of an open file's bytes, read from its start.
std::optional<std::string> read_all(int fd) {
    std::string out;
    char buf[16384];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

// A file that exists only until it is renamed into place: removed when it is not.
struct TempFile {
    std::filesystem::path path;
    bool kept = false;
    ~TempFile() {
        if (!kept && !path.empty()) ::unlink(path.c_str());
    }
};

// Writes `bytes` into a new file `temp` (never an existing file or a link), in full and synced.
void write_new(TempFile& temp, mode_t mode, std::string_view bytes, const std::string& what) {
    const int fd =
        ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) fail(errno, what + ": cannot create " + temp.path.string());
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : ENOSPC;
            ::close(fd);
            fail(code, what + ": cannot write " + temp.path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        fail(code, what + ": cannot write " + temp.path.string());
    }
    if (::close(fd) != 0) fail(errno, what + ": cannot write " + temp.path.string());
}

bool same_times(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the open file still is what was read: the same size and time of its last write, and
// the same bytes.
bool unchanged(int fd, const struct stat& was, std::string_view bytes) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_size != was.st_size ||
        !same_times(now.st_mtim, was.st_mtim))
        return false;
    const auto again = read_all(fd);
    return again && *again == bytes;
}

std::atomic<unsigned> saves{0}; // numbers the temporary files of saves running side by side

// Appends `tail` to `file` when it still is the file of inode `ino`, and syncs it.
bool append_to(const std::filesystem::path& file, ino_t ino, std::string_view tail) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat at {};
    bool ok = ino != 0 && ::fstat(fd, &at) == 0 && at.st_ino == ino;
    while (ok && !tail.empty()) {
        const ssize_t n = ::write(fd, tail.data(), tail.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) tail.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Makes the renames in a folder lasting.
void sync_folder(const std::filesystem::path& dir) {
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

// Waits, at most `limit`, until no program holds the file open for writing, which the kernel
// tells by granting a read lease only then: a writer that opened the file before it was
// replaced has then written all it will, and the file can be judged. False when that cannot be
// told (a file system or a user that takes no leases) or the time ran out.
bool writers_done(int fd, std::chrono::milliseconds limit) {
    // Should a writer open the file in the moment the lease is held, the kernel signals the
    // holder: SIGURG, which no part of the program handles and whose default is to ignore it.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            return true;
        }
        if (errno != EAGAIN || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

std::string read_file_bytes(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, file.string() + ": cannot read the file");
    const auto bytes = read_all(fd);
    const int code = errno;
    ::close(fd);
    if (!bytes) fail(code, file.string() + ": cannot read the file");
    return *bytes;
}

void save_panel_text(const std::filesystem::path& file, std::string_view expected,
                     std::string_view edited) {
    namespace fs = std::filesystem;
    const std::string name = file.string();
    // A link is followed to the file it points at: that file is written, the link stays.
    std::error_code ec;
    const fs::path target = fs::canonical(file, ec);
    if (ec) fail(ec.value(), name + ": cannot find the file to save");
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, name + ": cannot read the file");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat was {};
    if (::fstat(fd, &was) != 0) fail(errno, name + ": cannot read the file");
    const auto held = read_all(fd);
    if (!held) fail(errno, name + ": cannot read the file");
    const std::string changed = name + " was changed on disk by another program while it was "
                                       "being saved: not saved, the file holds that change";
    if (*held != expected)
        throw SaveConflict(name +
                           " changed on disk since it was loaded: not saved, the file is left "
                           "as it is");

    // A file its owner made read-only is not replaced behind its back (the rename would).
    if (::access(target.c_str(), W_OK) != 0) fail(errno, name + ": cannot write the file");
    const fs::path dir = target.parent_path();
    const std::string stem = target.filename().string();
    const std::string tag =
        std::to_string(::getpid()) + "-" + std::to_string(saves.fetch_add(1) + 1);
    TempFile fresh{dir / ("." + stem + ".saving-" + tag)};
    TempFile backup{dir / ("." + stem + ".bak.saving-" + tag)};
    TempFile keep{dir / ("." + stem + ".was-" + tag)};
    const mode_t mode = was.st_mode & 07777;
    write_new(fresh, mode, edited, name);
    struct stat written {};
    const ino_t fresh_ino = ::stat(fresh.path.c_str(), &written) == 0 ? written.st_ino : 0;
    write_new(backup, mode, expected,
              name + ": cannot keep the file as it was in " + stem + ".bak");

    // Checked again now that the new bytes are on disk, the last moment before they replace
    // the file: a write by another program since it was read refuses the save.
    struct stat at {};
    if (::stat(target.c_str(), &at) != 0 || at.st_ino != was.st_ino || at.st_dev != was.st_dev ||
        !unchanged(fd, was, expected))
        throw SaveConflict(changed);
    // A second name for the file as it was, so that it can be put back should a write reach it
    // between the check and the rename (a file system without hard links saves without it).
    const bool linked = ::link(target.c_str(), keep.path.c_str()) == 0;
    if (!linked) keep.path.clear();
    if (::rename(backup.path.c_str(), (dir / (stem + ".bak")).c_str()) != 0)
        fail(errno, name + ": cannot keep the file as it was in " + stem + ".bak");
    backup.kept = true;
    if (::rename(fresh.path.c_str(), target.c_str()) != 0)
        fail(errno, name + ": cannot replace it");
    fresh.kept = true;
    // A writer that opened the file before the rename writes into the file as it was. Once no
    // writer holds that file open (or after a while), what it holds is judged: lines appended to
    // it are appended to the saved file as well, so that no appended line is lost; any other
    // change takes the save back, the file as that writer left it put back in place.
    writers_done(fd, std::chrono::seconds(2));
    if (!unchanged(fd, was, expected)) {
        const auto now = read_all(fd);
        if (now && now->size() > expected.size() && now->starts_with(expected) &&
            append_to(target, fresh_ino, std::string_view(*now).substr(expected.size())))
            return sync_folder(dir);
        if (linked && ::rename(keep.path.c_str(), target.c_str()) == 0) {
            keep.kept = true;
            throw SaveConflict(changed);
        }
        throw SaveConflict(name + " was written by another program while it was being replaced: "
                                  "the saved file stands, that write went to the file as it was");
    }
    sync_folder(dir);
}

} // namespace bench
