// Editing a panel.cfg without losing a byte: the file is kept as the bytes it was read as, and an
// edit changes only the numbers of the gaugeNN line it moves or resizes, or adds or removes that
// line. Everything else stays as written: comments, blank lines, the case of keys, spacing, line
// ends, a byte order mark, Latin-1 text, and sections and keys the bench does not know.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

// An edit that cannot be made (no such window or gauge line, a number out of range); what()
// says which.
struct EditError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A save refused because the file on disk is no longer the one the edits were made to; the file
// is left as it is.
struct SaveConflict : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct GaugeBox {
    int x = 0, y = 0;
    std::optional<int> width, height; // absent: the line gives none (the gauge's own size)
};

class PanelText {
  public:
    explicit PanelText(std::string bytes) : bytes_(std::move(bytes)) {}
    const std::string& bytes() const { return bytes_; }

    // Moves or resizes gauge NN of [WindowWW]: the numbers of its line change, nothing else (a
    // width or height the line lacks is added after its last number, with its separator; one
    // the box leaves out stays as the line has it).
    void place(int window, int gauge, const GaugeBox& box);
    // Adds "gaugeNN=NAME, x, y[, w[, h]]" after the window's last gauge line, NN the next free
    // number (one above the highest), written in the case and line ends the file uses. Returns NN.
    int add(int window, std::string_view name, const GaugeBox& box);
    // Removes gauge NN's line of [WindowWW].
    void remove(int window, int gauge);

    // A list of edits as the page sends them, applied in order, separated by ';':
    //   WW:NN=x,y[,w[,h]]    place gauge NN of window WW
    //   WW:NN=-              remove it
    //   WW:+=NAME,x,y[,w[,h]] add a gauge (NAME as in a gauge line: Module!Gauge)
    // Throws EditError naming the edit that cannot be made; none of the list is made then.
    void apply(std::string_view edits);

  private:
    void apply_each(std::string_view edits);
    std::string bytes_;
};

// Writes `edited` over `file` when the file still holds `loaded` (else throws SaveConflict and
// leaves it): into a temporary file beside it, then renamed over it, so that a reader sees the
// old file or the new one, never half of one. The file as it was is kept as FILE.bak. Throws
// std::runtime_error naming the file when it cannot be written.
void save_panel_text(const std::filesystem::path& file, std::string_view loaded,
                     std::string_view edited);

// A panel.cfg's bytes: a regular file of at most kLargestPanelConfig bytes, checked on the handle
// it is read from. std::runtime_error "FILE: why" when it is not one or cannot be read.
std::string read_bytes(const std::filesystem::path& file);

} // namespace bench
