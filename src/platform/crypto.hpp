// Key exchange, authenticated encryption, random bytes, password hashing and constant-time
// comparison (libsodium).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::platform::crypto {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kx_public_key_bytes = 32;
inline constexpr std::size_t kx_session_key_bytes = 32;
inline constexpr std::size_t secretbox_key_bytes = 32;
inline constexpr std::size_t secretbox_nonce_bytes = 24;
inline constexpr std::size_t secretbox_mac_bytes = 16;

struct KeyPair {
    std::string public_key;
    std::string secret_key;
};
// A fresh key exchange key pair.
KeyPair kx_keypair();

struct SessionKeys {
    std::string receive;   // opens what the peer seals
    std::string transmit;  // seals what goes to the peer
};
// The server's session keys for a client's public key; nothing when the library rejects the key.
// Throws Error when the key is not 32 bytes.
std::optional<SessionKeys> kx_server_session_keys(const KeyPair& server, std::string_view client_public_key);
// The client's side, for peers and tests.
std::optional<SessionKeys> kx_client_session_keys(const KeyPair& client, std::string_view server_public_key);

std::string random_bytes(std::size_t count);

// The MAC comes first, then the ciphertext. Throws Error on a key or nonce of the wrong size.
std::string secretbox_easy(std::string_view message, std::string_view nonce, std::string_view key);
// Nothing when the box is too short or fails to authenticate.
std::optional<std::string> secretbox_open_easy(std::string_view box, std::string_view nonce, std::string_view key);

// Password hashing cost.
struct PasswordCost {
    std::uint64_t ops = 0;
    std::size_t memory = 0;  // bytes
};
PasswordCost password_cost_interactive();
PasswordCost password_cost_min();
// The library's self-describing hash text ("$argon2id$...").
std::string password_hash(std::string_view password, PasswordCost cost);
// False for a wrong password and for a text that is not a hash.
bool password_verify(const std::string& hash_text, std::string_view password);
// True when the text is a hash of this module's algorithm.
bool is_password_hash(std::string_view text);

// Equal bytes, compared in time that does not depend on where they differ.
bool equal(std::string_view a, std::string_view b);

}  // namespace qv::platform::crypto
