/*
 * Registers the factories of the three screens and fills the callbacks through which the level
 * select, overlays, input and game handler reach each other. The overlays, the score display and
 * the current preview are looked up when a callback runs, not when it is installed. An installed
 * pack takes the longest path: it is found or imported, given an entry in the pack list, and then
 * chosen.
 */
#include "ui/screens.hpp"

#include <optional>

#include "game_handler.hpp"
#include "game_handler/data.hpp"
#include "platform/timer.hpp"
#include "services.hpp"
#include "ui.hpp"
#include "ui/overlay/death.hpp"
#include "ui/overlay/dialog.hpp"
#include "ui/overlay/packs.hpp"
#include "ui/overlay/settings.hpp"
#include "ui/screens/game.hpp"
#include "ui/screens/game/controls.hpp"
#include "ui/screens/levelselect.hpp"
#include "ui/screens/levelselect/level.hpp"
#include "ui/screens/levelselect/packs.hpp"
#include "ui/screens/levelselect/score.hpp"
#include "ui/screens/loading.hpp"

namespace qv::ui::screens {

void install() {
    register_screen("loading", [] { return loading::create(); });
    register_screen("levelselect", [] { return levelselect::create(); });
    register_screen("game", [] { return game::create(); });
    levelselect::level::install_setting_handler();
    // A reference, so the assignments below change the environment the level select uses. Until
    // then its `alert` only writes to the log.
    auto& env = levelselect::environment();
    env.alert = [](const std::string& text) { overlay::dialog::alert(text); };
    env.open_settings = [] { overlay::settings::settings()->open(); };
    env.open_pack_browser = [] { overlay::packs::open(); };
    // A pack the browser installed joins the pack list and is shown.
    overlay::packs::set_install_handler([](const platform::Value& record) {
        const platform::Value& id = record.get(platform::Value("id"));
        // A record without a string id is ignored, and so is an install while the pack list has no
        // state to add an entry to.
        if (!id.is_string() || !levelselect::packs::pack_elements().state) return;
        auto pack = game_handler::data::find_pack(id.as_string());
        if (!pack) {
            // Only a pack that isn't known yet is imported. The import takes a list, so the single
            // record is wrapped in one, and the pack is then looked up again to get its handle.
            platform::Table list;
            list.array.push_back(record);
            game_handler::data::import_packs(platform::Value(std::move(list)));
            pack = game_handler::data::find_pack(id.as_string());
        }
        if (!pack) return;
        if (auto entry = levelselect::packs::pack_elements().make_pack_element(pack, true)) levelselect::packs::choose(entry);
    });
    overlay::settings::set_refresh_scores([] { levelselect::score::score().refresh(); });
    game::controls::connect();
    services::current().uncaught_rejection = [](const std::string& text) {
        return levelselect::level::start_rejected(text);
    };
    game_handler::UiHooks hooks;
    hooks.death_overlay_open = [] { return overlay::death::death().is_open(); };
    hooks.click_death_overlay = [](int element) { overlay::death::death().click(element); };
    hooks.refresh_score = [] { levelselect::score::score().refresh(); };
    game_handler::set_ui_hooks(std::move(hooks));
    // The time of the previous preview draw, kept between calls by the callback that owns it. The
    // first draw reports a frame duration of 0; draws at 10.0 and 10.25 report 0 and then 0.25.
    auto last = std::make_shared<std::optional<double>>();
    set_background_preview({[] { return levelselect::level::current_preview_active(); },
                            [last] {
                                const double now = platform::timer::now();
                                levelselect::level_preview::preview::set_frame_duration(*last ? now - **last : 0);
                                *last = now;
                                levelselect::level::current_preview().draw(true);
                            }});
}

}  // namespace qv::ui::screens
