// The generic loaders of the program's own files: `image` (path), `font` (path, size) and
// `sound_data` (path). Images and fonts are created on the main thread (tasks "create_image" and
// "create_font"); sound data is decoded in the index thread.
#pragma once

#include <vector>

#include "platform/value.hpp"

namespace qv::asset_system::loaders {

using platform::Value;

// Registers the three loaders and their main-thread operations.
void register_loaders();

Value image(const std::vector<Value>& arguments);
Value font(const std::vector<Value>& arguments);
Value sound_data(const std::vector<Value>& arguments);

}  // namespace qv::asset_system::loaders
