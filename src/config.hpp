// Every user setting: its definition, its current value in this thread and the settings profile
// ("config/<name>.json" in the save directory) the values are kept in.
//
// Each thread has its own definitions and values. Only the main thread opens, creates, saves or
// deletes profiles; other threads keep the defaults (official mode on) unless they set values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "input_schemes.hpp"
#include "platform/value.hpp"

namespace qv::config {

using platform::Value;
using input_schemes::InputBinding;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called by the settings overlay after it stored a new value; true when it laid the interface
// out again (the overlay then stops passing on the event that caused the change).
using ChangeHandler = std::function<bool(const Value& new_value)>;

struct SettingDefinition {
    std::string name;
    Value default_value;  // boolean, number, text, or a binding list
    std::string category;  // "Gameplay", "UI", "Audio", "General", "Display", "Input" or ""
    std::string display_name;
    std::optional<double> min, max, step;
    // The numbers a stored value may hold: the slider's range (fps_limit also 0, "Unlimited"),
    // or for a number without a control the bounds within which the game still works. Any
    // other number reads as the default.
    std::optional<double> lowest, highest;
    bool zero_allowed = false;
    std::vector<std::string> options;
    ChangeHandler onchange;
    // Editable in the settings overlay only while each named setting reads as the given value.
    std::map<std::string, Value> dependencies;
    std::vector<int> game_version;
    bool can_change_in_offical = true;
};

using Values = std::map<std::string, Value>;

// --- definitions
const std::map<std::string, SettingDefinition>& get_definitions();
// category -> name -> definition
const std::map<std::string, std::map<std::string, const SettingDefinition*>>& get_definitions_by_category();
// The setting names in definition order.
const std::vector<std::string>& definition_order();
const SettingDefinition* find_definition(const std::string& name);
// Attaches the change handler of a setting (replacing an earlier one); throws Error for a name
// without definition.
void set_change_handler(const std::string& name, ChangeHandler handler);
// Runs a setting's change handler with the value, if it has one; its result, false without one.
bool run_change_handler(const std::string& name, const Value& value);

// --- values
// Every defined setting takes a copy of its default; stored names without definition stay.
void set_defaults();
// Stores the value as it is: no check, no change handler.
void set(const std::string& name, Value value);
// nil for a name without definition. A stored value of another type than the default, a number
// that is not finite or lies outside the setting's bounds, or a text that is none of its options
// reads as the default (the stored value stays, and is saved, until something sets another);
// while official mode holds, a locked setting reads as its default. Otherwise the
// stored value itself (a binding list is shared, so edits of it change the setting; whoever
// edits one in place calls `touch` afterwards).
Value get(const std::string& name);
// Marks the stored values changed: for edits made in place through a value `get` handed out.
void touch();
// A number that changes whenever the stored values may have changed: `set`, `set_defaults`,
// a profile read, `get_all` (its caller may write) and `touch`. Caches of derived data (the
// input gate's bindings) check it instead of comparing values at every read.
std::uint64_t generation();
// Typed reads through `get`; throw Error for a name without definition.
bool get_bool(const std::string& name);
double get_number(const std::string& name);
std::string get_string(const std::string& name);
std::vector<InputBinding> get_bindings(const std::string& name);
// All stored values themselves (every stored name, no lock applied).
Values& get_all();
// A new map of `get` of every setting that shapes that game version; binding lists are copies
// in scheme order. Throws Error "game_version should be a number" for anything but a number.
Values get_all(const Value& game_version);

// --- profiles
void create_profile(const std::string& name);
void open_profile(const std::string& name);
std::optional<std::string> get_profile();
void delete_profile(const std::string& name);
std::vector<std::string> list_profiles();
void save();

// The bytes a profile file holds for these values.
std::string encode_values(const Values& values);
// Throws Error unless the name stays a plain file name inside "config/".
void check_profile_name(const std::string& name);
bool is_valid_profile_name(const std::string& name);
// Copies a file that could not be used to a free name beside it ("<path>.broken", then
// "<path>.broken.2", ...) so nothing is lost when it is replaced; the new path.
std::string move_aside(const std::string& path);

// --- threads
// Whether the calling thread is the main thread: set by the start-up of each thread; without
// that, the thread that started the program is the main thread.
bool is_main_thread();
void set_main_thread(bool main);

}  // namespace qv::config
