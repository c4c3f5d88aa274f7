// Load on a running ranking server: many 2.1 clients at once, each in a thread of its own.
//
//   server_load <port> <database file> [clients for the first phase] [clients for the second]
//               [mean pause between one client's requests in ms (1000; 0: back to back)]
//
// First phase: that many clients (200) connect, register, log in and ask a leaderboard at once;
// every one must be answered. Second phase: the leaderboard of one level is filled with 10,000
// rows, that many clients (1,000) log in, and each then asks that leaderboard 20 times, pausing
// a random time (uniform, mean as given) before each request; the time from request to answer is
// reported as p50 and p99, with the requests answered per second.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "server/wire_client.hpp"

using namespace qv::test::wire;
using Clock = std::chrono::steady_clock;

namespace {

// Reads a string stored as a 4-byte length followed by its bytes, and moves pos behind it so that
// calls can be chained. A field of length 3 at pos 21 leaves pos at 28.
std::string read_str(const std::string& p, std::size_t& pos) {
    auto n = static_cast<std::size_t>(read_be(p, pos, 4));
    std::string s = p.substr(pos + 4, n);
    pos += 4 + n;
    return s;
}

// Registration and login send this same payload, so the name and password must be built alike for
// both or the login would not match the account.
std::string account(std::uint64_t id, const std::string& name) { return u64(id) + str(name) + str("load-password"); }

// Registers (when asked), logs in and readies; the token.
std::string log_in(Client& c, std::uint64_t id, bool do_register) {
    // The key exchange comes first, because the messages after it are sent sealed.
    c.key_exchange();
    std::string name = "load" + std::to_string(id);
    if (do_register) {
        c.send_sealed(up_register, account(id, name));
        auto r = c.read_sealed(120);
        if (!r || r->type != down_registration_success) throw std::runtime_error("registration failed");
    }
    c.send_sealed(up_login, account(id, name));
    auto l = c.read_sealed(120);
    if (!l || l->type != down_login_success) throw std::runtime_error("login failed");
    // The token is the first 8 bytes of the login answer. It is kept as raw bytes and put in front
    // of the payload of later requests.
    std::string token = l->payload.substr(0, 8);
    c.send_sealed(up_ready, token);
    return token;
}

// Asks the server for its status and searches the list of strings in it for the level's validator,
// so the tool needs no pack name on its command line.
std::string drill_validator(Client& c, const std::string& token) {
    c.send_sealed(up_status, token);
    auto s = c.read_sealed(60);
    if (!s || s->type != down_status) throw std::runtime_error("no status");
    std::size_t pos = 21;
    while (pos < s->payload.size()) {
        std::string v = read_str(s->payload, pos);
        // The suffix is 10 characters long. Requiring more than 10 leaves at least one character
        // in front, from which main() takes the pack name.
        if (v.size() > 10 && v.compare(v.size() - 10, 10, "_drill_m_1") == 0) return v;
    }
    throw std::runtime_error("no validator of the level 'drill'");
}

// Writes the rows straight into the database file instead of sending scores through the server.
// The pack has to be the one the validator names, or the rows would land in a different
// leaderboard from the one requested.
void fill(const std::string& db_path, const std::string& pack, int rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + db_path);
    // The running server may hold a lock on the same file, so SQLite retries for up to 10 seconds
    // before it reports the database as busy.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    // The recursive query counts x from 1 to the bound row count, and each x becomes one row with
    // score x and the id 'filler' followed by x. The ids are therefore distinct, and a single
    // statement inserts the whole set.
    sqlite3_prepare_v2(db,
                       "INSERT INTO scores (level, level_options, pack, score, steam_id, time) WITH RECURSIVE c(x) AS "
                       "(SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) SELECT 'drill', 'ga9kaWZmaWN1bHR5X211bHQB', "
                       "?, x, 'filler' || x, 1 FROM c",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, rows);
    sqlite3_bind_text(st, 2, pack.c_str(), -1, SQLITE_TRANSIENT);
    // One step runs the complete insert. The result is kept in rc so that the statement and the
    // database are closed before a failure is thrown.
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) throw std::runtime_error("filling the leaderboard failed");
}

