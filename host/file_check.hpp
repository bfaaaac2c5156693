// What a file named from outside (a command line, a panel.cfg, a script) must be before the
// bench opens it: a regular file, not a folder, a FIFO or a device, whose open() could block for
// ever or whose reading would never end, and not larger than what it is read for may be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace host {

// "" when `file` (symbolic links followed) is a regular file of at most `most` bytes; else why
// not, as a phrase for "FILE: ...": "no such file", "not a regular file (a FIFO)", "not a
// regular file (a folder)", "not a regular file (a device)", "20000000 bytes, more than the
// 16777216 it may have".
std::string regular_file_fault(const std::filesystem::path& file,
                               std::uintmax_t most = std::numeric_limits<std::uintmax_t>::max());

} // namespace host
