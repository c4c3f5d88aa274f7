/*
 * Runs the start-up sequence: folders, command line, configuration, window. The outcome is kept in
 * local state, where current() reads it.
 */
#include "conf.hpp"

#include <cstdio>

#include "context.hpp"
#include "platform/events.hpp"
#include "platform/filesystem.hpp"

namespace qv::conf {

namespace {
struct State {
    Configuration config;
};
}  // namespace

Configuration configuration_for(const args::Args& a) {
    Configuration c;
    c.window.title = "Quorvane";
    c.window.icon = "assets/image/icon.png";
    c.window.width = 960;
    c.window.height = 540;
    c.window.resizable = true;
    c.window.min_width = 640;
    c.window.min_height = 360;
    c.window.high_dpi = false;
    c.window.vsync = false;
    c.window.msaa = 4;
    // The values are positional, in the order window, graphics, audio, input.
    if (a.headless) c.facilities = Facilities{false, false, false, false};
    return c;
}

const Configuration& current() { return local<State>().config; }

std::optional<int> configure(const char* argv0, const std::vector<std::string>& arguments) {
    platform::fs::init(argv0);
    platform::fs::mount_program_folders();

    args::ParseResult parsed = args::parse(arguments);
    // Leaves before the arguments are published or a window opens, so current() still gives the
    // defaults.
    if (!parsed.args) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        std::fflush(stdout);
        return parsed.exit_code;
    }
    args::set_main(*parsed.args);

    Configuration c = configuration_for(*parsed.args);
    platform::fs::set_identity(c.identity);
    platform::events::install_interrupt_handler();
    if (c.facilities.window) platform::window::open(c.window);
    // Stored only after the window call has returned; code run during that call still sees the
    // earlier configuration.
    local<State>().config = c;
    return std::nullopt;
}

}  // namespace qv::conf
