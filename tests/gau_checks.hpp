// The file-level checks every shipped .gau passes: read with the project's own PE reader, without
// running anything. A module's test fills in a GauExpectation and calls check_gau_file.
#pragma once

#include "host/bitmap.hpp"
#include "host/pe_image.hpp"
#include "tests/tables/module_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gau_checks {

struct ExpectedBitmap {
    std::uint32_t id;
    int width, height, bits_per_pixel;
};

struct GauExpectation {
    std::vector<ExpectedBitmap> bitmaps;    // exactly these bitmap resources, any order
    std::string description;                // FileDescription
    std::array<std::uint16_t, 4> version{}; // fixed file and product version, both
    // FileVersion and ProductVersion strings; nullopt: the version resource has neither.
    std::optional<std::string> version_string;
};

// The expectation for a shipped module, from the table every build's checks read.
inline GauExpectation expectation(const tables::ModuleFile& file) {
    GauExpectation want;
    for (const tables::BitmapFormat& b : file.bitmaps)
        want.bitmaps.push_back({b.id, b.width, b.height, b.depth});
    want.description = file.description;
    std::copy(std::begin(file.version), std::end(file.version), want.version.begin());
    if (file.version_string) want.version_string = file.version_string;
    return want;
}

inline constexpr std::uint32_t kLanguageUsEnglish = 1033;
inline constexpr std::uint16_t kCodePageUnicode = 1200;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

inline std::optional<std::string> version_string(const host::PeVersionInfo& v,
                                                 const std::string& key) {
    for (const auto& [k, value] : v.strings)
        if (k == key) return value;
    return std::nullopt;
}

// Checks one .gau file against what its module promises; failures name the file.
inline void check_gau_file(const std::filesystem::path& file, const GauExpectation& want) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(std::filesystem::exists(file)) << "missing: build the target first";
    host::PeFile pe;
    try {
        pe = host::PeFile::read(file);
    } catch (const host::PeError& e) {
        FAIL() << e.what();
    }

    // A 32-bit i386 DLL (the reader refuses anything that is not PE32).
    EXPECT_EQ(pe.machine, 0x14c);
    EXPECT_TRUE(pe.characteristics & 0x2000) << "not a DLL";

    // Exactly the two records, by ordinal, both in writable data: the simulator writes into them.
    std::vector<std::pair<int, std::string>> exports;
    for (const auto& e : pe.exports) {
        exports.emplace_back(e.ordinal, e.name);
        const host::PeSection* s = pe.section_at(e.rva);
        ASSERT_NE(s, nullptr) << e.name;
        EXPECT_TRUE(s->characteristics & kSectionWrite)
            << e.name << " lies in read-only section " << s->name;
        EXPECT_FALSE(s->characteristics & kSectionExecute) << e.name << " lies in " << s->name;
    }
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports,
              (std::vector<std::pair<int, std::string>>{{1, "ImportTable"}, {2, "Linkage"}}));

    // Imports nothing, loads at any base.
    EXPECT_TRUE(pe.imports.empty()) << "imports from " << pe.imports.front().dll;
    EXPECT_GT(pe.relocation_count, 0u) << "no base relocations";
    ASSERT_NE(pe.entry_rva, 0u) << "no entry routine";

    // Bitmaps: exactly the expected ids, US English, with the expected size and depth.
    std::vector<std::uint32_t> ids, want_ids;
    for (const auto& b : pe.bitmaps)
        ids.push_back(b.id);
    for (const auto& b : want.bitmaps)
        want_ids.push_back(b.id);
    std::sort(ids.begin(), ids.end());
    std::sort(want_ids.begin(), want_ids.end());
    EXPECT_EQ(ids, want_ids) << "bitmap resource ids";
    for (const ExpectedBitmap& w : want.bitmaps) {
        const host::PeBitmapResource* b = pe.bitmap(w.id);
        if (!b) continue; // reported above
        SCOPED_TRACE("bitmap " + std::to_string(w.id));
        EXPECT_EQ(b->language, kLanguageUsEnglish);
        try {
            host::Bitmap bm = host::decode_dib(b->dib, file.string());
            EXPECT_EQ(bm.width, w.width);
            EXPECT_EQ(bm.height, w.height);
            EXPECT_EQ(bm.bits_per_pixel, w.bits_per_pixel);
        } catch (const host::BitmapError& e) {
            ADD_FAILURE() << e.what();
        }
    }

    // The version resource.
    ASSERT_TRUE(pe.version.has_value()) << "no version resource";
    const host::PeVersionInfo& v = *pe.version;
    EXPECT_EQ(std::to_array(v.file_version), want.version);
    EXPECT_EQ(std::to_array(v.product_version), want.version);
    EXPECT_EQ(v.string_table, "040904b0");
    EXPECT_EQ(version_string(v, "FileDescription"), want.description);
    EXPECT_EQ(version_string(v, "FileVersion"), want.version_string);
    EXPECT_EQ(version_string(v, "ProductVersion"), want.version_string);
    EXPECT_EQ(v.translations,
              (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x409, kCodePageUnicode}}));
}

} // namespace gau_checks
