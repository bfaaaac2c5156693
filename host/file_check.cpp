#include "host/file_check.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h> // the Windows-side test program builds this file too
#else
#include <unistd.h>
#endif

namespace host {

namespace {

// What a file that is not a regular one is, for "not a regular file (...)".
const char* kind_of(unsigned mode) {
    if (S_ISDIR(mode)) return "a folder";
#ifdef _WIN32
    if (S_ISCHR(mode)) return "a device";
    if ((mode & _S_IFMT) == _S_IFIFO) return "a FIFO";
#else
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
#endif
    return "not a file";
}

#ifdef _WIN32
using FileStat = struct _stat64;
int stat_name(const std::filesystem::path& file, FileStat& st) {
    return ::_wstat64(file.c_str(), &st);
}
int open_name(const std::filesystem::path& file) {
    return ::_wopen(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int stat_handle(int fd, FileStat& st) {
    return ::_fstat64(fd, &st);
}
long long read_handle(int fd, void* out, std::size_t n, std::uintmax_t offset) {
    if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    return ::_read(fd, out, static_cast<unsigned>(n < (1u << 30) ? n : (1u << 30)));
}
void close_handle(int fd) {
    ::_close(fd);
}
#else
using FileStat = struct stat64;
int stat_name(const std::filesystem::path& file, FileStat& st) {
    return ::stat64(file.c_str(), &st);
}
// Without waiting for a writer: a FIFO's open would otherwise block.
int open_name(const std::filesystem::path& file) {
    return ::open64(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}
int stat_handle(int fd, FileStat& st) {
    return ::fstat64(fd, &st);
}
long long read_handle(int fd, void* out, std::size_t n, std::uintmax_t offset) {
    return ::pread64(fd, out, n, static_cast<off64_t>(offset));
}
void close_handle(int fd) {
    ::close(fd);
}
#endif

std::string too_large(std::uintmax_t size, std::uintmax_t most) {
    return std::to_string(size) + " bytes, more than the " + std::to_string(most) + " it may have";
}

} // namespace

CheckedFile::~CheckedFile() {
    close();
}

void CheckedFile::close() {
    if (fd_ >= 0) close_handle(fd_);
    fd_ = -1;
    size_ = 0;
}

std::string CheckedFile::open(const std::filesystem::path& file, std::uintmax_t most) {
    close();
    // A file whose name already shows it is no regular file is not opened at all (opening a
    // device can have effects of its own); what the open handle shows below is what decides.
    FileStat named{};
    if (stat_name(file, named) == 0 && !S_ISREG(named.st_mode))
        return std::string("not a regular file (") + kind_of(named.st_mode) + ")";
    const int fd = open_name(file);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return "no such file";
        if (error == ENXIO) return "not a regular file (a socket)";
        return std::string("cannot open: ") + std::strerror(error);
    }
    FileStat st{};
    if (stat_handle(fd, st) != 0) {
        const std::string why = std::string("cannot read: ") + std::strerror(errno);
        close_handle(fd);
        return why;
    }
    if (!S_ISREG(st.st_mode)) {
        close_handle(fd);
        return std::string("not a regular file (") + kind_of(st.st_mode) + ")";
    }
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > most) {
        close_handle(fd);
        return too_large(size, most);
    }
    fd_ = fd;
    size_ = size;
    most_ = most;
    return {};
}

std::string CheckedFile::read_at(std::uintmax_t offset, void* out, std::size_t n,
                                 std::size_t& got) const {
    got = 0;
    if (fd_ < 0) return "cannot read: not open";
    auto* to = static_cast<char*>(out);
    while (got < n) {
        const long long r = read_handle(fd_, to + got, n - got, offset + got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::string("cannot read: ") + std::strerror(errno);
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return {};
}

namespace {

// Reads `f` from its start straight into `bytes`: the size it had when opened at once, then
// whatever it grew by since, up to `most`.
template <class Bytes>
std::string read_into(const CheckedFile& f, std::uintmax_t size, std::uintmax_t most,
                      Bytes& bytes) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (std::string fault = f.read_at(0, bytes.data(), bytes.size(), got); !fault.empty())
        return fault;
    bytes.resize(got);
    if (got < size) return {}; // it shrank since
    constexpr std::size_t kChunk = 1 << 16;
    for (;;) {
        const std::size_t at = bytes.size();
        // A file that grew since it was opened is read to its end, but no further than its limit.
        bytes.resize(at + kChunk);
        if (std::string fault = f.read_at(at, bytes.data() + at, kChunk, got); !fault.empty())
            return fault;
        bytes.resize(at + got);
        if (got == 0) return {};
        if (bytes.size() > most)
            return "more than the " + std::to_string(most) + " bytes it may have";
    }
}

} // namespace

std::string CheckedFile::read_all(std::string& bytes) const {
    return read_into(*this, size_, most_, bytes);
}

std::string CheckedFile::read_all(std::vector<std::uint8_t>& bytes) const {
    return read_into(*this, size_, most_, bytes);
}

std::string read_checked_file(const std::filesystem::path& file, std::string& bytes,
                              std::uintmax_t most) {
    CheckedFile f;
    if (std::string fault = f.open(file, most); !fault.empty()) return fault;
    return f.read_all(bytes);
}

} // namespace host
