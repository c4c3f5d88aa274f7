/*
 * Turns a database operation asked for by a server thread into a request to the database thread,
 * and the table that comes back into a promise that resolves with the results or rejects with an
 * error text. init, execute and stop pump with busy_await until that promise settles. The identity
 * and the proxy sit in the shared State; the identity is read when a request is built, so
 * set_identity has to come before the first call that should carry it.
 */
#include "server/database.hpp"

#include <optional>
#include <stdexcept>

#include "context.hpp"
#include "log.hpp"
#include "server/database_thread.hpp"
#include "threadify.hpp"

namespace qv::server::database {

namespace {

struct State {
    int identity = 0;
    std::optional<threadify::ThreadProxy> proxy;
};
State& state() { return local<State>(); }

std::string first_text(const Values& v) {
    if (v.empty()) return "nil";
    return v[0].is_string() ? v[0].as_string() : log::to_text(v[0]);
}

const threadify::ThreadProxy& proxy() {
    auto& p = state().proxy;
    if (!p) {
        // The module has to be defined before require can find it by name; the proxy is then kept,
        // so this happens once per State.
        database_thread::define();
        p = threadify::require(database_thread::module_name);
    }
    return *p;
}

}  // namespace

void init() {
    // The database is open (and its tables made) before the server takes its first client; a
    // file that cannot be opened fails the start.
    execute("open");
}
void set_identity(int identity) { state().identity = identity; }
int identity() { return state().identity; }

async::promise call(const std::string& operation, Values args) {
    // The request is identity, operation, then the arguments: call("ban", {id}) under identity 4
    // sends {4, "ban", id}.
    Values request;
    request.reserve(args.size() + 2);
    request.emplace_back(state().identity);
    request.emplace_back(operation);
    for (auto& a : args) request.push_back(std::move(a));
    async::promise answer = proxy().call("execute", std::move(request));
    return async::promise([&](const async::promise::Settle& resolve, const async::promise::Settle& reject) {
        auto fail = [reject, operation](const std::string& text) {
            reject({Value("Error while calling 'database." + operation + "':\n" + text)});
        };
        answer.done([resolve, fail](const Values& v) {
            // The first element is the success flag: {true, a, b} resolves with a and b, {false,
            // text} rejects with the text.
            if (v.empty() || !v[0].is_table() || v[0].as_table().array.empty()) return fail("malformed answer");
            const auto& a = v[0].as_table().array;
            if (!a[0].truthy()) return fail(a.size() > 1 ? first_text({a[1]}) : std::string("nil"));
            resolve(Values(a.begin() + 1, a.end()));
        });
        answer.err([fail](const Values& v) { fail(first_text(v)); });
    }).err([](const Values&) {});  // whoever awaits reads the rejection; nothing is raised on its own
}

Values execute(const std::string& operation, Values args) {
    async::promise p = call(operation, std::move(args));
    async::busy_await(p);
    if (!p.resolved()) throw std::runtime_error(error_of(p));
    return p.result();
}

void stop() {
    async::promise p = proxy().call("stop");
    async::busy_await(p);
    if (!p.resolved()) log::Logger("server.database")("error in db thread:\n" + first_text(p.result()));
}

std::string error_of(const async::promise& p) { return first_text(p.result()); }

}  // namespace qv::server::database
