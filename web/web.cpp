// The table of the page's files (web.h); the files themselves are in the
// source that embed.cmake generates.
#include "web.h"

namespace web {

extern const Asset asset_table[];
extern const std::size_t asset_count;

std::span<const Asset> assets() {
    return {asset_table, asset_count};
}

const Asset* find_asset(std::string_view path) {
    for (const Asset& asset : assets())
        if (asset.path == path)
            return &asset;
    return nullptr;
}

} // namespace web
