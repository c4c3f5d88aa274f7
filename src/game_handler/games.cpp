/*
 * Keeps version factories in a registry under the number's decimal text; builtin turns the keys
 * back into integers and runs each factory for the map it returns.
 */
#include "game_handler/games.hpp"

#include <string>

#include "registry.hpp"

namespace qv::game_handler::games {

namespace {
using Factories = registry::Registry<Factory>;
}  // namespace

void define(int version, Factory factory) { Factories::instance().set(std::to_string(version), std::move(factory)); }

std::map<int, std::shared_ptr<game_module::GameModule>> builtin() {
    std::map<int, std::shared_ptr<game_module::GameModule>> out;
    for (const auto& [version, factory] : Factories::instance().snapshot()) out.emplace(std::stoi(version), factory());
    return out;
}

}  // namespace qv::game_handler::games
