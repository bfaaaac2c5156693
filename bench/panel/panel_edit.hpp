// Editing a panel.cfg without losing a byte: the file is kept as the bytes it was read as, and an
// edit changes only the numbers of the gaugeNN line it moves or resizes, or adds or removes that
// line. Everything else stays as written: comments, blank lines, the case of keys, spacing, line
// ends, a byte order mark, Latin-1 text, and sections and keys the bench does not know.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// An edit that cannot be made (no such window or gauge line, a number out of range); what()
// says which.
struct EditError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A save refused because the file on disk is not the one it was checked to be (another program
// wrote it meanwhile); the file is left as that program wrote it.
struct SaveConflict : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file that cannot be read or written: what() names the file and says why (strerror), `code`
// is the errno, so that a caller can tell a full disk from a read-only one.
struct SaveError : std::runtime_error {
    SaveError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
    int code;
};

// An edit list longer than a person makes is refused before anything is applied, so that nothing
// slow runs for it: at most this many edits, and this many bytes.
inline constexpr std::size_t max_edits = 1000;
inline constexpr std::size_t max_edit_list = 64 * 1024;
// Why `edits` is refused for its length, or nothing.
std::optional<std::string> edit_list_too_long(std::string_view edits);

// A panel.cfg's version as the page and the server name it: the 64-bit FNV-1a hash of its bytes,
// as 16 lower-case hex digits (the same on every machine and in every run).
std::string text_version(std::string_view bytes);

struct GaugeBox {
    int x = 0, y = 0;
    std::optional<int> width, height; // absent: the line gives none (the gauge's own size)
};

// An edit to a gauge line that changed on disk since the version the edit was made on: applied,
// it would undo that change without a word, so nothing is saved.
struct EditConflict {
    int edit = 0;          // its place in the list, from 1
    std::string text;      // the edit as sent, "00:05=13,256"
    int window = 0;        // WW
    int gauge = 0;         // NN
    int base_line = 0;     // the gauge's line in the edit's version, from 1
    std::string base_text; // its text there (without its line end)
    int disk_line = 0;     // its line on disk now; 0 when the file no longer has it
    std::string disk_text;
    std::optional<GaugeBox> disk_box; // the numbers the disk's line gives, when it gives them
    std::optional<GaugeBox> edit_box; // the numbers the edit asks for; none for a removal
};

// The edits applied: the file's new bytes and what the designer should know of them (a removed
// gauge that leaves a gap in a window's gaugeNN numbers).
struct EditedText {
    std::string bytes;
    std::vector<std::string> warnings;
};

// The edits, made on the file as `base` held it, applied to the file as `disk` holds it now:
// every gauge line an edit moves, resizes or removes must read on disk as it read in `base`
// (or already be as the edit would make it), and each edit then changes that line on disk;
// changes made to other lines on disk stay. A gauge's line is found by its window and its
// number, wherever it now stands. When an edited line changed on disk the edits are not
// applied: every such edit is in `conflicts` and the bytes are empty. Throws EditError as
// PanelText::apply does, an edit of a gauge `base` does not have included.
struct MergedEdits {
    EditedText edited;
    std::vector<EditConflict> conflicts;
};
MergedEdits merge_edits(const std::string& base, const std::string& disk, std::string_view edits);

// A gaugeNN line of a window's section, as PanelText::gauge_lines lists it.
struct PanelGaugeLine {
    int window = 0;   // WW of its [WindowWW]
    int gauge = 0;    // NN of its key
    int line = 0;     // its line in the file, from 1
    std::string text; // the line as written, without its line end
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
    // Throws EditError naming the edit that cannot be made (a name with a control byte, a gauge
    // number past the reader's, a list too long); none of the list is made then. Returns the
    // warnings of EditedText.
    std::vector<std::string> apply(std::string_view edits);

    // The gaugeNN lines of each [WindowWW] section in file order: the lines an edit finds its
    // gauge among (the first section of a window's number, to the next section), so that a page
    // can show the line an edit changes as it reads.
    std::vector<PanelGaugeLine> gauge_lines() const;

  private:
    std::string bytes_;
};

// Writes `edited` over `file` when the file holds `expected` (else throws SaveConflict and
// leaves it). A symbolic link is followed: the file it points at is written and the link stays.
// The new bytes go into a temporary file beside that file, written in full and synced, then
// renamed over it, so that a reader sees the old file or the new one, never half of one. The
// file as it was is kept as FILE.bak beside it, the same way: a new file written in full and
// renamed into place, so that a .bak that is a link is replaced, not written through, and a
// failed write keeps the old .bak. Just before the rename the file is checked again, and once
// more just after it: a write another program made meanwhile refuses the save (SaveConflict)
// with that write kept in the file. Throws SaveError (with errno) when a file cannot be read or
// written; no temporary file is left behind.
void save_panel_text(const std::filesystem::path& file, std::string_view expected,
                     std::string_view edited);

// A panel.cfg's bytes: a regular file of at most kLargestPanelConfig bytes, checked on the handle
// it is read from. std::runtime_error "FILE: why" when it is not one or cannot be read.
std::string read_bytes(const std::filesystem::path& file);
// The same, failing with SaveError (naming the file, and the errno).
std::string read_file_bytes(const std::filesystem::path& file);

} // namespace bench
