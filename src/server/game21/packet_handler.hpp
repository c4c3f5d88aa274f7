// The meaning of the 2.1 protocol's packets: key exchange, the encrypted envelope, accounts,
// login tokens and readiness, runs and their replays, leaderboards and the server status. The
// protocol loop calls `process` for every protocol-0 packet of a connection, inside that
// connection's task; handlers await the database and the password hashers round by round.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "async.hpp"
#include "platform/crypto.hpp"

namespace qv::server::game21::packet_handler {

struct LoginData {
    std::string steam_id;
    std::string username;
    std::string login_token;
    bool ready = false;
};

// One connection's record.
struct ClientData {
    // Frames and sends one packet (a server-to-client type name and its payload).
    std::function<void(const std::string& type, const std::string& payload)> send_packet21;
    std::optional<std::string> key;
    std::optional<std::string> receive_key;
    std::optional<std::string> transmit_key;
    std::optional<LoginData> login_data;
    std::optional<std::string> current_level;
    std::optional<double> start_time;
};

inline constexpr const char* validators_key = "steam_level_validators";
inline constexpr std::size_t max_name_bytes = 32;

// Waits for the level validators in this thread's mirror, then starts replay verification
// (`init` of server/game) with the render flag. Calls the database through server/database.
void init(bool render_top_scores);

// Handles one packet. The promise resolves with nothing, or with the error text that must end the
// connection (the promise itself never rejects after it suspended).
async::promise process(const std::string& type, std::string payload, ClientData& client);

// Seals one answer and sends it in an envelope; raises without session keys.
void send_encrypted(ClientData& client, const std::string& type, const std::string& payload = {});

// The server's key pair, made once per process.
const platform::crypto::KeyPair& server_keys();

}  // namespace qv::server::game21::packet_handler
