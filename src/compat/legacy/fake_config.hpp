// The settings file "config.json" that 1.92 and 2.0 level scripts may read: a fixed text per
// version with fifteen placeholders filled from the player's settings (read through `config`, so
// a setting official mode locks reads as its default while official mode is on).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/value.hpp"

namespace qv::compat::legacy::fake_config {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting's value by name (nil when unknown).
using Getter = std::function<platform::Value(const std::string& name)>;

// Fills the placeholders of `text` in their fixed order; throws Error "<name> not found in
// config string." for a placeholder the text lacks.
std::string fill(std::string text, const Getter& get);

}  // namespace qv::compat::legacy::fake_config
