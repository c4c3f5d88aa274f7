/*
 * Checks key agreement, authenticated encryption, password hashing and comparison through round
 * trips and deliberate mismatches. Key pairs, nonces and hashes are made afresh on each run, so
 * results are checked against each other or by their form.
 */
#include <gtest/gtest.h>

#include "platform/crypto.hpp"

namespace qv::platform::crypto {
namespace {

TEST(Crypto, SessionKeysOfBothSidesMatchAndBoxesOpenOnlyUnderTheirKey) {
    KeyPair server = kx_keypair();
    KeyPair client = kx_keypair();
    auto s = kx_server_session_keys(server, client.public_key);
    auto c = kx_client_session_keys(client, server.public_key);
    ASSERT_TRUE(s && c);
    // The directions cross: what the server receives with is what the client transmits with.
    EXPECT_EQ(s->receive, c->transmit);
    EXPECT_EQ(s->transmit, c->receive);
    EXPECT_THROW(kx_server_session_keys(server, "short"), Error);

    std::string nonce = random_bytes(secretbox_nonce_bytes);
    std::string box = secretbox_easy("secret", nonce, c->transmit);
    EXPECT_EQ(box.size(), 6 + secretbox_mac_bytes);
    EXPECT_EQ(secretbox_open_easy(box, nonce, s->receive), "secret");
    EXPECT_FALSE(secretbox_open_easy(box, nonce, s->transmit));
    // Flipping one bit makes opening fail with an empty result and not with garbled text.
    box[20] ^= 1;
    EXPECT_FALSE(secretbox_open_easy(box, nonce, s->receive));
    EXPECT_FALSE(secretbox_open_easy("short", nonce, s->receive));
}

TEST(Crypto, PasswordHashesVerifyOnlyTheirPassword) {
    // The explicit length 3 keeps the zero byte; a hash that stopped there would also accept "p".
    std::string h = password_hash(std::string("p\0w", 3), password_cost_min());
    EXPECT_TRUE(is_password_hash(h));
    EXPECT_EQ(h.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(password_verify(h, std::string("p\0w", 3)));
    EXPECT_FALSE(password_verify(h, "p"));
    EXPECT_FALSE(password_verify("cGFzcw==", "pass"));
    EXPECT_NE(password_hash("same", password_cost_min()), password_hash("same", password_cost_min()));
}

TEST(Crypto, EqualComparesLengthAndEveryByte) {
    EXPECT_TRUE(equal("", ""));
    EXPECT_TRUE(equal("abc", "abc"));
    EXPECT_FALSE(equal("abc", "abd"));
    EXPECT_FALSE(equal("abc", "abcd"));
}

}  // namespace
}  // namespace qv::platform::crypto
