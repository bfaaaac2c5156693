// The modules a panel's search path offers: every Module.gau in its folders, the first of each
// name taken as the panel loader takes it, with its gauges and their own sizes, for the page's
// palette of gauges to place.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace host {
class Module;
}

namespace bench {

struct ModuleGauge {
    std::string name;
    int width = 0, height = 0; // its own size (its background bitmap); 0 x 0 without one
};

struct ModuleListing {
    std::string name; // the file name without extension, as a gauge line names the module
    std::filesystem::path file;
    std::vector<ModuleGauge> gauges; // in module order
    std::string fault;               // why the file could not be opened or read; empty when fine
};

// The folders searched, in order, and the modules found in them.
struct ModuleList {
    std::vector<std::filesystem::path> folders;
    std::vector<ModuleListing> modules;
};

// What list_modules() learnt of each file, by path, with the file's size and time of change: a
// file unchanged since is not opened again.
struct ModuleCache {
    std::map<std::filesystem::path, std::pair<std::string, ModuleListing>> files;
};

// A file's size and time of change, as one text, to tell a file changed since; empty when they
// cannot be read.
std::string file_stamp(const std::filesystem::path& file);

// The names of a module's gauges, in module order, read only where the module's memory holds them.
std::vector<std::string> gauge_names(const host::Module& m);

// Every Module.gau (any case) in `dirs`, by name ignoring case, the first folder that holds a
// name giving it (as find_module() takes it); within a folder in name order. Each module is
// opened, attached to a panel system of its own and every gauge installed and killed once to
// learn its size; one that cannot be has its reason in `fault` and no gauges. Folders that do
// not exist are passed over. With a cache, only files new or changed since are opened.
std::vector<ModuleListing> list_modules(const std::vector<std::filesystem::path>& dirs,
                                        ModuleCache* cache = nullptr);

} // namespace bench
