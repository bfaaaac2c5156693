// The web page's files, compiled into gaugebench from bench/web/.
#pragma once

#include <span>
#include <string_view>

namespace bench {

struct WebAsset {
    std::string_view path; // as requested, e.g. "/app.js"
    std::string_view type; // content type
    std::string_view data;
};

std::span<const WebAsset> web_assets();

} // namespace bench
