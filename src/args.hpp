// The parsed command line. The main thread parses it once and publishes it on the channel
// "command_line_arguments"; every other thread reads its own copy from there, with `headless`
// set, since only the main thread owns the window.
#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.hpp"

namespace qv::args {

struct Args {
    std::optional<std::string> replay_file;
    bool replay_viewer = false;
    bool headless = false;
    bool server = false;
    bool render = false;
    bool web = false;
    std::optional<std::string> migrate;
    // (version text, path) in command-line order
    std::vector<std::pair<std::string, std::string>> mount_pack_folder;
    bool extract_working_replays = false;
    bool is_main_headless = false;

    platform::Value to_value() const;
    static Args from_value(const platform::Value& v);
    bool operator==(const Args&) const = default;
};

// Outcome of parsing: the arguments, or the exit the parser chose (help shown: 0; a wrong
// command line: non-zero), with what it printed.
struct ParseResult {
    std::optional<Args> args;
    int exit_code = 0;
    std::string out;  // usage text (help)
    std::string err;  // the parser's complaint
};

// Parses the arguments after the program name (the framework's own arguments are already
// removed) and applies the headless rules.
ParseResult parse(const std::vector<std::string>& arguments);

// `headless` becomes true for the server without rendering, for --migrate and for
// --extract-working-replays; `is_main_headless` then copies it.
void apply_headless_rules(Args& a);

// Main thread: publishes the table on "command_line_arguments" and keeps it as this thread's copy.
void set_main(const Args& a);
// This thread's copy. Outside the main thread it is read (not taken) from the channel, with
// `headless` true; fails when the main thread has not published it.
const Args& get();

// Whether the calling thread runs without a window (its copy's `headless`), and whether the main
// thread does (`is_main_headless`). Before the main thread published the command line (tests,
// tools) both tell whether no window is open.
bool headless();
bool main_headless();

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qv::args
