// The control tests' client socket on Windows (http_client.h).
#include "http_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

namespace control_test {

namespace {

// Exchanges raw bytes with a loopback server through Winsock, which must be started before the
// first socket call. A static object inside raw_exchange starts it on the first call and cleans up
// when the program ends. Receives wait in short slices, between which the loop checks the
// deadline.
struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

} // namespace

std::string raw_exchange(std::uint16_t port, const std::string& request, int limit_ms) {
    static Winsock winsock;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    DWORD wait = 100; // each receive; the loop looks at the clock between them
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    std::string answer;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
        char buffer[4096];
        while (std::chrono::steady_clock::now() < end) {
            const int n = ::recv(s, buffer, sizeof buffer, 0);
            // A timed-out slice means only that nothing came yet, while 0 is the peer's close.
            // With limit_ms 250 and a silent peer, receives start near 0, 100 and 200 ms, so the
            // call returns near 300.
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT)
                continue;
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::closesocket(s);
    return answer;
}

} // namespace control_test
