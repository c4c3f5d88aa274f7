/*
 * Translates packet numbers to names by index and names to numbers by linear search, using the
 * 1-based positions in the two direction lists.
 */
#include "server/game21/packet_types.hpp"

namespace qv::server::game21::packet_types {

std::optional<std::string_view> client_name(unsigned number) {
    // Zero must be refused before the subtraction, which would wrap around on an unsigned number.
    if (number < 1 || number > client_to_server.size()) return std::nullopt;
    return client_to_server[number - 1];
}

std::optional<std::uint8_t> server_number(std::string_view name) {
    for (std::size_t i = 0; i < server_to_client.size(); ++i)
        if (server_to_client[i] == name) return static_cast<std::uint8_t>(i + 1);
    return std::nullopt;
}

}  // namespace qv::server::game21::packet_types
