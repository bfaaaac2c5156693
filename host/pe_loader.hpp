// The loader's steps, which PeImage::load runs in this order on a file PeFile has read and
// checked:
//   map_image      (pe_map.cpp)       reserve the image's pages, copy headers and sections in;
//   relocate_image (pe_relocate.cpp)  apply the base relocations for where it landed;
//   protect_image  (pe_protect.cpp)   give every page the protection its section asks for.
// Each throws PeError, "FILE: fault". Running the module's code (its entry routine) is left to
// the image's owner: the loader never calls into the module.
#pragma once

#include "host/pe_file.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// The pages an image is mapped into, unmapped when it goes.
class ImageMemory {
  public:
    ImageMemory() = default;
    ImageMemory(std::uint8_t* base, std::size_t size, std::size_t page)
        : base_(base), size_(size), page_(page) {}
    ImageMemory(ImageMemory&& other) noexcept { *this = std::move(other); }
    ImageMemory& operator=(ImageMemory&& other) noexcept;
    ~ImageMemory();

    std::uint8_t* base() const { return base_; }
    std::size_t size() const { return size_; } // whole pages
    std::size_t page() const { return page_; } // the page size
    // The protection (PROT_* bits) protect_image gave each page; empty before it ran.
    const std::vector<int>& page_protection() const { return page_prot_; }
    std::vector<int>& page_protection() { return page_prot_; }

  private:
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t page_ = 0;
    std::vector<int> page_prot_;
};

// Reserves pages for the whole image wherever the system puts them (readable and writable for
// now) and copies the headers and each section's file data to their RVAs. Refuses what this
// loader cannot place: a file that imports anything, or whose sections do not each start a page
// (they could not be protected one by one).
ImageMemory map_image(const PeFile& f);

// Adds the distance between where the image was mapped and its preferred base to every word a
// base relocation names. A file without relocations loads only at its preferred base.
void relocate_image(const PeFile& f, ImageMemory& m);

// Protects the headers read-only and each section as its flags say (write and execute imply
// read); pages neither covers become inaccessible. Records each page's protection in `m`, which
// is what the host checks before it follows one of the module's pointers.
void protect_image(const PeFile& f, ImageMemory& m);

} // namespace host
