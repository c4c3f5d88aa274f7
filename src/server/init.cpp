/*
 * Serves the 2.1 protocol over TCP from a single thread, with one coroutine per connection. load
 * runs the start steps and gives back run_round, and each round polls the sockets, pumps worker
 * answers, takes at most one new client and resumes the tasks that can go on. Received bytes
 * gather in the connection's buffer, are cut into length-prefixed frames, pass check_frame and go
 * to the packet handler. Replies return through the client's send_packet21 callback into an outbox
 * that is flushed as the socket accepts bytes. The listener and connections sit in a per-context
 * Loop, so rounds must run in the context where load ran.
 */
#include "server/init.hpp"

#include <deque>
#include <memory>
#include <stdexcept>

#include "asset_system/mirror_client.hpp"
#include "async.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/socket.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"
#include "server/database.hpp"
#include "server/game21/packet_handler.hpp"
#include "server/game21/packet_types.hpp"
#include "server/player_tracker.hpp"
#include "server/round.hpp"
#include "server/settings.hpp"
#include "server/version.hpp"
#include "threadify.hpp"

namespace qv::server::init {

namespace sock = platform::socket;
namespace handler = server::game21::packet_handler;
namespace types = server::game21::packet_types;
using platform::Value;
using async::Values;

namespace {

constexpr std::size_t receive_chunk = 64 * 1024;
constexpr double send_give_up_seconds = 60;
// Limit per connection, counted in framed bytes. A packet that would pass it is dropped instead of
// queued, which bounds the memory held for a client that stops reading.
constexpr std::size_t max_queued_bytes = 8u << 20;

std::string text_of(const Values& v) {
    if (v.empty()) return "nil";
    return v[0].is_string() ? v[0].as_string() : log::to_text(v[0]);
}

struct Connection {
    sock::Connection socket;
    std::string name;
    handler::ClientData client;
    std::string buffer;
    std::size_t head = 0;  // bytes of `buffer` already consumed
    // Body length of the frame being received; unset while its four length bytes are still to
    // come, which keeps a length of 0 distinct from no length.
    std::optional<std::uint32_t> length;
    double last_data = 0;
    struct Outgoing {
        std::string type;
        std::string bytes;
        // Bytes of this packet already given to the socket; a partial send goes on from here.
        std::size_t sent = 0;
        double queued_at = 0;
    };
    std::deque<Outgoing> outbox;
    // Sum of the full sizes of the packets in outbox. Bytes already sent of the front packet still
    // count until it leaves the queue.
    std::size_t queued_bytes = 0;
    round::Task task;
    std::optional<async::promise> result;
    bool readable = false;      // the last poll saw bytes (or a close) waiting
    double last_resumed = 0;

    std::size_t available() const { return buffer.size() - head; }
    // The caller checks available() first. Moving head instead of erasing means that taking a
    // small frame does not shift the rest of the buffer.
    std::string take(std::size_t n) {
        std::string out = buffer.substr(head, n);
        head += n;
        if (head == buffer.size()) {
            buffer.clear();
            head = 0;
        } else if (head > (1u << 16) && head > buffer.size() / 2) {
            // Reached only when the consumed part is over 64 KiB and over half the buffer, so
            // fewer bytes are moved than freed. With 150000 bytes buffered, a head of 80000
            // compacts and a head of 70000 does not.
            buffer.erase(0, head);
            head = 0;
        }
        return out;
    }
};

struct Loop {
    std::optional<log::Logger> logger;
    sock::Listener listener;
    std::vector<std::shared_ptr<Connection>> connections;
    double idle_timeout = 600;
    bool started = false;

    template <class... A>
    void log(const A&... values) const {
        (*logger)(values...);
    }

    // Only the front packet is ever sent, so packets leave in the order they were queued.
    void flush(Connection& c) {
        while (!c.outbox.empty()) {
            auto& out = c.outbox.front();
            std::size_t sent = 0;
            sock::Status s = c.socket.send(std::string_view(out.bytes).substr(out.sent), sent);
            out.sent += sent;
            if (out.sent == out.bytes.size()) {
                c.queued_bytes -= out.bytes.size();
                c.outbox.pop_front();
                continue;
            }
            if (s == sock::Status::ok || s == sock::Status::would_block) {
                if (platform::timer::now() - out.queued_at > send_give_up_seconds) {
                    log("Failed sending packet with type '" + out.type + "' to " + c.name + " due to timeout");
                    c.queued_bytes -= out.bytes.size();
                    c.outbox.pop_front();
                    continue;
                }
                // The packet stays at the front. A non-empty outbox makes has_work true, so the
                // next round does not wait and the task flushes again.
                return;
            }
            log("Failed sending packet with type '" + out.type + "' to " + c.name);
            c.queued_bytes -= out.bytes.size();
            c.outbox.pop_front();
        }
    }

