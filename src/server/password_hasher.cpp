/*
 * Hands hash and verify calls to worker threads in turn and turns their answers into promises. The
 * first call in a context defines the worker modules and gets a proxy for each; later calls reuse
 * them. A worker answers with a table of a success flag and a value, which unwrap turns into a
 * resolve or a reject.
 */
#include "server/password_hasher.hpp"

#include <optional>
#include <vector>

#include "context.hpp"
#include "platform/crypto.hpp"
#include "server/settings.hpp"
#include "threadify.hpp"

namespace qv::server::password_hasher {

using platform::Value;
namespace crypto = platform::crypto;

namespace {

std::string module(int i) { return "server.password_hasher." + std::to_string(i); }

void define_all() {
    for (int i = 1; i <= workers; ++i) {
        threadify::define(module(i), [] {
            threadify::Module m;
            // Failures come back as values: a raised error would have its arguments logged.
            m.operations["hash"] = [](threadify::Args a) -> Value {
                bool ok = true;
                std::string text;
                try {
                    crypto::PasswordCost cost{static_cast<std::uint64_t>(a.at(1).as_number()),
                                              static_cast<std::size_t>(a.at(2).as_number())};
                    text = crypto::password_hash(a.at(0).as_string(), cost);
                } catch (const std::exception& e) {
                    ok = false;
                    text = e.what();
                }
                Value r = Value::table();
                r.set(Value(1), Value(ok));
                r.set(Value(2), Value(text));
                return r;
            };
            m.operations["verify"] = [](threadify::Args a) -> Value {
                Value r = Value::table();
                // Missing or non-string arguments count as a mismatch. The flag pushed first is
                // true even then, so the caller gets false and not an error.
                bool ok = a.size() > 1 && a[0].is_string() && a[1].is_string() &&
                          crypto::password_verify(a[0].as_string(), a[1].as_string());
                r.as_table().push_back(Value(true));
                r.as_table().push_back(Value(ok));
                return r;
            };
            return m;
        });
    }
}

struct State {
    std::vector<threadify::ThreadProxy> proxies;
    std::size_t next = 0;
};

// next only counts up and the remainder picks the worker: with 3 workers, successive calls use
// proxies 0, 1, 2, 0.
const threadify::ThreadProxy& next_proxy() {
    auto& s = local<State>();
    if (s.proxies.empty()) {
        define_all();
        for (int i = 1; i <= workers; ++i) s.proxies.push_back(threadify::require(module(i)));
    }
    return s.proxies[s.next++ % s.proxies.size()];
}

// The shape is tested before the entries are read, so a short or non-table answer rejects as
// malformed. A wrong password is no failure: its flag is true, and the promise resolves with
// false.
async::promise unwrap(async::promise answer) {
    return async::promise([&](const async::promise::Settle& resolve, const async::promise::Settle& reject) {
        answer.done([resolve, reject](const async::Values& v) {
            if (v.empty() || !v[0].is_table() || v[0].as_table().array.size() < 2) return reject({Value("malformed answer")});
            const auto& a = v[0].as_table().array;
            if (!a[0].truthy()) return reject({Value("password hashing failed: " + a[1].as_string())});
            resolve({a[1]});
        });
        answer.err([reject](const async::Values& v) { reject(v); });
    }).err([](const async::Values&) {});
}

}  // namespace

async::promise hash(const std::string& password) {
    // The cost values travel to the worker as doubles, which hold whole numbers exactly up to
    // 2^53, and are cast back there.
    auto cost = settings::password_cost();
    return unwrap(next_proxy().call("hash", {Value(password), Value(static_cast<double>(cost.ops)),
                                             Value(static_cast<double>(cost.memory))}));
}

async::promise verify(const std::string& hash_text, const std::string& password) {
    return unwrap(next_proxy().call("verify", {Value(hash_text), Value(password)}));
}

}  // namespace qv::server::password_hasher
