/*
 * Thin wrappers give libsodium a string interface: they check sizes, allocate the output and turn
 * return codes into exceptions or empty results. Functions that make keys, seal, open, hash or
 * verify call ready() first; the cost, prefix and comparison helpers do not need it. Sizes are
 * checked before a key or nonce is passed on, because the library takes bare pointers and reads a
 * fixed number of bytes from them.
 */
#include "platform/crypto.hpp"

#include <sodium.h>

namespace qv::platform::crypto {

namespace {

// The static is initialised once even when threads race here. A return of 1 means already
// initialised, so only negative values fail, and the kept result makes later calls throw too.
void ready() {
    static const int rc = sodium_init();
    if (rc < 0) throw Error("libsodium could not be initialised");
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

KeyPair kx_keypair() {
    ready();
    KeyPair k{std::string(crypto_kx_PUBLICKEYBYTES, '\0'), std::string(crypto_kx_SECRETKEYBYTES, '\0')};
    crypto_kx_keypair(bytes(k.public_key), bytes(k.secret_key));
    return k;
}

// The two directions have separate keys: the server's receive key equals the client's transmit
// key, and the reverse.
std::optional<SessionKeys> kx_server_session_keys(const KeyPair& server, std::string_view client_public_key) {
    ready();
    if (client_public_key.size() != crypto_kx_PUBLICKEYBYTES)
        throw Error("client public key has " + std::to_string(client_public_key.size()) + " bytes, not 32");
    SessionKeys k{std::string(crypto_kx_SESSIONKEYBYTES, '\0'), std::string(crypto_kx_SESSIONKEYBYTES, '\0')};
    if (crypto_kx_server_session_keys(bytes(k.receive), bytes(k.transmit), bytes(server.public_key),
                                      bytes(server.secret_key), bytes(client_public_key)) != 0)
        return std::nullopt;
    return k;
}

std::optional<SessionKeys> kx_client_session_keys(const KeyPair& client, std::string_view server_public_key) {
    ready();
    if (server_public_key.size() != crypto_kx_PUBLICKEYBYTES) throw Error("server public key is not 32 bytes");
    SessionKeys k{std::string(crypto_kx_SESSIONKEYBYTES, '\0'), std::string(crypto_kx_SESSIONKEYBYTES, '\0')};
    if (crypto_kx_client_session_keys(bytes(k.receive), bytes(k.transmit), bytes(client.public_key),
                                      bytes(client.secret_key), bytes(server_public_key)) != 0)
        return std::nullopt;
    return k;
}

std::string random_bytes(std::size_t count) {
    ready();
    std::string out(count, '\0');
    randombytes_buf(out.data(), count);
    return out;
}

// The output is 16 bytes longer than the message, so 100 bytes give 116. The nonce is not part of
// it: the caller has to pass it on for opening and must not use it twice with the same key.
std::string secretbox_easy(std::string_view message, std::string_view nonce, std::string_view key) {
    ready();
    if (nonce.size() != crypto_secretbox_NONCEBYTES) throw Error("nonce is not 24 bytes");
    if (key.size() != crypto_secretbox_KEYBYTES) throw Error("key is not 32 bytes");
    std::string out(message.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(bytes(out), bytes(message), message.size(), bytes(nonce), bytes(key));
    return out;
}

std::optional<std::string> secretbox_open_easy(std::string_view box, std::string_view nonce, std::string_view key) {
    ready();
    if (nonce.size() != crypto_secretbox_NONCEBYTES || key.size() != crypto_secretbox_KEYBYTES) return std::nullopt;
    // Guards the unsigned subtraction below, which would wrap for a 10-byte box. A box of exactly
    // 16 bytes can open to an empty message.
    if (box.size() < crypto_secretbox_MACBYTES) return std::nullopt;
    std::string out(box.size() - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(bytes(out), bytes(box), box.size(), bytes(nonce), bytes(key)) != 0) return std::nullopt;
    return out;
}

PasswordCost password_cost_interactive() {
    return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

PasswordCost password_cost_min() { return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN}; }

// The salt is random, so hashing one password twice gives different texts; check with
// password_verify, not by comparing them.
std::string password_hash(std::string_view password, PasswordCost cost) {
    ready();
    char out[crypto_pwhash_argon2id_STRBYTES];
    if (crypto_pwhash_argon2id_str(out, password.data(), password.size(), cost.ops, cost.memory) != 0)
        throw Error("password hashing ran out of memory");
    return std::string(out);
}

bool password_verify(const std::string& hash_text, std::string_view password) {
    ready();
    if (!is_password_hash(hash_text)) return false;
    // Salt and cost are read from the hash text, so hashes made at another cost still verify.
    return crypto_pwhash_argon2id_str_verify(hash_text.c_str(), password.data(), password.size()) == 0;
}

// Looks at the prefix only; a damaged remainder is found when verifying.
bool is_password_hash(std::string_view text) { return text.starts_with(crypto_pwhash_argon2id_STRPREFIX); }

// Different lengths return early, so the length itself is not hidden.
bool equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qv::platform::crypto
