// Password hashing off the protocol thread: a few worker threads hash and verify, so a login
// stalls neither the other connections nor the database. The cost is the setting
// QVANE_SERVER_PASSWORD_COST (server/settings).
#pragma once

#include <string>

#include "async.hpp"

namespace qv::server::password_hasher {

inline constexpr int workers = 3;

// A promise of the hash text of the password bytes.
async::promise hash(const std::string& password);
// A promise of true when the password matches the hash text.
async::promise verify(const std::string& hash_text, const std::string& password);

}  // namespace qv::server::password_hasher
