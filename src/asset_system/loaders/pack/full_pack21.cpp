/*
 * Gives a 2.1 game its full pack by requesting it from the asset system and turning the answered
 * table into the game's own record. The returned source starts a coroutine that asks for the pack
 * under "21_" plus its id, waits, and converts the table recursively, dependencies included. The
 * finished record is kept per pack id together with the table it came from, so a later start costs
 * only the request and a pointer comparison. An answer that is no table goes to the fallback
 * source, or raises an error when there is none.
 */
#include "asset_system/loaders/pack/full_pack21.hpp"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "asset_access.hpp"
#include "asset_system/loaders/pack/compat.hpp"
#include "compat/game21/style_data.hpp"
#include "context.hpp"
#include "log.hpp"

namespace qv::asset_system::loaders::pack::full_pack21 {

using ::qv::compat::game21::full_pack::FullPack;
using ::qv::compat::game21::full_pack::PackShader;
using ::qv::compat::game21::full_pack::native_folder;
using log::text_of;
using platform::Value;
namespace style_data = ::qv::compat::game21::style_data;
namespace assets_view = loaders::pack::compat;

namespace {

// The asset system's FullPack value as the 2.1 game's record.
std::shared_ptr<FullPack> from_view(const assets_view::FullPack& view) {
    auto pack = std::make_shared<FullPack>();
    const Value& v = view.value();
    pack->id = view.id();
    pack->folder = view.path();
    pack->real_folder = native_folder(pack->folder);
    pack->info = view.info();
    // The keys are copied out of the table's hash part first, and a field that is absent or no
    // table gives an empty list, so each loop below simply does nothing.
    auto keys = [&v](const char* field) {
        std::vector<Value> out;
        if (v.get(field).is_table()) {
            for (const auto& [k, val] : v.get(field).as_table().hash) out.push_back(k);
        }
        return out;
    };
    for (const auto& id : keys("levels")) pack->levels[text_of(id)] = view.level(id);
    for (const auto& id : keys("styles")) {
        if (auto s = view.style21(id)) pack->styles[text_of(id)] = std::make_shared<style_data::StyleData>(*s);
    }
    for (const auto& id : keys("music")) {
        if (auto m = view.music(id)) pack->music[text_of(id)] = m;
    }
    for (const auto& name : keys("sounds")) {
        if (auto s = view.sound(text_of(name))) pack->sounds[text_of(name)] = s;
    }
    for (const auto& name : keys("shaders")) {
        if (auto c = view.shader(text_of(name))) pack->shaders[text_of(name)] = std::make_shared<PackShader>(*c);
    }
    // Each dependency is converted afresh by recursion and does not pass through the cache, so a
    // pack that two others depend on becomes two separate records.
    for (const auto& id : keys("dependencies")) {
        if (auto dep = view.dependency(text_of(id))) pack->dependencies[text_of(id)] = from_view(*dep);
    }
    return pack;
}

// Conversions kept per mirrored table: a start of the same pack reuses its record until the
// mirror holds a new table (a reload).
struct Converted {
    // Holding the table pointer keeps the old table alive, so its address cannot be reused and
    // comparing pointers is enough to tell a new table.
    std::map<std::string, std::pair<Value::TablePtr, std::shared_ptr<FullPack>>> packs;
};

async::promise from_assets(std::string pack_id, Source fallback) {
    std::vector<Value> args;
    args.emplace_back(21.0);
    args.emplace_back(pack_id);
    async::promise requested =
        asset_access::current().request("21_" + pack_id, "pack.compat.full_load", std::move(args));
    async::Values got = co_await requested;
    if (got.empty() || !got[0].is_table()) {
        if (!fallback) throw std::runtime_error("pack with id '" + pack_id + "' does not exist.");
        async::promise from_folder = fallback(pack_id);
        async::Values f = co_await from_folder;
        co_return async::Results(f);
    }
    auto table = std::get<Value::TablePtr>(got[0].storage());
    auto& cached = qv::local<Converted>().packs[pack_id];
    // This compares the identity of the tables, not their contents.
    if (cached.first != table || !cached.second) cached = {table, from_view(assets_view::FullPack(got[0]))};
    co_return Value(platform::Value::HandlePtr(cached.second));
}

}  // namespace

Source asset_source(Source fallback) {
    return [fallback](const std::string& pack_id) { return from_assets(pack_id, fallback); };
}

}  // namespace qv::asset_system::loaders::pack::full_pack21
