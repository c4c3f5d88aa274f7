// The packet type names of the 2.1 protocol; a type's wire number is its 1-based position in the
// sender's list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::server::game21::packet_types {

inline constexpr std::array<std::string_view, 16> client_to_server = {
    "encrypted_msg", "heartbeat", "disconnect", "public_key", "register", "login", "logout", "delete_account",
    "request_top_scores", "replay", "request_own_score", "request_top_scores_and_own_score", "started_game",
    "compressed_replay", "request_server_status", "ready",
};

inline constexpr std::array<std::string_view, 15> server_to_client = {
    "encrypted_msg", "kick", "public_key", "registration_success", "registration_failure", "login_success",
    "login_failure", "logout_success", "logout_failure", "delete_account_success", "delete_account_failure",
    "top_scores", "own_score", "top_scores_and_own_score", "server_status",
};

// The name of a client-to-server type number, or nothing.
std::optional<std::string_view> client_name(unsigned number);
// The number of a server-to-client name, or nothing.
std::optional<std::uint8_t> server_number(std::string_view name);

}  // namespace qv::server::game21::packet_types