    void send_packet21(Connection& c, const std::string& type, const std::string& payload) {
        auto number = types::server_number(type);
        if (!number) {
            log("Attempted to send packet with invalid type: '" + type + "'");
            return;
        }
        std::string bytes = frame(*number, payload);
        if (c.queued_bytes + bytes.size() > max_queued_bytes) {
            log("Failed sending packet with type '" + type + "' to " + c.name + " due to timeout");
            return;
        }
        c.queued_bytes += bytes.size();
        c.outbox.push_back({type, std::move(bytes), 0, platform::timer::now()});
        flush(c);
    }

    // The tracker knows a connection by the address of its client data, so the entry has to go
    // before the Connection is freed.
    void end(Connection& c) {
        player_tracker::remove(&c.client);
        c.socket.close();
    }

    void close_with_reason(Connection& c, const std::string& reason) {
        log("Closing connection to " + c.name + ". Reason: " + reason);
        end(c);
    }
};

Loop& loop() { return local<Loop>(); }

// The shared_ptr is taken by value so that the coroutine keeps the Connection alive while
// suspended. Each pass handles at most one frame and then yields, so a client with many buffered
// frames cannot hold up the others.
async::promise connection_task(std::shared_ptr<Connection> c) {
    Loop& l = loop();
    l.log("Connection from " + c->name);
    co_await round::next();
    for (;;) {
        l.flush(*c);
        if (!c->length && c->available() >= 4) {
            std::string b = c->take(4);
            std::uint32_t n = 0;
            // The length is big-endian: bytes 00 00 01 02 give 1 * 256 + 2 = 258. The unsigned
            // type matters, as a negative char would set all the higher bits of n.
            for (unsigned char ch : b) n = (n << 8) | ch;
            // Tested on the length alone, so an oversized frame is refused without waiting for its
            // body.
            if (n > settings::max_frame_length) {
                l.close_with_reason(*c, "frame length " + std::to_string(n) + " exceeds the limit of " +
                                            std::to_string(settings::max_frame_length) + " bytes");
                co_return Values{};
            }
            c->length = n;
        }
        if (c->length && c->available() >= *c->length) {
            std::string body = c->take(*c->length);
            c->length.reset();
            FrameCheck check = check_frame(body);
            if (check.action == FrameCheck::Action::close) {
                l.close_with_reason(*c, check.reason);
                co_return Values{};
            }
            if (check.action == FrameCheck::Action::dispatch) {
                // check_frame asks for dispatch only when client_name knows the type, so name
                // holds a value here. The payload starts after the 7 header bytes.
                auto name = types::client_name(check.packet_type);
                Values failed = co_await handler::process(std::string(*name), body.substr(7), c->client);
                if (!failed.empty()) throw std::runtime_error(text_of(failed));
            }
            co_await round::next();
            // Skips the receive below, so frames already buffered are served before more bytes are
            // read.
            continue;
        }
        sock::Status s = c->socket.receive(c->buffer, receive_chunk);
        double now = platform::timer::now();
        if (s == sock::Status::ok) {
            c->last_data = now;
        } else if (s == sock::Status::closed) {
            l.log("Client " + c->name + " disconnected");
            l.end(*c);
            co_return Values{};
        } else if (now - c->last_data > l.idle_timeout) {
            // A receive that brought nothing ends up here. Only received bytes move last_data, so
            // packets sent to a silent client do not extend its time.
            l.close_with_reason(*c, "no data for " + log::format_number(l.idle_timeout) + " seconds");
            co_return Values{};
        }
        co_await round::next();
    }
}

// The coroutine will not reach its own co_return after an error, so a resolved result is stored
// for it; run_round then erases the connection like one that ended normally.
void fail(Loop& l, Connection& c, const std::string& error) {
    l.log("Error in coroutine:", error);
    player_tracker::remove(&c.client);
    l.log("Forcibly closing client:", c.socket.close());
    c.result = async::resolved();
}

// Resumes one task; a failure ends that connection only.
void resume(Loop& l, Connection& c) {
    try {
        round::resume(c.task);
    } catch (const std::exception& e) {
        fail(l, c, e.what());
    }
}

void accept_one(Loop& l) {
    auto accepted = l.listener.accept();
    if (!accepted) return;
    auto c = std::make_shared<Connection>();
    c->socket = std::move(*accepted);
    c->socket.set_keep_alive(true, 60, 10, 6);
    c->socket.set_non_blocking(true);
    c->socket.set_no_delay(true);
    c->name = c->socket.peer_name();
    // Starts the idle clock at accept, so a client that never sends is still measured from its
    // arrival.
    c->last_data = platform::timer::now();
    // The callback is stored inside the Connection it points to. Capturing the shared_ptr instead
    // would make a cycle that keeps the Connection from being freed.
    Connection* raw = c.get();
    c->client.send_packet21 = [raw](const std::string& type, const std::string& payload) {
        loop().send_packet21(*raw, type, payload);
    };
    l.connections.push_back(c);
    {
        // The coroutine starts with its own task as the current one; the former value is put back
        // so that later code does not run under this connection's task.
        round::Task*& current = round::current();
        round::Task* previous = current;
        current = &c->task;
        c->result = connection_task(c);
        current = previous;
    }
    if (c->task.ready()) resume(l, *c);
}

// True when the task can go on without new bytes from the socket. With a length of 100, 99
// buffered bytes and an empty outbox it is false; one more byte makes it true.
bool has_work(const Connection& c) {
    return (c.length ? c.available() >= *c.length : c.available() >= 4) || !c.outbox.empty();
}

// Waits for the sockets (at most 10 ms, 0.1 s without clients) unless something can go on at
// once, and notes which connections have bytes waiting.
void wait_for_work(Loop& l) {
    bool busy = false, awaiting = false;
    for (const auto& c : l.connections) {
        if (c->task.waiting_on && !c->task.waiting_on->executed()) awaiting = true;
        if (c->task.waiting_on && c->task.waiting_on->executed()) busy = true;
        if (has_work(*c)) busy = true;
    }
    std::vector<sock::PollItem> items;
    items.reserve(l.connections.size() + 1);
    items.push_back({l.listener.native_handle()});
    // Slot 0 is the listener, so connection i is item i + 1. A closed socket still gets a slot,
    // with -1, to keep the indexes aligned.
    for (const auto& c : l.connections) items.push_back({c->socket.is_open() ? c->socket.native_handle() : -1});
    // Answers of the database and the hashers come on channels, not sockets: look only briefly.
    double timeout = busy ? 0 : l.connections.empty() ? 0.1 : awaiting ? 0.0005 : 0.01;
    sock::poll(items, timeout);
    // A hang-up counts as readable so that the task is resumed and its receive can notice the
    // close.
    for (std::size_t i = 0; i < l.connections.size(); ++i)
        l.connections[i]->readable = items[i + 1].readable || items[i + 1].hung_up;
}

// The order matters: wait_for_work sets the readable flags that the idle test uses, and worker
// answers are pumped before the tasks are looked at, so a task whose answer has just come can go
// on in this round.
void run_round() {
    Loop& l = loop();
    wait_for_work(l);
    if (threadify::loaded()) {
        std::size_t waiting = 0;
        for (const auto& c : l.connections)
            if (c->task.waiting_on && !c->task.waiting_on->executed()) ++waiting;
        // One update more than there are waiting tasks, and at most 257: three waiting tasks give
        // four calls.
        for (std::size_t i = 0; i <= std::min<std::size_t>(waiting, 256); ++i) threadify::update();
    }
    accept_one(l);
    double now = platform::timer::now();
    // Goes from the back so that an erase does not shift entries still to be visited. A connection
    // that ends during its resume is erased in a later round, as the result is tested first.
    for (std::size_t i = l.connections.size(); i-- > 0;) {
        auto c = l.connections[i];
        if (c->result && c->result->executed()) {
            l.connections.erase(l.connections.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (!c->task.ready()) continue;
        // A task that only waits for bytes that have not come is looked at about once a second
        // (for its idle time).
        bool idle = !c->task.waiting_on && !c->readable && !has_work(*c) && now - c->last_resumed < 1;
        if (idle) continue;
        c->last_resumed = now;
        resume(l, *c);
    }
}

}  // namespace

// Shared by the whole process, unlike Loop. Each hook may stay empty, as load tests it before the
// call, but it must be set before load runs.
Hooks& hooks() {
    static Hooks* h = new Hooks;  // filled at start-up by the modules that add threads
    return *h;
}

// The header is "qv", protocol, major, minor, micro and type; minor and micro are not compared.
// The first failed test decides. A body of 6 bytes is closed, while 7 valid bytes are a packet
// with an empty payload.
FrameCheck check_frame(std::string_view body) {
    using A = FrameCheck::Action;
    if (body.size() < 7) return {A::close, "packet shorter than header"};
    if (body[0] != 'q' || body[1] != 'v') return {A::close, "wrong preamble bytes"};
    auto protocol = static_cast<unsigned char>(body[2]);
    auto major = static_cast<unsigned char>(body[3]);
    if (protocol != version::COMPAT_PROTOCOL_VERSION && protocol != version::PROTOCOL_VERSION)
        return {A::close, "wrong protocol version"};
    if (major != version::COMPAT_GAME_VERSION.major && major != version::GAME_VERSION.major)
        return {A::close, "wrong game major version"};
    // Such a frame is ignored and the connection stays open. This comes before the type test, so
    // its type number is not looked at.
    if (protocol == version::PROTOCOL_VERSION) return {A::drop, {}};
    auto type = static_cast<unsigned char>(body[6]);
    if (!types::client_name(type)) return {A::close, "invalid packet type: " + std::to_string(type)};
    return {A::dispatch, {}, type};
}

// The length counts the 7 header bytes and the payload but not itself: a payload of 5 bytes gives
// n = 12, written high byte first as 00 00 00 0c, and 16 bytes in all.
std::string frame(std::uint8_t type, std::string_view payload) {
    std::uint32_t n = static_cast<std::uint32_t>(payload.size() + 7);
    std::string out;
    out.reserve(n + 4);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out += "qv";
    out.push_back(static_cast<char>(version::COMPAT_PROTOCOL_VERSION));
    out.push_back(static_cast<char>(version::COMPAT_GAME_VERSION.major));
    out.push_back(static_cast<char>(version::COMPAT_GAME_VERSION.minor));
    out.push_back(static_cast<char>(version::COMPAT_GAME_VERSION.micro));
    out.push_back(static_cast<char>(type));
    out.append(payload);
    return out;
}

std::function<void()> load(const Options& options) {
    Loop& l = loop();
    if (l.started) throw std::logic_error("the protocol loop runs already in this thread");
    l.logger.emplace(options.log_name);
    l.idle_timeout = settings::idle_timeout_seconds();
    sock::raise_open_file_limit();

    database::set_identity(1);
    if (options.start_web && hooks().create_web_api) hooks().create_web_api();
    database::init();
    handler::init(options.is_thread);
    if (options.start_web) {
        if (hooks().start_web_api) hooks().start_web_api();
        else l.log("The web API is not available in this build");
    }
    if (hooks().start_console) hooks().start_console();

    // Bound after the database and the packet handler are started, so no client is accepted before
    // them.
    l.listener = sock::Listener::bind(settings::address(), settings::port());
    l.listener.set_non_blocking(true);
    l.log("listening on", l.listener.address(), static_cast<double>(l.listener.port()));
    l.started = true;
    return run_round;
}

// Arguments count by position, and a missing one leaves its default. The stop request is tested
// between rounds, so a round under way is finished first.
void thread_entry(std::vector<Value> args) {
    Options o;
    if (!args.empty() && args[0].is_string()) o.log_name = args[0].as_string();
    o.is_thread = args.size() > 1 && args[1].truthy();
    o.start_web = args.size() > 2 && args[2].truthy();
    auto round_function = load(o);
    while (!platform::stop_requested()) {
        asset_system::mirror_client::update();
        round_function();
    }
}

std::shared_ptr<platform::Thread> make_thread() { return platform::Thread::create("server/init", thread_entry); }

// A context without a Loop gives 0, so this may be asked from a thread that runs no server.
std::uint16_t bound_port() {
    auto* l = Context::current().find<Loop>();
    return l && l->listener.is_open() ? l->listener.port() : 0;
}

}  // namespace qv::server::init
