// The session's side of editing the layout: the panel.cfg the panel was loaded from, with the
// page's edits applied to its bytes, offered as a download or saved over the file.
#include "bench/panel/panel.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/panel/panel_edit.hpp"
#include "bench/panel/text.hpp"
#include "bench/session/session.hpp"

#include <algorithm>
#include <set>

namespace bench {

namespace {

// The panel reader's faults of a panel.cfg's bytes, by their message (lines move with edits).
std::set<std::string> faults_of(std::string_view bytes, const std::string& source) {
    std::set<std::string> out;
    for (const ConfigError& e : parse_panel_config(bytes, source).errors)
        out.insert(e.message);
    return out;
}

} // namespace

std::string Session::remember(std::string bytes) {
    std::string version = text_version(bytes);
    const auto it = std::find_if(versions_.begin(), versions_.end(),
                                 [&](const auto& v) { return v.first == version; });
    if (it != versions_.end()) {
        // Used again: the newest now, the last to be let go.
        std::rotate(it, it + 1, versions_.end());
        return version;
    }
    versions_.emplace_back(version, std::move(bytes));
    if (versions_.size() > versions_kept) versions_.erase(versions_.begin());
    return version;
}

const std::string& Session::kept_version(const std::string& version,
                                         const std::string& file) const {
    for (const auto& [v, bytes] : versions_)
        if (v == version) return bytes;
    throw Refused(Refused::Kind::conflict, "the edits were made on version " + version + " of " +
                                               file +
                                               ", which the server no longer has: reload the page");
}

std::string Session::config_version() {
    return remember(saved_at_load_ == loads_ ? saved_bytes_ : panel_->config_bytes());
}

EditedText Session::edited_config(std::string_view edits, const std::string* base) {
    const PanelSource src = panel_->source();
    const std::string* bytes = nullptr;
    std::string loaded;
    if (base) {
        bytes = &kept_version(*base, src.file);
    } else {
        loaded = panel_->config_bytes();
        bytes = &loaded;
    }
    if (src.file.empty() || (bytes->empty() && !edits.empty()))
        throw Refused(Refused::Kind::conflict, "this panel has no panel.cfg to edit");
    PanelText text(*bytes);
    try {
        auto warnings = text.apply(edits);
        return {text.bytes(), std::move(warnings)};
    } catch (const EditError& e) {
        throw Refused(Refused::Kind::invalid, e.what());
    }
}

void Session::reload_files() {
    const std::map<std::uint32_t, double> pinned = pinned_;
    try {
        reload_note_ = panel_->reload(Reload::in_place);
    } catch (const PanelError& e) {
        // The new panel did not load: the one before runs on untouched.
        reload_error_ = e.what();
        throw Refused(Refused::Kind::conflict, e.what());
    }
    relaid();
    // The tokens held by hand stay held: written again over the gauges placed anew.
    for (const auto& [id, value] : pinned)
        if (!panel_->hold_token(id, value)) pinned_.erase(id);
    reload_error_.clear();
}

void Session::relaid() {
    ++loads_;
    laid_out();
    collect_events("reload");
    // A script cannot say "the files changed here": it would replay a panel that never was.
    end_recording("the panel's files changed and it was loaded again, which a scenario cannot say");
}

Session::Saved Session::save_config(std::string_view edits, const std::string& base) {
    const std::string file = panel_->source().file;
    if (file.empty() || panel_->config_bytes().empty())
        throw Refused(Refused::Kind::conflict, "this panel has no panel.cfg to edit");
    const std::string base_bytes = kept_version(base, file);
    const std::string disk = read_file_bytes(file);
    MergedEdits merged;
    try {
        merged = merge_edits(base_bytes, disk, edits);
    } catch (const EditError& e) {
        throw Refused(Refused::Kind::invalid, e.what());
    }
    if (!merged.conflicts.empty()) {
        const EditConflict& c = merged.conflicts.front();
        std::string why = file + " was changed on disk since the edits were made: gauge" +
                          window_key(c.gauge) + " of [Window" + window_key(c.window) + "], line " +
                          std::to_string(c.base_line) + " '" + shown(c.base_text, 256) + "' then, ";
        why += c.disk_line ? "line " + std::to_string(c.disk_line) + " '" +
                                 shown(c.disk_text, 256) + "' now"
                           : "gone now";
        if (merged.conflicts.size() > 1)
            why += " (and " + std::to_string(merged.conflicts.size() - 1) + " more)";
        why += "; nothing was saved";
        // The page takes its edits again on the file as it is now: that version is kept.
        throw EditConflicts(why, std::move(merged.conflicts), remember(disk));
    }
    // A file the panel reader faults would not load: refused before it is written. Faults the
    // panel loaded with, or that the file on disk has already, are not the edits' doing.
    const std::set<std::string> before = faults_of(panel_->config_bytes(), file);
    for (const ConfigError& e : parse_panel_config(merged.edited.bytes, file).errors) {
        if (before.contains(e.message)) continue;
        const bool on_disk = faults_of(disk, file).contains(e.message);
        throw Refused(on_disk ? Refused::Kind::conflict : Refused::Kind::invalid,
                      "not saved: the panel would not load from the edited file (" + e.text() +
                          (on_disk ? "; the file on disk has this fault already)" : ")"));
    }
    try {
        save_panel_text(file, disk, merged.edited.bytes);
    } catch (const SaveConflict& e) {
        throw Refused(Refused::Kind::conflict,
                      std::string(e.what()) + "; the edits stay on the page, save again");
    }
    // From now on the page works on what was written, whether or not the panel loads from it.
    saved_bytes_ = merged.edited.bytes;
    saved_at_load_ = loads_;
    const std::string version = remember(saved_bytes_);
    // The page shows the layout saved (a watched panel would reload by itself a moment later);
    // a saved file that does not load is the reload's fault, kept in reload_error().
    try {
        reload_files();
    } catch (const Refused&) {
    }
    return {file, version, std::move(merged.edited.warnings)};
}

} // namespace bench
