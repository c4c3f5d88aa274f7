/*
 * Turns environment text into checked values, read anew at each call and cached nowhere. Text
 * settings come straight from env(), numeric ones through number(), after which each getter
 * applies its own range. A value that fails a check gives the default without any message.
 */
#include "server/settings.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace qv::server::settings {

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::optional<double> number(const char* name) {
    auto v = env(name);
    if (!v) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(v->c_str(), &end);
    // The whole text must be one finite number: "10s", "inf" and "nan" give nothing.
    if (end == v->c_str() || *end || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::uint16_t port_of(const char* name, std::uint16_t fallback) {
    auto d = number(name);
    // Checked before the cast, which is undefined for a double out of range; 70000 and 80.5 give
    // the fallback, 0 passes.
    if (!d || *d < 0 || *d > 65535 || *d != std::floor(*d)) return fallback;
    return static_cast<std::uint16_t>(*d);
}

}  // namespace

std::string address() { return env("QVANE_SERVER_ADDRESS").value_or("0.0.0.0"); }
std::uint16_t port() { return port_of("QVANE_SERVER_PORT", 50505); }
std::uint16_t console_port() { return port_of("QVANE_CONSOLE_PORT", 50506); }

double idle_timeout_seconds() {
    auto d = number("QVANE_SERVER_IDLE_TIMEOUT");
    if (!d || !(*d > 0)) return 600;
    return *d * 60;
}

double console_timeout_seconds() {
    auto d = number("QVANE_CONSOLE_TIMEOUT");
    if (!d || !(*d > 0)) return 10;
    return *d;
}

std::string web_address() { return env("QVANE_WEB_ADDRESS").value_or("*"); }
std::uint16_t web_port() { return port_of("QVANE_WEB_PORT", 8001); }
std::uint16_t web_plain_port() { return port_of("QVANE_WEB_PLAIN_PORT", 8003); }

double web_request_timeout_seconds() {
    auto d = number("QVANE_WEB_REQUEST_TIMEOUT");
    return d && *d > 0 ? *d : 30;
}
double web_close_timeout_seconds() {
    auto d = number("QVANE_WEB_CLOSE_TIMEOUT");
    return d && *d > 0 ? *d : 10;
}
std::size_t web_max_connections() {
    auto d = number("QVANE_WEB_MAX_CONNECTIONS");
    // A fraction is cut off, so 12.9 gives 12; a value out of range gives 1024, not the nearest
    // bound.
    return d && *d >= 1 && *d < 1e6 ? static_cast<std::size_t>(*d) : 1024;
}

platform::crypto::PasswordCost password_cost() {
    auto v = env("QVANE_SERVER_PASSWORD_COST");
    if (!v || *v == "interactive") return platform::crypto::password_cost_interactive();
    if (*v == "min") return platform::crypto::password_cost_min();
    auto colon = v->find(':');
    if (colon != std::string::npos) {
        char* e1 = nullptr;
        char* e2 = nullptr;
        unsigned long long ops = std::strtoull(v->c_str(), &e1, 10);
        unsigned long long kib = std::strtoull(v->c_str() + colon + 1, &e2, 10);
        auto min = platform::crypto::password_cost_min();
        // e1 must stop at the colon and e2 at the end: "3:65536" reads as 3 and 65536 KiB, or
        // 67108864 bytes. The upper bound on kib also refuses values whose product with 1024 would
        // wrap.
        if (e1 == v->c_str() + colon && !*e2 && ops >= min.ops && kib * 1024 >= min.memory && kib < (1ull << 32))
            return {ops, static_cast<std::size_t>(kib * 1024)};
    }
    return platform::crypto::password_cost_interactive();
}

}  // namespace qv::server::settings
