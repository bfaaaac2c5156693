// The API's editing of the layout: the palette of modules, the edited panel.cfg as a download,
// and the save.
#include "bench/server/serve.hpp"

#include "bench/draw/raster.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/panel/panel_edit.hpp"
#include "bench/server/api_params.hpp"
#include "bench/server/json.hpp"
#include "bench/server/request.hpp"
#include "bench/session/text.hpp"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

namespace bench {

// ---- the layout, edited -------------------------------------------------------------------

// The modules the panel's search path offers, for the page's palette: the folders in the order
// they are searched, and every Module.gau found there (the first of each name, as the loader
// takes it) with its gauges and their own sizes, or the reason it cannot be read. A module file
// new or changed since the last answer is opened for it, under the panel's lock, as every call
// into module code is made.
void LiveServer::get_modules(const Request&, Response& res) {
    std::lock_guard pl(panel_mutex_);
    const ModuleList list = session_->panel().modules();
    json modules = json::array();
    for (const ModuleListing& m : list.modules) {
        json gauges = json::array();
        for (const ModuleGauge& g : m.gauges)
            gauges.push_back({{"name", g.name}, {"width", g.width}, {"height", g.height}});
        json entry = {{"name", m.name}, {"file", m.file.string()}, {"gauges", std::move(gauges)}};
        if (!m.fault.empty()) entry["fault"] = m.fault;
        modules.push_back(std::move(entry));
    }
    json folders = json::array();
    for (const auto& d : list.folders)
        folders.push_back(d.string());
    reply_json(res, {{"folders", std::move(folders)}, {"modules", std::move(modules)}});
}

namespace {

// The edit list of a request, refused with 413 when it is longer than a person makes (before
// the panel's lock is taken).
std::optional<std::string> edits_param(const httplib::Request& req, httplib::Response& res,
                                       bool needed) {
    if (!req.has_param("edits")) {
        if (needed) refuse(res, 400, "missing parameter 'edits'");
        return needed ? std::nullopt : std::optional<std::string>("");
    }
    std::string edits = req.get_param_value("edits");
    if (const auto why = edit_list_too_long(edits)) {
        refuse(res, 413, *why);
        return std::nullopt;
    }
    return edits;
}

// Warnings of edits for a header: one line, each warning after the other.
std::string warnings_header(const std::vector<std::string>& warnings) {
    std::string out;
    for (const std::string& w : warnings)
        out += (out.empty() ? "" : " | ") + shown(w, 1024);
    return out;
}

// The status of a file that cannot be read or written: the disk full 507, a read-only file
// system or a permission denied 403, anything else 500; each with its reason and the file.
int save_failure_status(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return 507;
    case EROFS:
    case EACCES:
    case EPERM:
        return 403;
    default:
        return 500;
    }
}

json box_json(const std::optional<GaugeBox>& box) {
    if (!box) return nullptr;
    json out = {{"x", box->x}, {"y", box->y}};
    if (box->width) out["w"] = *box->width;
    if (box->height) out["h"] = *box->height;
    return out;
}

// A refused save's conflicts, for the page: each edit whose gauge line changed on disk, with
// that line as the edit's version had it and as it reads on disk now (numbers of both).
json conflicts_json(const EditConflicts& c) {
    json list = json::array();
    for (const EditConflict& e : c.conflicts) {
        json disk = {{"line", e.disk_line}, {"text", shown(e.disk_text, 1024)}};
        if (const json box = box_json(e.disk_box); !box.is_null()) disk.update(box);
        json page = {{"line", e.base_line}, {"text", shown(e.base_text, 1024)}};
        if (e.edit_box)
            page.update(box_json(e.edit_box));
        else
            page["removed"] = true;
        list.push_back({{"edit", e.edit},
                        {"text", shown(e.text, 1024)},
                        {"window", e.window},
                        {"gauge", e.gauge},
                        {"disk", std::move(disk)},
                        {"page", std::move(page)}});
    }
    return {{"error", c.what()}, {"disk_version", c.disk_version}, {"conflicts", std::move(list)}};
}

} // namespace

// The panel.cfg with the page's edits applied (see PanelText::apply: "WW:NN=x,y,w,h;..."), as a
// download: to the version base= names, or without one to the file as loaded; every other byte
// as there. What the edits should make the designer think of (a gap left in a window's gauge
// numbers) is in X-Edit-Warnings. With format=lines, the gauge lines of that file instead, as
// JSON, for the page to show a gauge's line as the edits write it: {lines: [{window, gauge,
// line, text}], warnings}.
void LiveServer::get_edited(const Request& req, Response& res) {
    const auto edits = edits_param(req, res, false);
    if (!edits) return;
    const std::optional<std::string> base =
        req.has_param("base") ? std::optional(req.get_param_value("base")) : std::nullopt;
    const std::string format = req.has_param("format") ? req.get_param_value("format") : "";
    if (!format.empty() && format != "lines")
        return refuse(res, 400, "'format' must be 'lines' or none, not '" + shown(format) + "'");
    std::lock_guard pl(panel_mutex_);
    const EditedText text = session_->edited_config(*edits, base ? &*base : nullptr);
    if (format == "lines") {
        json lines = json::array();
        for (const PanelGaugeLine& l : PanelText(text.bytes).gauge_lines())
            lines.push_back(
                {{"window", l.window}, {"gauge", l.gauge}, {"line", l.line}, {"text", l.text}});
        return reply_json(res, {{"lines", std::move(lines)}, {"warnings", text.warnings}});
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"panel.cfg\"");
    if (!text.warnings.empty()) res.set_header("X-Edit-Warnings", warnings_header(text.warnings));
    res.set_content(text.bytes, "application/octet-stream");
}

// Writes the edits, made on version base=, into the panel.cfg on disk (serve --edit only): an
// edit of a gauge line changed on disk since refuses the whole save (409, the conflicts as
// JSON), and so does a version the server no longer has; a save without base= is 400.
void LiveServer::post_save(const Request& req, Response& res) {
    if (!options_.allow_save)
        return refuse(res, 403,
                      "saving needs gaugebench serve --edit; download the edited panel.cfg "
                      "instead (GET /api/edited)");
    const auto edits = edits_param(req, res, true);
    if (!edits) return;
    if (!req.has_param("base"))
        return refuse(res, 400,
                      "missing parameter 'base': the version of the panel.cfg the edits were "
                      "made on (panel_version of /api/panel)");
    const std::string base = req.get_param_value("base");
    std::lock_guard pl(panel_mutex_);
    try {
        const Session::Saved saved = session_->save_config(*edits, base);
        reply_json(res, {{"saved", true},
                         {"file", saved.file},
                         {"panel_version", saved.version},
                         {"warnings", saved.warnings}});
    } catch (const EditConflicts& c) {
        reply_json(res, conflicts_json(c));
        res.status = 409;
    } catch (const SaveError& e) {
        refuse(res, save_failure_status(e.code), e.what());
    }
}

} // namespace bench
