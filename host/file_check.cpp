#include "host/file_check.hpp"

namespace host {

std::string regular_file_fault(const std::filesystem::path& file, std::uintmax_t most) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) return "no such file";
    if (!fs::is_regular_file(status)) {
        const char* kind = fs::is_directory(status)                                     ? "a folder"
                           : fs::is_fifo(status)                                        ? "a FIFO"
                           : fs::is_character_file(status) || fs::is_block_file(status) ? "a device"
                           : fs::is_socket(status)                                      ? "a socket"
                                                   : "not a file";
        return std::string("not a regular file (") + kind + ")";
    }
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return "cannot read the file";
    if (size > most)
        return std::to_string(size) + " bytes, more than the " + std::to_string(most) +
               " it may have";
    return {};
}

} // namespace host
