/*
 * Formats values as text and routes finished lines. A log line goes first to the process-wide
 * listener, then either to the calling thread's sink or to standard output. Plain prints skip the
 * listener and the identity test but honour the sink.
 */
#include "log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/filesystem.hpp"

namespace qv::log {

std::string format_number(double d) {
    char buf[64];
    // Fourteen digits hide rounding noise: 0.1 + 0.2 prints as 0.3. The text therefore need not
    // read back as the same number.
    std::snprintf(buf, sizeof buf, "%.14g", d);
    return buf;
}

std::string text_of(const platform::Value& v) {
    if (v.is_string()) return v.as_string();
    if (v.is_number()) return format_number(v.as_number());
    return {};
}

std::string to_text(const platform::Value& v) {
    using T = platform::Value::Type;
    switch (v.type()) {
        case T::nil: return "nil";
        case T::boolean: return v.as_bool() ? "true" : "false";
        case T::number: return format_number(v.as_number());
        case T::uint64: return std::to_string(v.as_uint64()) + "ULL";
        case T::string: return v.as_string();
        case T::table: {
            char buf[48];
            // The text is the table's address, so two tables with equal entries print differently.
            std::snprintf(buf, sizeof buf, "table: %p", static_cast<const void*>(&v.as_table()));
            return buf;
        }
        case T::handle: return std::string(v.as_handle()->type_name());
    }
    return "?";
}

std::string format_line(std::string_view module, const std::vector<std::string>& values) {
    char date[128];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The program never calls setlocale, so %c is the C locale's.
    std::strftime(date, sizeof date, "%c", &local);
    std::string line;
    line.reserve(64);
    line += '[';
    line += date;
    line += "] [";
    line += module;
    line += ']';
    for (const auto& v : values) {
        line += '\t';
        line += v;
    }
    return line;
}

namespace {
// Guards current_listener, which all threads share.
std::mutex listener_mutex;
Listener current_listener;
// Each thread has its own sink, so no lock is needed to set or call it.
thread_local Sink thread_sink;

void write_out(const std::string& line) {
    // One write per line so lines of different threads never mix.
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushing puts each line out at once, even when standard output is a buffered pipe or file.
    std::fflush(stdout);
}
}  // namespace

void set_thread_sink(Sink sink) { thread_sink = std::move(sink); }
bool has_thread_sink() { return static_cast<bool>(thread_sink); }

void print_line(const std::vector<std::string>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += '\t';
        text += values[i];
    }
    text += '\n';
    if (thread_sink) thread_sink(text);
    else write_out(text);
}

void set_listener(Listener listener) {
    std::lock_guard lock(listener_mutex);
    current_listener = std::move(listener);
}

void write_line(std::string_view module, const std::vector<std::string>& values) {
    {
        // The lock is held through the call, so listener calls don't overlap and set_listener
        // waits for a running one. A listener that logged or called set_listener would lock the
        // same mutex again on its own thread.
        std::lock_guard lock(listener_mutex);
        if (current_listener) {
            std::string text;
            for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "\t" : "") + values[i];
            current_listener(module, text);
        }
    }
    if (thread_sink) {
        // The client asked for this output: the test identity does not silence it.
        thread_sink(format_line(module, values) + '\n');
        return;
    }
    if (platform::fs::identity() == "qvtest") return;
    write_out(format_line(module, values) + '\n');
}

}  // namespace qv::log
