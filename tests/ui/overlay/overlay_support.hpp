// For the overlay tests: a fresh save directory and context, the program's fonts, the UI with a
// window of a fixed size and a screen that records the events it gets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_fixture.hpp"
#include "ui.hpp"
#include "ui/anim/signal.hpp"
#include "ui/elements/elements_support.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/overlay.hpp"

namespace qv::test::ui {

// A screen root that records the names of the events it gets.
class recording_screen : public fixed_element {
public:
    recording_screen() : fixed_element(10, 10) {}
    bool process_event(const std::string& name, const nd::Args& args) override {
        events.push_back(name);
        return fixed_element::process_event(name, args);
    }
    std::vector<std::string> events;
};

class OverlayTest : public qv::test::SettingsTest {
protected:
    std::pair<double, double> window{800, 600};
    std::shared_ptr<recording_screen> screen;

    void SetUp() override {
        SettingsTest::SetUp();
        mount_assets();
        qv::ui::Environment env;
        env.is_running = [] { return false; };
        env.window_size = [this] { return window; };
        qv::ui::set_environment(env);
        qv::ui::load();
        screen = el::create<recording_screen>();
        auto s = screen;
        qv::ui::register_screen("test", [s] { return s; });
        qv::ui::open_screen("test");
    }

    static nd::Args at(double x, double y) { return {platform::Value(x), platform::Value(y), platform::Value(1)}; }
    static nd::Args key(const std::string& k) { return {platform::Value(k)}; }
    void click(double x, double y) {
        qv::ui::process_event("mousepressed", at(x, y));
        qv::ui::process_event("mousereleased", at(x, y));
    }
    void press(const std::string& k) {
        qv::ui::process_event("customkeydown", key(k));
        qv::ui::process_event("customkeyup", key(k));
    }
    // Runs the animations to their end.
    static void settle() {
        for (int i = 0; i < 20; ++i) qv::ui::anim::signal::update(0.05);
    }
};

}  // namespace qv::test::ui
