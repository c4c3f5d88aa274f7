/*
 * Carries out client packets: it sets up session keys, opens envelopes, and turns their contents
 * into database requests, login state and sealed answers. A packet from the wire enters dispatch
 * at depth 0; an envelope goes through handle_envelope, which opens it and hands the inner packet
 * back to dispatch at depth 1, and from there it reaches the account, leaderboard or token
 * handlers. They share the connection's ClientData, which fills in order: public_key stores the
 * session keys, login stores the token, ready sets the flag, started_game marks a run and
 * compressed_replay ends it. A refusal is answered or logged, while an exception becomes the text
 * with which the promise resolves.
 */
#include "server/game21/packet_handler.hpp"

#include <stdexcept>

#include "asset_system.hpp"
#include "compat/numeric.hpp"
#include "msgpack.hpp"
#include "log.hpp"
#include "platform/data.hpp"
#include "platform/timer.hpp"
#include "server/database.hpp"
#include "server/game.hpp"
#include "server/game21/fields.hpp"
#include "server/game21/packet_types.hpp"
#include "server/password_hasher.hpp"
#include "server/peer_text.hpp"
#include "server/player_tracker.hpp"
#include "server/round.hpp"
#include "server/version.hpp"

namespace qv::server::game21::packet_handler {

namespace crypto = platform::crypto;
namespace db = qv::server::database;
namespace round = qv::server::round;
using platform::Value;
using async::Values;
using fields::Reader;
using fields::Writer;
using qv::server::peer_text;

namespace {

const log::Logger& logger() {
    static const log::Logger l("server.packet_handler");
    return l;
}

// The sealed bytes start after a 24-byte nonce and two 8-byte fields, so 24 + 8 + 8 = 40.
// send_encrypted writes the same layout, with the plaintext and box sizes in the two fields.
constexpr std::size_t envelope_header = 40;

// Barred at registration because the server uses such a name itself: verify_replay in
// game_thread.cpp announces a score under "deleted user" when it finds no name for the player.
bool is_internal_name(const std::string& name) { return name == "deleted user" || name == "banned user"; }

// Packets a client may send outside an envelope.
bool taken_bare(const std::string& type) {
    // public_key has to be accepted here because no session keys exist before it, and
    // encrypted_msg is the envelope itself.
    return type == "public_key" || type == "heartbeat" || type == "disconnect" || type == "encrypted_msg";
}

// These names have client numbers, so they decode like any other, but dispatch only logs them and
// the connection goes on without an answer.
bool unhandled(const std::string& type) {
    return type == "request_top_scores" || type == "replay" || type == "request_own_score";
}

// A true result also proves that login_data is set. Callers rely on this when they read
// c.login_data->ready straight after the check.
bool token_matches(const ClientData& c, std::string_view token) {
    return c.login_data && crypto::equal(token, c.login_data->login_token);
}

// A database request (built outside the coroutines that await it).
template <class... A>
async::promise ask(const char* operation, A&&... args) {
    return db::call(operation, Values{Value(std::forward<A>(args))...});
}

// An empty result reads as nil, so the existence checks below treat it as "no".
Value first(const Values& v) { return v.empty() ? Value() : v[0]; }

void failure(ClientData& c, const std::string& type, const std::string& reason) {
    send_encrypted(c, type, Writer().str(reason).take());
}

// Looks the value up again on each call. Callers must test for a table before they read from it.
Value validators() { return asset_system::mirror().get(Value(validators_key)); }

// Writes position, name, timestamp and score in a fixed order. A missing or mistyped name,
// timestamp or score is written as an empty string or zero rather than left out, because the
// receiver finds each field by its place.
void write_record(Writer& w, const Value& row, double position) {
    const Value& name = row.get(Value("user_name"));
    const Value& ts = row.get(Value("timestamp"));
    const Value& value = row.get(Value("value"));
    w.u32(static_cast<std::uint32_t>(position));
    w.str(name.is_string() ? name.as_string() : std::string());
    // Converting a negative double to an unsigned integer is undefined in C++, so anything not
    // above zero, NaN included, is written as 0.
    w.u64(ts.is_number() && ts.as_number() > 0 ? static_cast<std::uint64_t>(ts.as_number()) : 0);
    w.f64le(value.is_number() ? value.as_number() : 0);
}

// Joins the decimal value of each byte without separators, so the bytes 1, 23 and 12, 3 both print
// as 123. Use it for log lines, not to compare keys. The unsigned loop variable keeps bytes above
// 127 from printing as negative numbers.
std::string key_text(const std::string& key) {
    std::string out;
    for (unsigned char b : key) out += std::to_string(b);
    return out;
}

// Whether the password bytes match the stored text: a hash (verified on a hasher) or, in rows
// of older files, the Base64 of the bytes themselves. Resolves with {matches, is legacy}.
async::promise check_password(std::string stored, std::string sent) {
    // Errors are returned as a third value instead of rejecting the promise; password_result turns
    // them back into an exception in the caller.
    try {
        if (crypto::is_password_hash(stored)) {
            Values v = co_await round::settled(qv::server::password_hasher::verify(stored, sent));
            co_return Values{Value(first(v).truthy()), Value(false)};
        }
        std::string decoded;
        // Stored text that is not valid Base64 counts as a wrong password, not as an error that
        // would end the connection.
        try {
            decoded = platform::data::base64_decode(stored);
        } catch (const std::exception&) {
            co_return Values{Value(false), Value(false)};
        }
        // The legacy flag is true here even when the bytes differ, so a caller must look at the
        // match before it acts on the flag.
        co_return Values{Value(crypto::equal(decoded, sent)), Value(true)};
    } catch (const std::exception& e) {
        co_return Values{Value(false), Value(false), Value(std::string(e.what()))};
    }
}

// {matches}, after re-hashing a legacy row that matched; raises what check_password raised.
bool password_result(const Values& v) {
    // Two values are a verdict and three are a failure whose text is the last one. This keeps a
    // failed check from being reported to the client as a wrong password.
    if (v.size() > 2) throw std::runtime_error(v[2].as_string());
    return first(v).truthy();
}

// Declared ahead because dispatch and handle_envelope call each other.
async::promise dispatch(std::string type, std::string payload, ClientData& c, int depth);

// The payload is taken by value so that it lives in the coroutine frame, where the view p still
// needs it. The ClientData is only referenced, so it must outlive the returned promise; the same
// holds for the other coroutines here.
async::promise handle_envelope(std::string payload, ClientData& c, int depth) {
    try {
        // An envelope that comes before the key exchange is dropped and the connection continues,
        // unlike the malformed envelopes below, whose exceptions become error text.
        if (!c.receive_key) {
            logger()("Got encoded packet before getting client's RT keys!");
            co_return Values{};
        }
        if (payload.size() < envelope_header) throw std::runtime_error("encrypted message shorter than its header");
        std::string_view p(payload);
        // Bytes 0 to 23 are the nonce and the box runs from byte 40 to the end. The two size
        // fields in bytes 24 to 39 are not read, since the payload's own length already bounds the
        // box.
        auto opened = crypto::secretbox_open_easy(p.substr(envelope_header), p.substr(0, 24), *c.receive_key);
        if (!opened) throw std::runtime_error("failed to decrypt message");
        if (opened->empty()) throw std::runtime_error("encrypted message without packet type");
        // The first decrypted byte is the packet number and the rest is its payload. For example,
        // 6 gives client_to_server[5], "login". The cast keeps values above 127 from turning
        // negative.
        auto inner = static_cast<unsigned char>((*opened)[0]);
        auto name = packet_types::client_name(inner);
        if (!name) {
            logger()("Got an invalid packet type: '" + std::to_string(inner) + "'");
            co_return Values{};
        }
        // Refusing a nested envelope bounds the recursion: handle_envelope is entered only from
        // depth 0, so depth never passes 1.
        if (*name == "encrypted_msg") throw std::runtime_error("envelope inside an envelope");
        // The raised depth is what tells dispatch that the packet came sealed, which lets it
        // accept types other than the bare ones.
        Values r = co_await dispatch(std::string(*name), opened->substr(1), c, depth + 1);
        co_return r;
    } catch (const std::exception& e) {
        co_return Values{Value(std::string(e.what()))};
    }
}

// Serves the four account packets. Fields must be read in the order the client wrote them, so the
// reads come before the checks. An expected refusal is answered with a failure packet and the
// connection goes on, while an exception ends up as error text.
async::promise handle_account(std::string type, std::string payload, ClientData& c) {
    try {
        Reader r(payload);
        if (type == "register") {
            std::string id = r.steam_id();
            std::string name = r.str();
            std::string hash = r.str();
            // The limit counts bytes, so 17 letters of two UTF-8 bytes each, 34 bytes in all, are
            // already too long.
            if (name.size() > max_name_bytes) {
                // Each query runs only if the checks before it passed, so the order of the chain
                // also decides which reason the client is given.
                failure(c, "registration_failure", "Name too long, max is 32 characters");
            } else if (first(co_await round::settled(ask("user_exists_by_steam_id", Value(id)))).truthy()) {
                failure(c, "registration_failure", "User with steam id '" + id + "' already registered");
            } else if (first(co_await round::settled(ask("user_exists_by_name", Value(name)))).truthy()) {
                failure(c, "registration_failure", "User with name '" + name + "' already registered");
            } else if (is_internal_name(name)) {
                failure(c, "registration_failure", "Cannot have username conflicting with internal name.");
            } else {
                // What the client sent is hashed again, and only that result is stored. This waits
                // until every check has passed, so refused registrations cost no hashing.
                Value stored = first(co_await round::settled(qv::server::password_hasher::hash(hash)));
                co_await round::settled(ask("register", Value(name), Value(id), stored));
                logger()("Successfully registered new user '" + peer_text(name) + "'");
                send_encrypted(c, "registration_success");
            }
        } else if (type == "login") {
            std::string id = r.steam_id();
            std::string name = r.str();
            std::string hash = r.str();
            Value user;
            // The ban is checked first, so a banned id gets this answer whatever name or password
            // came with it.
            if (first(co_await round::settled(ask("is_banned", Value(id)))).truthy()) {
                failure(c, "login_failure", "You are banned from this server");
                co_return Values{};
            }
            if (name.size() > max_name_bytes) {
                failure(c, "login_failure", "Name too long, max is 32 characters");
                co_return Values{};
            }
            if (!first(co_await round::settled(ask("user_exists_by_steam_id", Value(id)))).truthy()) {
                failure(c, "login_failure", "User with steam id '" + id + "' not registered");
                co_return Values{};
            }
            if (!first(co_await round::settled(ask("user_exists_by_name", Value(name)))).truthy()) {
                failure(c, "login_failure", "User with name '" + name + "' not registered");
                co_return Values{};
            }
            // Both existence checks can pass on different accounts, such as the id of one user
            // with the name of another. This lookup requires the two to belong together.
            user = first(co_await round::settled(ask("get_user", Value(name), Value(id))));
            if (!user.is_table()) {
                failure(c, "login_failure", "No user matching '" + id + "' and '" + name + "' registered");
                co_return Values{};
            }
            std::string stored = user.get(Value("password_hash")).is_string() ? user.get(Value("password_hash")).as_string() : std::string();
            Values checked = co_await check_password(stored, hash);
            if (!password_result(checked)) {
                failure(c, "login_failure", "Invalid password for user matching '" + id + "' and '" + name + "'");
                co_return Values{};
            }
            // Only a matching password gets this far, so the bytes just received are the right
            // ones to hash. Later logins then take the hashed branch of check_password.
            if (checked[1].truthy()) {
                // A row of an older file: from now on it holds a hash.
                Value rehashed = first(co_await round::settled(qv::server::password_hasher::hash(hash)));
                co_await round::settled(ask("set_password_hash", Value(id), rehashed));
            }
            std::string token = crypto::random_bytes(fields::token_bytes);
            // The old tokens must go before the new one is added; in the other order the removal
            // would take the new token as well.
            co_await round::settled(ask("remove_login_tokens", Value(id)));
            co_await round::settled(ask("add_login_token", Value(id), Value(token)));
            // Replaces any earlier login on this connection, whose token then stops matching. The
            // last field is ready, which stays false until the client sends the token back in a
            // ready packet.
            c.login_data = LoginData{id, name, token, false};
            logger()("Successfully logged in user '" + peer_text(name) + "'");
            send_encrypted(c, "login_success", Writer().raw(token).str(name).take());
            // Runs after the send, so if send_encrypted raises, the player is not added. The
            // connection's address identifies the entry, and logout passes the same address to
            // remove it.
            qv::server::player_tracker::add(&c, name, id);
        } else if (type == "logout") {
            std::string id = r.steam_id();
            if (!c.login_data) co_return Values{};
            bool exists = first(co_await round::settled(ask("user_exists_by_steam_id", Value(id)))).truthy();
            // login_data is tested again because the coroutine was suspended after the first test
            // and the comparison dereferences it.
            if (exists && c.login_data && id == c.login_data->steam_id) {
                co_await round::settled(ask("remove_login_tokens", Value(id)));
                c.login_data.reset();
                send_encrypted(c, "logout_success");
                qv::server::player_tracker::remove(&c);
            } else {
                send_encrypted(c, "logout_failure");
            }
        } else if (type == "delete_account") {
            std::string id = r.steam_id();
            std::string hash = r.str();
            Value user = first(co_await round::settled(ask("get_user_by_steam_id", Value(id))));
            if (!user.is_table()) {
                failure(c, "delete_account_failure", "No user with steam id '" + id + "' registered");
                co_return Values{};
            }
            std::string stored = user.get(Value("password_hash")).is_string() ? user.get(Value("password_hash")).as_string() : std::string();
            // A legacy row is not rehashed here, unlike at login, because the row is about to be
            // deleted.
            Values checked = co_await check_password(stored, hash);
            if (!password_result(checked)) {
                failure(c, "delete_account_failure", "Invalid password for user matching '" + id + "'");
                co_return Values{};
            }
            co_await round::settled(ask("remove_login_tokens", Value(id)));
            co_await round::settled(ask("delete", Value(id)));
            send_encrypted(c, "delete_account_success");
        }
        co_return Values{};
    } catch (const std::exception& e) {
        co_return Values{Value(std::string(e.what()))};
    }
}

// Answers with up to six top records and the player's own. The validator string is first resolved
// to a pack, a level and a difficulty through the mirrored table; requests that fail a check are
// dropped without an answer.
async::promise handle_leaderboard(std::string payload, ClientData& c) {
    try {
        Reader r(payload);
        std::string token = r.token();
        std::string validator = r.str();
        if (!token_matches(c, token) || !c.login_data->ready) co_return Values{};
        Value v = validators();
        if (!v.is_table() || !v.get(Value("set")).is_table() || !v.get(Value("set")).get(Value(validator)).truthy()) {
            logger()("Requested leaderboards for unsupported level validator.");
            co_return Values{};
        }
        // The conditional produces a temporary, and binding it to the reference keeps it alive to
        // the end of the function.
        const Value& target = v.get(Value("to_id")).is_table() ? v.get(Value("to_id")).get(Value(validator)) : Value();
        // A target that is not a table is passed through unchanged by all three lines. It cannot
        // be both a string and a number, so the type test below rejects it.
        const Value& pack = target.is_table() ? target.get(Value("pack")) : target;
        const Value& level = target.is_table() ? target.get(Value("level")) : target;
        const Value& mult = target.is_table() ? target.get(Value("difficulty_mult")) : target;
        if (!pack.is_string() || !level.is_string() || !mult.is_number()) {
            logger()("Unsupported level: " + peer_text(validator));
            co_return Values{};
        }
        Value settings = Value::table();
        // The encoded settings are part of the lookup key, so they must be built as settings_key
        // in game_thread.cpp builds them when a score is saved. Both round to single precision:
        // 1.1 becomes about 1.1000000238, and an unrounded 1.1 would encode to different bytes.
        settings.set(Value("difficulty_mult"), Value(compat::numeric::float_round(mult.as_number())));
        std::string encoded = msgpack::encode(settings);
        logger()("Getting leaderboard for '" + level.as_string() + "' from '" + pack.as_string() + "'");
        Values board = co_await round::settled(ask("get_leaderboard", pack, level, Value(encoded), Value(c.login_data->steam_id), Value(6)));
        Value rows = first(board);
        Value own = board.size() > 1 ? board[1] : Value();
        std::size_t n = rows.is_table() ? rows.as_table().array.size() : 0;
        // Limits the answer to six records even if more rows come back. A result that is not a
        // table gives n = 0, and a board with no records is still sent.
        std::size_t k = std::min<std::size_t>(6, n);
        Writer w;
        w.str(validator).u64(k);
        for (std::size_t i = 0; i < k; ++i) {
            const Value& row = rows.as_table().array[i];
            write_record(w, row, row.get(Value("position")).as_number());
        }
        if (own.is_table()) {
            // This byte tells the client whether one more record, the player's own, follows.
            w.u8(1);
            write_record(w, own, own.get(Value("position")).as_number());
        } else {
            w.u8(0);
        }
        send_encrypted(c, "top_scores_and_own_score", w.take());
        co_return Values{};
    } catch (const std::exception& e) {
        co_return Values{Value(std::string(e.what()))};
    }
}

// The length is checked before anything is stored, so a malformed key leaves the connection's
// earlier keys in place.
void handle_public_key(const std::string& payload, ClientData& c) {
    if (payload.size() != crypto::kx_public_key_bytes)
        throw std::runtime_error("client public key has " + std::to_string(payload.size()) + " bytes, not 32");
    c.key = payload;
    logger()("client pub key: " + key_text(payload));
    auto keys = crypto::kx_server_session_keys(server_keys(), payload);
    if (keys) {
        c.receive_key = keys->receive;
        c.transmit_key = keys->transmit;
    } else {
        // Both keys are cleared so that none from an earlier exchange stay in use. Until a new
        // exchange succeeds, envelopes are dropped and send_encrypted raises.
        c.receive_key.reset();
        c.transmit_key.reset();
    }
    // Sent outside an envelope, because the client needs this key to derive the session keys in
    // the first place.
    c.send_packet21("public_key", server_keys().public_key);
}

// Handles the packets that need no database wait, so it is an ordinary function whose exceptions
// reach the catch in dispatch. A type matching none of the branches does nothing.
void handle_token_packet(const std::string& type, const std::string& payload, ClientData& c) {
    Reader r(payload);
    if (type == "ready") {
        // For ready, and for request_server_status below, the whole payload is the token, so
        // nothing is read through r.
        if (token_matches(c, payload)) c.login_data->ready = true;
        else logger()("client sent ready with invalid login token");
    } else if (type == "started_game") {
        std::string token = r.token();
        std::string validator = r.str();
        if (!token_matches(c, token)) {
            logger()("client started game with invalid login token");
        } else if (!c.login_data->ready) {
            logger()("client sent started_game packet before ready");
        } else {
            // The level marks that a run is open and the start time is taken from the server's
            // clock. compressed_replay needs both.
            c.current_level = validator;
            c.start_time = platform::timer::now();
            logger()("client started game on " + peer_text(validator));
        }
    } else if (type == "compressed_replay") {
        std::string token = r.token();
        // The number is not used, but it has to be read so that rest() starts at the first byte of
        // the replay.
        r.u64();
        std::string replay = r.rest();
        if (!token_matches(c, token)) {
            logger()("sent compressed replay with invalid login token");
        } else if (!c.login_data->ready || !c.current_level) {
            logger()("sent compressed replay without client being ready or having started a game");
        } else {
            logger()("game ended, verifying replay...");
            // Seconds between the two packets as measured by the server. verify_replay in
            // game_thread.cpp compares this real time with the time the replay takes in the game.
            double time = platform::timer::now() - c.start_time.value_or(platform::timer::now());
            qv::server::game::verify_replay_and_save_score(replay, time, c.login_data->steam_id);
            // Closes the run, so another replay is refused until a new started_game arrives.
            c.current_level.reset();
        }
    } else if (type == "request_server_status") {
        if (!token_matches(c, payload)) return;
        Value v = validators();
        const Value& list = v.is_table() ? v.get(Value("list")) : v;
        std::size_t n = list.is_table() ? list.as_table().array.size() : 0;
        Writer w;
        w.u8(qv::server::version::COMPAT_PROTOCOL_VERSION);
        w.s32(qv::server::version::COMPAT_GAME_VERSION.major);
        w.s32(qv::server::version::COMPAT_GAME_VERSION.minor);
        w.s32(qv::server::version::COMPAT_GAME_VERSION.micro);
        w.u64(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Value& s = list.as_table().array[i];
            // An entry that is not a string is still written, as an empty one, because the count n
            // has already been sent.
            w.str(s.is_string() ? s.as_string() : std::string());
        }
        send_encrypted(c, "server_status", w.take());
    }
}

// Routes one packet by type. Depth 0 means straight from the wire and 1 means out of an envelope.
// Whatever a handler throws or returns as error text ends up in the promise's result, where an
// empty result means the connection may go on.
async::promise dispatch(std::string type, std::string payload, ClientData& c, int depth) {
    try {
        if (unhandled(type)) {
            logger()("Unhandled packet type: '" + type + "'");
            co_return Values{};
        }
        if (depth == 0 && !taken_bare(type)) {
            logger()("Dropped a '" + type + "' packet sent outside an envelope");
            co_return Values{};
        }
        if (type == "encrypted_msg") {
            Values r = co_await handle_envelope(std::move(payload), c, depth);
            co_return r;
        }
        if (type == "heartbeat" || type == "disconnect") co_return Values{};
        if (type == "public_key") {
            handle_public_key(payload, c);
        } else if (type == "register" || type == "login" || type == "logout" || type == "delete_account") {
            Values r = co_await handle_account(type, std::move(payload), c);
            co_return r;
        } else if (type == "request_top_scores_and_own_score") {
            Values r = co_await handle_leaderboard(std::move(payload), c);
            co_return r;
        } else {
            handle_token_packet(type, payload, c);
        }
        co_return Values{};
    } catch (const std::exception& e) {
        co_return Values{Value(std::string(e.what()))};
    }
}

}  // namespace

const crypto::KeyPair& server_keys() {
    // One pair for the life of the process, made at first use.
    static const crypto::KeyPair keys = crypto::kx_keypair();
    return keys;
}

// Blocks until the validators have arrived and throws if they cannot be loaded, so replay
// verification is not started without them.
void init(bool render_top_scores) {
    server_keys();
    logger()("server public key: " + key_text(server_keys().public_key));
    async::promise p = asset_system::request(Value(validators_key), "compat.steam_level_validators");
    async::busy_await(p);
    if (!p.resolved()) {
        throw std::runtime_error("could not load the level validators: " +
                                 (p.result().empty() ? std::string("nil") : log::to_text(p.result()[0])));
    }
    qv::server::game::init(render_top_scores);
}

// dispatch takes its own copy of the type, so the caller's string may go away while the coroutine
// is suspended.
async::promise process(const std::string& type, std::string payload, ClientData& client) {
    return dispatch(type, std::move(payload), client, 0);
}

void send_encrypted(ClientData& c, const std::string& type, const std::string& payload) {
    auto number = packet_types::server_number(type);
    // An unknown type is logged and dropped before the keys are looked at, so it does not raise
    // even on a connection without keys.
    if (!number) {
        logger()("invalid packet type '" + type + "'");
        return;
    }
    if (!c.transmit_key) throw std::runtime_error("cannot seal an answer: the connection has no session keys");
    std::string plain;
    plain.reserve(payload.size() + 1);
    // The type number goes inside the sealed part, mirroring what handle_envelope expects. A
    // logout_success has no payload, so its plaintext is the single byte 8.
    plain.push_back(static_cast<char>(*number));
    plain += payload;
    // secretbox requires that a nonce is not reused under the same key, hence fresh random bytes
    // for each message.
    std::string nonce = crypto::random_bytes(crypto::secretbox_nonce_bytes);
    std::string box = crypto::secretbox_easy(plain, nonce, *c.transmit_key);
    Writer w;
    // secretbox adds a 16-byte tag, so a 10-byte payload gives a plain size of 11 and a box size
    // of 27.
    w.raw(nonce).u64(plain.size()).u64(box.size()).raw(box);
    c.send_packet21("encrypted_msg", w.bytes());
}

}  // namespace qv::server::game21::packet_handler
