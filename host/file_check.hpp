// Reading a file named from outside (a command line, a panel.cfg, a script): the file is opened
// once, judged on the open handle and read from that same handle. It must be a regular file, not
// a folder, a FIFO or a device, whose reading could block for ever or never end, and not larger
// than what it is read for may be. Judging the name first and opening it after would leave a
// moment in which another file (a FIFO, a link to /dev/zero) takes its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace host {

inline constexpr std::uintmax_t kAnySize = std::numeric_limits<std::uintmax_t>::max();

// A regular file open for reading. The faults are phrases for "FILE: ...": "no such file", "not a
// regular file (a FIFO)", "not a regular file (a folder)", "not a regular file (a device)",
// "20000000 bytes, more than the 16777216 it may have", "cannot read: REASON".
class CheckedFile {
  public:
    CheckedFile() = default;
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // Opens `file` (symbolic links followed) without waiting for a writer (a FIFO's open would
    // otherwise block), and keeps it open when its handle shows a regular file of at most `most`
    // bytes. "" then, else the fault, the file closed.
    std::string open(const std::filesystem::path& file, std::uintmax_t most = kAnySize);

    // The size the handle showed when the file was opened.
    std::uintmax_t size() const { return size_; }

    // Up to `n` bytes from `offset` into `out`, fewer at the end of the file: `got` says how
    // many. "" or the fault.
    std::string read_at(std::uintmax_t offset, void* out, std::size_t n, std::size_t& got) const;

    // Every byte from the start, at most the `most` the file was opened with (a file that grew
    // past it since is refused). "" or the fault.
    std::string read_all(std::string& bytes) const;
    std::string read_all(std::vector<std::uint8_t>& bytes) const;

  private:
    void close();
    int fd_ = -1;
    std::uintmax_t size_ = 0;
    std::uintmax_t most_ = kAnySize;
};

// The bytes of `file`, a regular file of at most `most` bytes (see CheckedFile), into `bytes`.
// "" or the fault.
std::string read_checked_file(const std::filesystem::path& file, std::string& bytes,
                              std::uintmax_t most = kAnySize);

} // namespace host
