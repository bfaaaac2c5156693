/*
 * Lists the modules a set of search folders offers: each folder is scanned for .gau files in name
 * order, names already seen in an earlier folder are skipped, and each remaining file is opened in
 * a panel system of its own where every gauge is installed and killed once to learn its size. An
 * optional cache keyed by path, holding a size-and-time stamp, lets an unchanged file reuse its
 * earlier listing.
 */
#include "bench/panel/module_list.hpp"

#include "bench/panel/panel_config.hpp"
#include "host/module.hpp"
#include "host/panel_system.hpp"

#include <algorithm>
#include <set>

namespace bench {

std::vector<std::string> gauge_names(const host::Module& m) {
    std::vector<std::string> names;
    for (const panel::GaugeHeader* h : m.gauges()) {
        std::string name;
        // Reads the name a byte at a time only while that byte lies in the module's memory,
        // stopping at a NUL or after 256 bytes; a null name gives an empty string.
        for (std::size_t n = 0; h->name && m.contains(h->name + n, 1) && h->name[n] && n < 256; ++n)
            name += h->name[n];
        names.push_back(name);
    }
    return names;
}

namespace {

// The module in `file` with each gauge's own size, or the reason it cannot be read.
ModuleListing read_module(const std::filesystem::path& file) {
    // The name starts as the file stem and becomes the module's own name once opened; on any throw
    // the gauges are cleared so no partial list remains.
    ModuleListing out{file.stem().string(), file, {}, {}};
    try {
        auto m = host::Module::open(file);
        out.name = m->name();
        host::PanelSystem ps;
        ps.attach(*m);
        for (const std::string& name : gauge_names(*m)) {
            host::Gauge& g = ps.install(*m, name);
            out.gauges.push_back({name, g.width(), g.height()});
            ps.kill(g);
        }
        ps.detach(*m);
    } catch (const std::exception& e) {
        out.gauges.clear();
        out.fault = e.what();
    }
    return out;
}

} // namespace

// Gives "size@ticks" with the file clock's tick count, or empty when either read fails.
std::string file_stamp(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return {};
    const auto time = std::filesystem::last_write_time(file, ec);
    if (ec) return {};
    return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

std::vector<ModuleListing> list_modules(const std::vector<std::filesystem::path>& dirs,
                                        ModuleCache* cache) {
    std::vector<ModuleListing> out;
    std::set<std::string> seen; // module names, lower case
    for (const auto& dir : dirs) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        // The error_code form makes a missing folder yield no entries instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const auto& p = entry.path();
            if (lower(p.extension().string()) == ".gau" && entry.is_regular_file(ec))
                files.push_back(p);
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // Names are compared lower-cased; the first folder's file wins even when that file
            // then fails to read.
            if (!seen.insert(lower(file.stem().string())).second) continue;
            if (!cache) {
                out.push_back(read_module(file));
                continue;
            }
            const std::string stamp = file_stamp(file);
            auto& entry = cache->files[file];
            // An empty stamp always rereads, so a file whose stamp cannot be read never reuses an
            // old listing.
            if (stamp.empty() || entry.first != stamp) entry = {stamp, read_module(file)};
            out.push_back(entry.second);
        }
    }
    return out;
}

} // namespace bench
