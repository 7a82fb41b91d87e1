// A file of a page (HTML, JavaScript, CSS), built into the program by embed_assets.cmake.
#pragma once

#include <span>
#include <string_view>

namespace tobrin::web
{

struct PageAsset {
    std::string_view path; // request path, "/index.html"
    std::string_view content_type;
    std::string_view body;
};

// The asset served at a request path ("/" is index.html), or nullptr.
const PageAsset *find_page_asset(std::span<const PageAsset> assets, std::string_view path);

} // namespace tobrin::web
