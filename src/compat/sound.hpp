// The sound service the games of every version share: the built-in game sounds and the sounds
// of packs, by name. Silent when headless.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async.hpp"
#include "audio/object.hpp"
#include "platform/value.hpp"

namespace qv::compat::sound {

using SoundMap = std::map<std::string, audio::SoundDataPtr>;

// The running pack as the service sees it (the pack's full data).
class Pack {
public:
    virtual ~Pack() = default;
    virtual const std::string& id() const = 0;
    virtual int version() const = 0;  // 192, 20 or 21
    // The pack's sound of that file name (with ".ogg"), or null.
    virtual audio::SoundDataPtr sound(const std::string& file_name) const = 0;
};

struct RegisteredPack {
    int version;
    std::string id;
    std::string folder;
};

// What the service needs of the asset system and the game handler.
class Assets {
public:
    virtual ~Assets() = default;
    // Requests the asset "game_sounds" (loader "compat.all_game_sounds"); `done` runs once it
    // is mirrored into this thread.
    virtual void request_game_sounds(std::function<void()> done) = 0;
    // The mirrored "game_sounds" map, or null while it is not mirrored.
    virtual const SoundMap* game_sounds() = 0;
    // The game handler's pack register (get_packs).
    virtual std::vector<RegisteredPack> registered_packs() = 0;
    // Requests a keyed asset; `ready` runs with the mirrored value after the mirror update
    // that delivers it (null when the asset is no sound map). The asset stays loaded.
    virtual void request(const std::string& key, const std::string& loader, std::vector<platform::Value> args,
                         std::function<void(const SoundMap*)> ready) = 0;
};

void set_assets(std::shared_ptr<Assets> assets);

// Requests the game sounds; `done` runs when they are mirrored.
void init(std::function<void()> done = nullptr);
// `init` as a promise that resolves when the sounds are mirrored, or at once (logged) in a build or
// thread without the asset system's sounds, which then plays silently.
async::promise init_async();
void play_game(const std::string& file_name);
void play_pack(const Pack& pack, const std::string& name);

// The mirror key of another pack's sounds: "sound_datas_", version, "_", folder.
std::string pack_sounds_key(int version, const std::string& folder);

}  // namespace qv::compat::sound
