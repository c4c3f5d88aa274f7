// The ranking server's admin console: a thread of its own (database identity 4) that listens on
// 127.0.0.1 at the console port (QVANE_CONSOLE_PORT, 50506), takes one connection at a time and
// from it one command line, runs the command and sends back what it printed, then closes.
//
//     list players | all_players | banned_players | packs
//     ban <steam_id>
//     reload <id> [--resource] [--recursive]
//     inspect-asset-dependencies <asset_id> [--reverse]
//     exit [code] [--schedule | --unschedule]
//
// While a client is connected, everything the thread prints (its log lines too) goes to that
// client. While it waits for a client, a line or a reply it keeps taking its asset mirror
// updates and worker replies, so the asset index is never held up by it for long.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.hpp"

namespace qv::server::control {

// Pending exit codes of `exit --schedule`; the first one counts.
inline constexpr const char* scheduled_exit_channel = "scheduled_exit";
// A command line longer than this (before its line feed) is refused.
inline constexpr std::size_t max_line_bytes = 4096;

// Starts the console thread, once per process.
void start();
void thread_entry(std::vector<platform::Value> args);

// The words of a command line: split at spaces, runs of spaces counting as one.
std::vector<std::string> split_words(std::string_view line);
// A steam id as `ban` takes it: decimal digits without sign or leading zero, at most 2^64-1.
std::optional<std::string> canonical_steam_id(std::string_view text);
// An exit code read as a number (decimal or hexadecimal, finite); nothing for anything else.
std::optional<double> exit_code_number(std::string_view text);

// Parses and runs one command line (carriage returns already dropped); its output is printed
// (log::print), so it reaches the connected client. A command's error is printed as its text.
void run_line(const std::string& line);

}  // namespace qv::server::control