// Takes a copy to sort, so the caller's order stays as it is, and picks the nearest rank. For
// 20,000 values, p50 is index 10000 and p99 is index 19799. The list must not be empty, since
// size() - 1 would wrap around; main() returns before that can happen.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: server_load <port> <database file> [clients] [clients]\n");
        return 2;
    }
    auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    std::string db_path = argv[2];
    int first = argc > 3 ? std::atoi(argv[3]) : 200;
    int second = argc > 4 ? std::atoi(argv[4]) : 1000;
    const int requests = 20;
    int pause_ms = argc > 5 ? std::atoi(argv[5]) : 1000;

    // Phase 1.
    std::atomic<int> answered{0}, failed{0};
    std::string validator;
    std::mutex m;
    auto t0 = Clock::now();
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < first; ++i) {
            // i is captured by value because the loop changes it while the threads run. The rest
            // is captured by reference, which holds because the threads are joined inside this
            // block.
            threads.emplace_back([&, i] {
                try {
                    Client c(port);
                    // Phase one numbers its accounts from 1,000,000 and phase two from 2,000,000,
                    // so the second registration does not meet names taken by the first.
                    std::string token = log_in(c, 1000000 + i, true);
                    std::string v = drill_validator(c, token);
                    c.send_sealed(up_leaderboard, token + str(v));
                    auto b = c.read_sealed(120);
                    if (!b || b->type != down_leaderboard) throw std::runtime_error("no leaderboard");
                    // The lock guards validator, a plain string that each successful client
                    // writes. It is taken after the answer has arrived, so the clients do not wait
                    // for each other while talking to the server.
                    std::lock_guard lock(m);
                    validator = v;
                    ++answered;
                } catch (const std::exception& e) {
                    // The exception has to be caught inside the thread, as one that left it would
                    // end the whole program.
                    ++failed;
                    std::fprintf(stderr, "client %d: %s\n", i, e.what());
                }
            });
        }
        for (auto& t : threads) t.join();
    }
    double phase1 = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%d clients registered, logged in and asked a leaderboard at once: %d answered, %d failed, %.2f s\n",
                first, answered.load(), failed.load(), phase1);
    // Empty means that no client got its leaderboard. The second phase needs the validator both to
    // find the pack and to ask for the level.
    if (validator.empty()) return 1;

    // Phase 2.
    std::string pack = validator.substr(0, validator.size() - 10);
    fill(db_path, pack, 10000);
    std::vector<double> latencies;
    std::atomic<int> failed2{0};
    // Counts the clients plus the main thread, so no request is sent before the last login has
    // finished or failed.
    std::barrier start(second + 1);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < second; ++i) {
            threads.emplace_back([&, i] {
                std::vector<double> mine;
                std::unique_ptr<Client> c;
                std::string token;
                try {
                    c = std::make_unique<Client>(port);
                    token = log_in(*c, 2000000 + i, true);
                } catch (const std::exception& e) {
                    ++failed2;
                    std::fprintf(stderr, "client %d: %s\n", i, e.what());
                }
                // A client that failed to log in must arrive here too. Otherwise the barrier would
                // never fill, and the other threads and main() would wait forever.
                start.arrive_and_wait();
                if (!c) return;
                // Seeded with the client's number, so the pauses differ between clients but repeat
                // from run to run.
                std::mt19937 random(static_cast<unsigned>(i));
                // Uniform from 0 to twice the mean: 1000 gives 0 to 2000 ms, which averages 1000.
                std::uniform_int_distribution<int> pause(0, 2 * pause_ms);
                try {
                    for (int r = 0; r < requests; ++r) {
                        if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
                        // The clock starts after the pause, so the latency covers just the request
                        // and its answer.
                        auto q = Clock::now();
                        c->send_sealed(up_leaderboard, token + str(validator));
                        auto b = c->read_sealed(120);
                        if (!b || b->type != down_leaderboard) throw std::runtime_error("no leaderboard");
                        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - q).count());
                    }
                } catch (const std::exception& e) {
                    ++failed2;
                    std::fprintf(stderr, "client %d: %s\n", i, e.what());
                }
                std::lock_guard lock(m);
                // Answers received before a failure still count, as the catch above falls through
                // to this point.
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        start.arrive_and_wait();
        // Restarted behind the barrier to leave the logins out. The pauses are included, so the
        // answers per second also depend on them: 1,000 clients with a mean pause of 1 s reach
        // about 1,000 per second at most, however fast the server is.
        t0 = Clock::now();
        for (auto& t : threads) t.join();
    }
    double phase2 = std::chrono::duration<double>(Clock::now() - t0).count();
    if (latencies.empty()) return 1;
    std::printf("%d logged-in clients, %d leaderboard requests each on 10,000 rows, mean pause %d ms: p50 %.2f ms, "
                "p99 %.2f ms, max %.2f ms, %.0f answers/s, %d failed\n",
                second, requests, pause_ms, percentile(latencies, 0.5), percentile(latencies, 0.99),
                *std::max_element(latencies.begin(), latencies.end()), latencies.size() / phase2, failed2.load());
    return failed.load() || failed2.load() ? 1 : 0;
}
