// Binding rows of the settings overlay: "+" with a scheme, captures, removal, the list the
// setting holds edited in place.
#include "ui/overlay/settings/input.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "game_handler.hpp"
#include "global_config.hpp"
#include "input.hpp"
#include "platform/input.hpp"
#include "ui/elements/input.hpp"
#include "ui/overlay/settings.hpp"
#include "ui/overlay/overlay_support.hpp"

namespace {

using namespace qv::test::ui;
namespace settings = qv::ui::overlay::settings;
namespace config = qv::config;
namespace pin = qv::platform::input;
namespace in = qv::ui::elements::input;
using qv::platform::Value;
using settings::input::input_setting;

// Clicks the buttons of one binding row and compares two views of the result: the ids held by the
// config and the glyph names the row shows. Keys come from a fake input state, so no real device
// takes part.
class BindingRow : public OverlayTest {
protected:
    // Not owned here; set by install_fake() in SetUp() and not to be used after remove_fake().
    pin::FakeState* fake = nullptr;
    void SetUp() override {
        // The same size as the fake window below, so that the overlay and the input state agree on
        // it.
        window = {1920, 1080};
        OverlayTest::SetUp();
        fake = &pin::install_fake();
        fake->window_width = 1920;
        fake->window_height = 1080;
        qv::global_config::init();
    }
    void TearDown() override {
        pin::remove_fake();
        OverlayTest::TearDown();
    }
    // Opens the settings overlay as well. An unknown name throws from at(), and a control of
    // another kind gives null.
    std::shared_ptr<input_setting> row(const std::string& name) {
        auto& s = settings::get();
        s.overlay->open();
        return std::dynamic_pointer_cast<input_setting>(s.controls.at(name));
    }
    // The ids of the first entry of the scheme in the setting's value.
    static std::vector<Value> ids(const std::string& setting, const std::string& scheme) {
        // An empty result can mean an entry without ids or no entry at all; has_entry() tells the
        // two apart.
        for (const auto& b : config::get_bindings(setting))
            if (b.scheme == scheme) return b.ids;
        return {};
    }
    static bool has_entry(const std::string& setting, const std::string& scheme) {
        for (const auto& b : config::get_bindings(setting))
            if (b.scheme == scheme) return true;
        return false;
    }
    // The glyph names of the row's binding buttons, "+" last.
    static std::vector<std::string> shown(const input_setting& r) {
        std::vector<std::string> out;
        for (const auto& b : *r.item_layout->elements) {
            auto q = std::dynamic_pointer_cast<qv::ui::elements::quad::quad>(b);
            // A button whose child is not an input counts as "+". Touch bindings are reported by
            // their scheme instead of their text.
            auto e = q ? std::dynamic_pointer_cast<in::input>(q->child) : nullptr;
            out.push_back(!e ? "+" : e->scheme == "touch" ? "touch" : *e->raw_text());
        }
        return out;
    }
    void tap_key(const std::string& k) {
        // The key is in the held set before the press event and out of it before the release
        // event, so code that polls the state sees the same as code that handles events.
        fake->keys.insert(k);
        qv::ui::process_event("keypressed", {Value(k)});
        fake->keys.erase(k);
        qv::ui::process_event("keyreleased", {Value(k)});
    }
    static qv::ui::elements::quad::QuadPtr scheme_button(const input_setting& r, const std::string& name) {
        // The buttons have no names to look up, so this list has to keep the order of
        // scheme_buttons. An unknown name gives index 4, one past the listed names.
        const std::vector<std::string> order = {"keyboard", "mouse", "touch", "cancel"};
        return r.scheme_buttons.at(static_cast<std::size_t>(std::find(order.begin(), order.end(), name) - order.begin()));
    }
    static qv::ui::elements::quad::QuadPtr binding_button(const input_setting& r, std::size_t i) {
        // Uses the same positions as shown(): for "left", 0 is the left arrow and 1 is "a".
        return std::dynamic_pointer_cast<qv::ui::elements::quad::quad>(r.item_layout->elements->at(i));
    }
};

TEST_F(BindingRow, PlusKeyboardAndAKeyAddTheKeyBeforePlus) {
    auto r = row("left");
    ASSERT_EQ(ids("left", "keyboard"), (std::vector<Value>{Value("left"), Value("a")}));
    const auto generation = config::generation();
    r->add_button->click();
    EXPECT_TRUE(r->scheme_select_collapse->is_open);
    scheme_button(*r, "keyboard")->click();
    EXPECT_FALSE(r->scheme_select_collapse->is_open);
    // The placeholder is in the list while the capture waits.
    EXPECT_EQ(ids("left", "keyboard"), (std::vector<Value>{Value("left"), Value("a"), Value("right")}));
    EXPECT_TRUE(qv::ui::overlay::capture_overlay()->is_open);
    // The captured key takes the place of the placeholder "right" instead of being added after it.
    tap_key("k");
    EXPECT_FALSE(qv::ui::overlay::capture_overlay()->is_open);
    EXPECT_EQ(ids("left", "keyboard"), (std::vector<Value>{Value("left"), Value("a"), Value("k")}));
    // The new button comes last before "+", after mouse and touch, although its id joins the
    // keyboard entry that is shown first.
    EXPECT_EQ(shown(*r), (std::vector<std::string>{"Arrow Left", "Key A", "Mouse Button 1", "touch", "Key K", "+"}));
    // A higher generation shows that the edit was announced, even though the list is changed in
    // place.
    EXPECT_GT(config::generation(), generation);
}

TEST_F(BindingRow, PlusMouseThenCancelLeavesAnEmptyEntryOnly) {
    auto r = row("ui_up");
    // The row must start without a mouse entry, so that "+" has to create one.
    ASSERT_FALSE(has_entry("ui_up", "mouse"));
    const auto before = shown(*r);
    r->add_button->click();
    scheme_button(*r, "mouse")->click();
    // The new entry holds the placeholder 2 until the capture ends.
    EXPECT_EQ(ids("ui_up", "mouse"), std::vector<Value>{Value(2)});
    in::input_overlay().cancel_button->click();
    EXPECT_FALSE(qv::ui::overlay::capture_overlay()->is_open);
    // Cancelling removes the placeholder but keeps the entry that was made for it. ids() alone
    // could not show this, as it is empty in both cases.
    EXPECT_TRUE(has_entry("ui_up", "mouse"));
    EXPECT_TRUE(ids("ui_up", "mouse").empty());
    EXPECT_EQ(shown(*r), before);
}

TEST_F(BindingRow, PlusThenCancelClosesTheSchemesAndChangesNothing) {
    auto r = row("swap");
    // A deep copy is needed because bindings are edited in place; a shared table would change
    // along with the setting and always compare equal.
    const auto before = config::get("swap").deep_copy();
    r->add_button->click();
    scheme_button(*r, "cancel")->click();
    EXPECT_FALSE(r->scheme_select_collapse->is_open);
    EXPECT_FALSE(qv::ui::overlay::capture_overlay()->is_open);
    EXPECT_EQ(config::get("swap"), before);
    // The next "+" replaces the pending choice; "Remove" during its capture takes the
    // placeholder out again.
    r->add_button->click();
    scheme_button(*r, "keyboard")->click();
    in::input_overlay().remove_button->click();
    EXPECT_EQ(config::get("swap"), before);
}

TEST_F(BindingRow, ARebindingReachesTheInputGateAtTheNextTick) {
    qv::game_handler::load();
    auto r = row("left");
    // Checks first that "j" does nothing, so the later success can only come from the new binding.
    fake->keys.insert("j");
    qv::input::update();
    EXPECT_FALSE(qv::input::get("left"));
    fake->keys.clear();
    binding_button(*r, 1)->click();  // "a"
    tap_key("j");
    EXPECT_EQ(ids("left", "keyboard"), (std::vector<Value>{Value("left"), Value("j")}));
    EXPECT_EQ(shown(*r)[1], "Key J");
    fake->keys.insert("j");
    // The gate takes over the changed binding in update().
    qv::input::update();
    EXPECT_TRUE(qv::input::get("left"));
    // Now only the replaced key is held, and it must no longer trigger "left".
    fake->keys = {"a"};
    EXPECT_FALSE(qv::input::get("left"));
}

TEST_F(BindingRow, RemoveTakesTheIdAndItsButtonAway) {
    auto r = row("left");
    binding_button(*r, 0)->click();  // "left"
    in::input_overlay().remove_button->click();
    EXPECT_EQ(ids("left", "keyboard"), std::vector<Value>{Value("a")});
    // The remaining buttons move up, so "a" is now at position 0 and the next click there reaches
    // it.
    EXPECT_EQ(shown(*r), (std::vector<std::string>{"Key A", "Mouse Button 1", "touch", "+"}));
    // The last binding can go as well.
    binding_button(*r, 0)->click();
    in::input_overlay().remove_button->click();
    EXPECT_TRUE(ids("left", "keyboard").empty());
}

TEST_F(BindingRow, ACapturedDigitIsSavedAsANumber) {
    auto r = row("left");
    binding_button(*r, 1)->click();
    tap_key("7");
    // The event carries the text "7", but the setting stores the number 7, with the type that the
    // file check below expects.
    EXPECT_EQ(ids("left", "keyboard"), (std::vector<Value>{Value("left"), Value(7)}));
    // Closing the overlay is the step after which the file is read, so the change has to be on
    // disk by then.
    settings::get().close_button->click();
    const auto text = read_native("config/default.json");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("7"), std::string::npos);
    // The search above would also find a quoted "7"; this one rules that out.
    EXPECT_EQ(text->find("\"7\""), std::string::npos);
    // Starts over and reads the config again, so the number has to survive the way through the
    // file.
    fresh_context();
    qv::global_config::init();
    EXPECT_EQ(ids("left", "keyboard"), (std::vector<Value>{Value("left"), Value(7)}));
}

TEST_F(BindingRow, AProfileSwitchRebuildsTheRows) {
    auto& s = settings::get();
    auto r = row("left");
    auto& list = *s.settings_profiles.list;
    list.new_entry->text = "other";
    // Adding a profile also selects it, so the removal below changes "other" and leaves "default"
    // alone.
    list.add_from_entry();
    binding_button(*r, 0)->click();
    in::input_overlay().remove_button->click();
    // Key A, the mouse button, touch and "+" remain.
    EXPECT_EQ(shown(*r).size(), 4u);
    // `r` is still the row fetched before the switch, so its buttons have to be rebuilt inside the
    // same object.
    list.select("default");
    EXPECT_EQ(shown(*r), (std::vector<std::string>{"Arrow Left", "Key A", "Mouse Button 1", "touch", "+"}));
    list.select("other");
    EXPECT_EQ(shown(*r), (std::vector<std::string>{"Key A", "Mouse Button 1", "touch", "+"}));
}

}  // namespace
