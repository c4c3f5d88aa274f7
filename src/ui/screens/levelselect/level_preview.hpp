// The minimal level preview: a level's look drawn from its small preview record without running
// the level (the side count's sectors, the cap and the pivot ring). Drawn small inside a level
// thumbnail, or over the whole window as the level select's "minimal" background, turning at
// the level's rotation speed. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asset_system/loaders/pack/preview.hpp"
#include "platform/value.hpp"
#include "ui/elements/level_preview.hpp"

namespace qv::ui::screens::levelselect::level_preview {

using asset_system::loaders::pack::preview::PreviewRecord;
using platform::Value;

// Where records come from: the asset index (request, then the mirror) and, for a pack that is
// not installed, the download worker. The defaults use this thread's asset access and mirror;
// tests install their own.
struct Sources {
    std::function<void(const std::string& key, double game_version, const std::string& folder,
                       std::function<void()> resolved)>
        request;
    std::function<const Value*(const std::string& key)> mirrored;
    // Answers with the worker's map (nil when it has none).
    std::function<void(double game_version, const std::string& pack, std::function<void(const Value&)> answer)>
        download_preview;
};
void set_sources(Sources sources);

class preview : public elements::level_preview::renderer {
public:
    preview() = default;
    void set(double game_version, const std::string& pack, const std::string& level, bool has_pack = true);
    // The mirror's record of the level becomes `data` when the mirror has one.
    void get_data();
    void draw(bool fullscreen) override;
    bool has_data() override;
    const std::vector<double>& vertices() const override { return vertices_; }

    double rotation = 0;
    std::string level;
    std::string key;
    std::optional<PreviewRecord> data;
    // The frame duration the full-window drawing turns by (the main loop sets it per frame).
    static void set_frame_duration(double seconds);

private:
    std::optional<PreviewRecord> last_data_;
    Value last_value_;
    std::vector<double> vertices_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The thumbnails' factory (installed with the level select).
void install_factory();

}  // namespace qv::ui::screens::levelselect::level_preview
