// The program's log lines: "[date] [module]" then each value after a tab, on standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/value.hpp"

namespace qv::log {

// A number as C's %.14g writes it; nan and inf as the script runtime writes them.
std::string format_number(double d);

// One value as it appears in a log line.
std::string to_text(const platform::Value& v);
// The text of a string or number field of a file (a number as format_number writes it); empty
// for any other value.
std::string text_of(const platform::Value& v);
inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(const char* s) { return s ? std::string(s) : std::string("nil"); }
inline std::string to_text(bool b) { return b ? "true" : "false"; }
inline std::string to_text(std::nullptr_t) { return "nil"; }
inline std::string to_text(std::nullopt_t) { return "nil"; }
template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string to_text(T n) {
    if constexpr (std::is_integral_v<T> && sizeof(T) == 8 && std::is_unsigned_v<T>) return std::to_string(n);
    else return format_number(static_cast<double>(n));
}
template <class T>
std::string to_text(const std::optional<T>& o) { return o ? to_text(*o) : std::string("nil"); }

// The whole line without its newline, dated now.
std::string format_line(std::string_view module, const std::vector<std::string>& values);
// Writes one line unless the save-directory identity is the test identity.
void write_line(std::string_view module, const std::vector<std::string>& values);
// While set, receives every line of every thread (those the test identity keeps silent too) as
// the module and the values joined by tabs; tests read what was logged through it. It must not log.
using Listener = std::function<void(std::string_view module, const std::string& text)>;
void set_listener(Listener listener);

// Where this thread's output goes instead of standard output while set (the admin console sends
// it to its client): log lines as formatted, prints as their values joined by tabs, each with its
// line feed. An empty sink gives standard output back.
using Sink = std::function<void(const std::string& text)>;
void set_thread_sink(Sink sink);
bool has_thread_sink();

// A plain print (not a log line): the values joined by tabs and a line feed, on standard output
// or this thread's sink, whatever the identity.
void print_line(const std::vector<std::string>& values);
template <class... A>
void print(const A&... values) {
    print_line(std::vector<std::string>{to_text(values)...});
}

class Logger {
public:
    explicit Logger(std::string module) : module_(std::move(module)) {}
    const std::string& module() const { return module_; }

    template <class... A>
    void operator()(const A&... values) const {
        write_line(module_, std::vector<std::string>{to_text(values)...});
    }

private:
    std::string module_;
};

}  // namespace qv::log
