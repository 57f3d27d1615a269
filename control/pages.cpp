// The browser page's files as answers (pages.h).
#include "pages.h"

#include "web.h"

namespace control {

// Serves the browser page's files from the assets that web::find_asset knows, so a path matching
// no asset gets a 404. The method is tested before the lookup, so a POST to an unknown "/ui/" path
// gets 405, not 404.
bool is_page_path(const std::string& path) {
    return path == "/" || path == "/login" || path.rfind("/ui/", 0) == 0;
}

Reply page_reply(const std::string& method, const std::string& path) {
    if (method != "GET")
        return error_reply(405, "method", "The page " + path + " is only read, with GET.");
    const web::Asset* asset = web::find_asset(path);
    if (asset == nullptr)
        return error_reply(404, "not-found", "The page has no file " + path + ".");
    Reply reply;
    reply.content_type = std::string(asset->content_type);
    reply.body = std::string(asset->body);
    reply.headers.emplace_back("Content-Security-Policy", page_policy);
    reply.headers.emplace_back("Referrer-Policy", "no-referrer");
    return reply;
}

} // namespace control
