// Opening a TWS API connection, before the session's reader thread exists:
// the TCP connection and the API handshake on it, both within one deadline;
// and the blocking send that every frame of the session goes out through.
// Error texts are the client's own and are shown to the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ibkr/tws_wire.h"

namespace vellomar::tws {

// The handshake's answer (the server version and the connection time): the
// version when it is the one this client speaks, else why not.
std::expected<int, std::string> parse_server_version(const Fields& fields);

// A connected, blocking socket with TCP_NODELAY. `address` is "host:port"
// ("[v6]:port" for IPv6 literals); a host name is tried address by address
// until one accepts.
std::expected<int, std::string> open_socket(std::string_view address,
                                            std::chrono::steady_clock::time_point deadline);

// Writes all of `bytes`; a signal only interrupts the write.
std::expected<void, std::string> send_bytes(int fd, std::string_view bytes);

// Hello, version answer, START_API; gives the server version. Whatever TWS
// sent after the version answer stays in `reader`.
std::expected<int, std::string> handshake(int fd, std::int32_t client_id, FrameReader& reader,
                                          std::chrono::steady_clock::time_point deadline);

}  // namespace vellomar::tws
