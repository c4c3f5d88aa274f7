// The level rows of the level select, the background preview and the start of an attempt.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/elements/quad.hpp"
#include "ui/screens/levelselect.hpp"
#include "ui/screens/levelselect/level_preview.hpp"

namespace qv::ui::screens::levelselect::level {

class level_row : public elements::quad::quad {
public:
    using quad::quad;
    PackPtr pack;
    const LevelRecord* level = nullptr;
};
using RowPtr = std::shared_ptr<level_row>;

RowPtr create(State& state, const PackPtr& pack, const LevelRecord& level);
// The click on a row: selects it, or starts it when it is selected already.
void click(const RowPtr& row);
RowPtr selected_row();

// Requests the last background preview again (the setting switched to "full").
void resume_preview();
// The full-window background renderer and whether the main loop draws it.
level_preview::preview& current_preview();
bool& current_preview_active();
// The background preview of a pack's level, as a first click requests it.
void request_preview(const PackPtr& pack, const std::string& level_id);
// Opens the loading screen, starts a recorded attempt with the chosen options, then opens the
// game screen; a start that fails is logged, shown and leads back to the level select.
void start_game(const PackPtr& pack, const std::string& level_id);

// A rejection nobody handled while an attempt was starting: that start failed (logged, shown,
// back to the level select); true when one was starting.
bool start_rejected(const std::string& error_text);

// Installs the change handler of `background_preview`.
void install_setting_handler();
void reset();

}  // namespace qv::ui::screens::levelselect::level
