// The loaded 2.0 pack a start plays: the asset system's full pack ("20_" + pack id, loader
// "pack.compat.full_load"), or, in a thread without the asset system, the same record read
// straight from "packs20/<pack id>/".
#pragma once

#include <memory>
#include <string>

#include "async.hpp"
#include "compat/pack_data.hpp"

namespace qv::compat::game20::full_pack {

using Pack = pack_data::FullPack;
using Ptr = std::shared_ptr<const Pack>;

// Resolves with the pack as a handle value (a PackHandle); rejects "pack with id '<id>' does not
// exist." when there is none.
async::promise request(const std::string& pack_id);
// The same for the full pack of a 1.92 (192) or 2.0 (20) pack: "<version>_" + pack id.
async::promise request(double version, const std::string& pack_id);

struct PackHandle : platform::Handle {
    explicit PackHandle(Ptr p) : pack(std::move(p)) {}
    std::string_view type_name() const override { return "FullPack20"; }
    Ptr pack;
};

// The record of the folder "packs20/<folder>/" (levels, styles, music; no sounds), nil when the
// folder holds no pack.
platform::Value load_folder(const std::string& folder);
// The same for "packs<version>/<folder>/"; a 1.92 pack also gets its event files.
platform::Value load_folder(double version, const std::string& folder);

}  // namespace qv::compat::game20::full_pack
