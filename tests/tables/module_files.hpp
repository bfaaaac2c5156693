// What each shipped .gau carries besides code: its bitmap resources (id, size, depth) and its
// version resource. One table for every build that checks the files: the host tests (through the
// project's PE reader) and the Windows test program (through the Windows resource and version
// functions) read this same file.
#pragma once

#include "tests/calvet_bitmaps.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tables {

using BitmapFormat = calvet_bitmaps::Format;

struct ModuleFile {
    const char* name;   // the file name without .gau
    const char* folder; // the module's source folder, its bitmaps in <folder>/res
    std::span<const BitmapFormat> bitmaps; // exactly these bitmap resources, US English
    const char* description;               // FileDescription
    std::uint16_t version[4];              // fixed file and product version, both
    // FileVersion and ProductVersion strings; nullptr: the version resource has neither.
    const char* version_string;
};

// The version resource's one language: US English with the Unicode code page (string table
// "040904b0").
inline constexpr std::uint16_t kLanguageUsEnglish = 0x409;
inline constexpr std::uint16_t kCodePageUnicode = 1200;

inline constexpr BitmapFormat kDunmereBitmaps[] = {{0x1000, 302, 302, 8}, {0x2000, 130, 7, 8}};
inline constexpr BitmapFormat kPellowBitmaps[] = {{0x1000, 302, 302, 8}, {0x2000, 130, 21, 8}};
inline constexpr BitmapFormat kWrenfieldBitmaps[] = {
    {1000, 300, 300, 8}, {2000, 18, 162, 8}, {3000, 300, 300, 8}};

inline constexpr ModuleFile kCalvetFile = {
    "Calvet",     "calvet", calvet_bitmaps::kFormats, "Flight Simulator 2000 Gauge",
    {2, 2, 0, 1}, "2.2.1"};
inline constexpr ModuleFile kDunmereFile = {
    "Dunmere", "dunmere", kDunmereBitmaps, "Flight Simulator 98 Gauge", {1, 0, 0, 0}, "1.0.0"};
inline constexpr ModuleFile kPellowFile = {
    "Pellow", "pellow", kPellowBitmaps, "Flight Simulator 98 Gauge", {1, 0, 0, 0}, nullptr};
inline constexpr ModuleFile kWrenfieldFile = {"Wrenfield",       "wrenfield",
                                              kWrenfieldBitmaps, "Flight Simulator 98 Gauge",
                                              {1, 0, 0, 0},      "1.0.0"};

inline constexpr const ModuleFile* kModuleFiles[] = {&kCalvetFile, &kDunmereFile, &kPellowFile,
                                                     &kWrenfieldFile};

} // namespace tables
