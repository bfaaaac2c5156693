// The session's side of editing the layout: the panel.cfg the panel was loaded from, with the
// page's edits applied to its bytes, offered as a download or saved over the file.
#include "bench/panel/panel.hpp"
#include "bench/panel/panel_edit.hpp"
#include "bench/session/session.hpp"

namespace bench {

std::string Session::edited_config(std::string_view edits) const {
    const PanelSource src = panel_->source();
    const std::string loaded = panel_->config_bytes();
    if (src.file.empty() || (loaded.empty() && !edits.empty()))
        throw Refused(Refused::Kind::conflict, "this panel has no panel.cfg to edit");
    PanelText text(loaded);
    try {
        text.apply(edits);
    } catch (const EditError& e) {
        throw Refused(Refused::Kind::invalid, e.what());
    }
    return text.bytes();
}

void Session::reload_files() {
    const std::map<std::uint32_t, double> pinned = pinned_;
    try {
        reload_note_ = panel_->reload();
    } catch (const PanelError& e) {
        // The new panel did not load: the one before runs on untouched.
        reload_error_ = e.what();
        throw Refused(Refused::Kind::conflict, e.what());
    }
    relaid();
    // The tokens held by hand stay held: written again over the gauges placed anew.
    for (const auto& [id, value] : pinned)
        if (!panel_->set_token(id, value)) pinned_.erase(id);
    reload_error_.clear();
}

void Session::relaid() {
    ++loads_;
    layout_ = panel_->layout();
    panel_layout_ = panel_->panel_layout();
    collect_events("reload");
    // A script cannot say "the files changed here": it would replay a panel that never was.
    end_recording("the panel's files changed and it was loaded again, which a scenario cannot say");
}

std::string Session::save_config(std::string_view edits) {
    const std::string edited = edited_config(edits);
    const std::string file = panel_->source().file;
    try {
        save_panel_text(file, panel_->config_bytes(), edited);
    } catch (const SaveConflict& e) {
        throw Refused(Refused::Kind::conflict,
                      std::string(e.what()) + "; the edits stay on the page and can be downloaded");
    }
    // The page shows the layout saved (a watched panel would reload by itself a moment later);
    // a saved file that does not load is the reload's fault, kept in reload_error().
    try {
        reload_files();
    } catch (const Refused&) {
    }
    return file;
}

} // namespace bench
