/*
 * Lets the sound service read sounds and packs from the calling thread's mirror instead of from
 * the index thread. Requests go out through the facade, and when their promise resolves the value
 * is read back from the mirror and converted to a SoundMap. Conversions are cached per key, and a
 * listener on the mirror marks a cached map as stale.
 */
#include "asset_system/loaders/compat/sound_assets.hpp"

#include <map>
#include <set>
#include <string>

#include "asset_system.hpp"
#include "asset_system/loaders/compat.hpp"
#include "asset_system/loaders/pack.hpp"
#include "asset_system/mirror_client.hpp"

namespace qv::asset_system::loaders::compat::sound_assets {

namespace sound = ::qv::compat::sound;
using platform::Value;

namespace {

sound::SoundMap to_sound_map(const Value& v) {
    sound::SoundMap out;
    if (!v.is_table()) return out;
    for (const auto& [k, s] : v.as_table().hash) {
        if (!k.is_string() || !s.is_handle()) continue;
        // A handle of another type yields no sound data and is left out, like entries without a
        // text key.
        if (auto data = s.handle_as<platform::sound::SoundData>()) out.emplace(k.as_string(), std::move(data));
    }
    return out;
}

class MirroredSounds : public sound::Assets {
public:
    void request_game_sounds(std::function<void()> done) override {
        asset_system::request(Value(game_sounds_key), "compat.all_game_sounds").done([done](const async::Values&) {
            if (done) done();
        });
    }

    const sound::SoundMap* game_sounds() override { return converted(game_sounds_key); }

    std::vector<sound::RegisteredPack> registered_packs() override {
        std::vector<sound::RegisteredPack> out;
        // Read from the mirror at each call and not cached; a register that has not arrived as a
        // table gives an empty list.
        for (const auto& p : pack::register_from_value(asset_system::mirror().get(Value(pack::register_key)))) {
            out.push_back({static_cast<int>(p.game_version), p.id, p.folder_name});
        }
        return out;
    }

    void request(const std::string& key, const std::string& loader, std::vector<Value> args,
                 std::function<void(const sound::SoundMap*)> ready) override {
        // The promise carries no value, but the mirror holds it under the key before the promise
        // resolves, so converted can read it here.
        asset_system::request(Value(key), loader, std::move(args)).done([this, key, ready](const async::Values&) {
            if (ready) ready(converted(key));
        });
    }

private:
    // The table address and entry count identify the mirrored table that sounds was made from. A
    // null address forces a new conversion.
    struct Cached {
        const platform::Table* table = nullptr;
        std::size_t entries = 0;
        sound::SoundMap sounds;
    };

    // The mirrored map as sound data, converted again whenever the mirror's table changed.
    const sound::SoundMap* converted(const std::string& key) {
        const Value& v = asset_system::mirror().get(Value(key));
        // Null tells the caller that the mirror has no sound table under this key, which differs
        // from an empty map.
        if (!v.is_table()) return nullptr;
        Cached& c = (*cache_)[key];
        if (!listening_.count(key)) {
            listening_.insert(key);
            // The listener holds the cache weakly, so it does not keep it alive, and does nothing
            // once the owning object is gone.
            std::weak_ptr<std::map<std::string, Cached>> cache = cache_;
            mirror_client::listen(Value(key), mirror_client::make_callback([cache, key](const Value&) {
                if (auto c = cache.lock()) (*c)[key].table = nullptr;
            }));
        }
        // A different address means a replaced table and a different count one that grew or
        // shrank. A change in place that keeps the count, such as one reloaded sound, is noticed
        // only because the listener cleared the address.
        if (c.table != &v.as_table() || c.entries != v.as_table().hash.size()) {
            c.sounds = to_sound_map(v);
            c.table = &v.as_table();
            c.entries = v.as_table().hash.size();
        }
        // Map nodes do not move, so this pointer survives conversions of other keys, but the
        // contents change when this key is converted again.
        return &c.sounds;
    }

    std::shared_ptr<std::map<std::string, Cached>> cache_ = std::make_shared<std::map<std::string, Cached>>();
    std::set<std::string> listening_;
};

}  // namespace

std::shared_ptr<sound::Assets> make() { return std::make_shared<MirroredSounds>(); }

}  // namespace qv::asset_system::loaders::compat::sound_assets
