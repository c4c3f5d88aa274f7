/*
 * Connects a legacy game with its surroundings: the virtual file store, the input layer's replay
 * and the command line. It holds no state of its own; the steering values belong to the caller and
 * are changed through references.
 */
#include "compat/legacy/module.hpp"

#include <exception>

#include "args.hpp"
#include "compat/legacy/virtual_filesystem.hpp"
#include "input.hpp"

namespace qv::compat::legacy::module {

namespace vfs = legacy::virtual_filesystem;
using platform::Value;

void lay_in_files(const std::string& pack_path, const std::string& folder_name, const std::string& config_text,
                  const Value& persistent_data, const log::Logger& logger) {
    vfs::clear();
    vfs::set_pack(pack_path, folder_name);
    vfs::PersistentData files;
    files["config.json"] = config_text;
    // Loaded apart from the persistent data and outside the try, so a failure here reaches the
    // caller instead of being logged.
    vfs::load_files(files);
    files.clear();
    if (persistent_data.is_table()) {
        for (const auto& [path, contents] : persistent_data.as_table().hash) {
            if (path.is_string() && contents.is_string()) files[path.as_string()] = contents.as_string();
        }
    }
    try {
        vfs::load_files(files);
    } catch (const std::exception& e) {
        logger("Could not lay in the persistent data: " + std::string(e.what()));
    }
}

void carry_last_move(const char* key, double& last_move) {
    auto replay = qv::input::get_replay();
    if (!replay || !replay->data.is_table()) return;
    if (qv::input::is_recording()) {
        // A direction of 0 is not written; the replaying branch reads the missing entry back as 0.
        if (last_move != 0) replay->data.set(key, Value(last_move));
    } else if (qv::input::is_replaying()) {
        const Value& carried = replay->data.get(key);
        last_move = carried.is_number() ? carried.as_number() : 0;
    }
}

void steer(bool right, bool left, double& move, double& last_move) {
    if (right && !left) {
        move = 1;
        last_move = 1;
    } else if (left && !right) {
        move = -1;
        last_move = -1;
    } else if (left && right) {
        // last_move stays as it is, so holding both keys keeps one direction instead of flipping
        // at each call.
        move = -last_move;
    } else {
        move = 0;
    }
}

bool headless_run() {
    try {
        return args::get().headless;
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace qv::compat::legacy::module
