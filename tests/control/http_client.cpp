// Building requests and splitting answers for the control tests.
#include "http_client.h"

#include <cctype>

namespace control_test {

// Bytes that lack the "HTTP/1.1 " start or the blank line after the headers come back as status 0,
// so a connection that gave nothing reads as an ordinary answer. The body is whatever follows the
// blank line; its length is not held against Content-Length.
HttpAnswer parse_answer(const std::string& bytes) {
    HttpAnswer answer;
    const auto end = bytes.find("\r\n\r\n");
    if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos)
        return answer;
    answer.status = std::stoi(bytes.substr(9, 3));
    // With no headers this already lies past end (an end of 15 gives 17) and the loop is skipped.
    // The last header's line_end equals end, so the step of 2 ends the loop there too.
    std::size_t at = bytes.find("\r\n") + 2;
    while (at < end) {
        const auto line_end = bytes.find("\r\n", at);
        const std::string line = bytes.substr(at, line_end - at);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        // For a blank value the search gives npos, which empties it.
        value.erase(0, value.find_first_not_of(' '));
        answer.headers[name] = value;
        at = line_end + 2;
    }
    answer.body = bytes.substr(end + 4);
    return answer;
}

HttpAnswer exchange(std::uint16_t port, const HttpRequest& request) {
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    if (!request.no_host)
        text += "Host: " + (request.host.empty() ? "127.0.0.1:" + std::to_string(port) : request.host) + "\r\n";
    for (const auto& [name, value] : request.headers)
        text += name + ": " + value + "\r\n";
    // A PUT without a body still states a length of 0, while a plain GET states none.
    if (!request.body.empty() || request.method != "GET")
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    if (request.send_body)
        text += request.body;
    return parse_answer(raw_exchange(port, text));
}

} // namespace control_test
