/*
 * Finds sounds by name and hands them to the audio layer. The asset source given to set_assets is
 * kept in local state and must be there before init, which asks it for the game sounds. A pack
 * sound is looked for among the game sounds, then in the running pack, and last in another pack of
 * the same version, whose sounds are requested and played once they arrive.
 */
#include "compat/sound.hpp"

#include "audio/audio.hpp"
#include "context.hpp"
#include "log.hpp"

namespace qv::compat::sound {

namespace {

const log::Logger logger("compat.sound");

struct State {
    std::shared_ptr<Assets> assets;
};

State& state() { return local<State>(); }

// The game sound of that name; false when the game sounds are not there yet.
bool find_game_sound(const std::string& name, audio::SoundDataPtr& out) {
    // Two kinds of miss: false means there is no map yet, while true with a null `out` means the
    // map has no such name.
    const SoundMap* sounds = state().assets ? state().assets->game_sounds() : nullptr;
    if (!sounds) {
        logger("sound module used without initializing first");
        return false;
    }
    auto it = sounds->find(name);
    out = it == sounds->end() ? nullptr : it->second;
    return true;
}

// A pack id taken from a sound name names a folder: it must not step out of the packs folder.
bool safe_folder(const std::string& folder) {
    if (folder.empty() || folder == "." || folder == "..") return false;
    // The explicit length 4 keeps the NUL character in the set; without it the text would end
    // after the colon.
    return folder.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

}  // namespace

void set_assets(std::shared_ptr<Assets> assets) { state().assets = std::move(assets); }

void init(std::function<void()> done) {
    auto& assets = state().assets;
    if (!assets) throw std::runtime_error("sound module has no asset source");
    // An empty `done` is replaced by a function that does nothing, so the asset source always gets
    // something it can call.
    assets->request_game_sounds(done ? std::move(done) : [] {});
}

async::promise init_async() {
    return async::promise([](async::promise::Settle resolve, async::promise::Settle) {
        try {
            init([resolve] { resolve({}); });
        } catch (const std::exception& e) {
            logger("sounds unavailable:", e.what());
            resolve({});
        }
    });
}

std::string pack_sounds_key(int version, const std::string& folder) {
    return "sound_datas_" + std::to_string(version) + "_" + folder;
}

void play_game(const std::string& file_name) {
    if (audio::headless()) return;
    audio::SoundDataPtr s;
    if (find_game_sound(file_name, s)) audio::play_sound(s);
}

void play_pack(const Pack& pack, const std::string& name) {
    if (audio::headless()) return;
    audio::SoundDataPtr s;
    // Game sounds come first, so a pack cannot replace one by using its name.
    if (find_game_sound(name, s) && s) {
        audio::play_sound(s);
        return;
    }
    // The last underscore divides pack id from file name: "my_pack_hit.ogg" gives "my_pack" and
    // "hit.ogg". Pack ids may therefore contain underscores, but file names may not.
    auto cut = name.rfind('_');
    if (cut == std::string::npos) {
        logger("Sound not found:", name);
        return;
    }
    const std::string pack_id = name.substr(0, cut);
    const std::string file_name = name.substr(cut + 1);
    if (pack_id == pack.id()) {
        if (auto own = pack.sound(file_name)) audio::play_sound(own);
        else logger("Sound not found:", name);
        return;
    }
    const int version = pack.version();
    std::string folder = pack_id;
    auto& assets = state().assets;
    if (!assets) return;
    // For 2.1 the id and the folder can differ, so the register translates; an unregistered id is
    // itself tried as the folder.
    if (version == 21) {
        for (const RegisteredPack& p : assets->registered_packs()) {
            if (p.version == 21 && p.id == pack_id) folder = p.folder;
        }
    }
    if (!safe_folder(folder)) return;
    std::vector<platform::Value> args = {"Sounds", ".ogg", "pack.compat.sound_data", "filename", version, folder};
    // The callback may run after this function has returned, so it holds its own copy of the file
    // name and nothing of `pack`.
    assets->request(pack_sounds_key(version, folder), "pack.compat.load_file_list", std::move(args),
                    [file_name](const SoundMap* sounds) {
                        if (!sounds) return;
                        auto it = sounds->find(file_name);
                        if (it != sounds->end()) audio::play_sound(it->second);
                    });
}

}  // namespace qv::compat::sound
