// The level select in the program's own client frame (services, game handler, UI, the asset
// thread), on llvmpipe with the offscreen driver at 1920x1080, over 200 generated 2.1 packs of 20
// levels:
// - from the game handler's init resolving to the first frame of the level select, in frames
//   and seconds (target: within 6 frames and 0.1 s);
// - frames per second while the pack column and then the shown level list scroll end to end and
//   back by wheel events, one notch a frame (target: at least 60), with the shares of the frame
//   spent in layout, text, canvases (binding, clearing and compositing them) and the GL's finish.
// The GL draws asynchronously: the canvas share holds the wait for what was drawn into a canvas
// when it is composited, the GL's finish the rest of the frame's drawing.
//
// Each frame ends with the GL's finish, as a swap on a real window waits for the drawing.
// llvmpipe's threads: LP_NUM_THREADS (3 unless set; the machine is shared). Prints the figures
// against the targets; exits 1 when a phase could not run. `--msaa N` gives the window N samples
// instead of the program's own choice (to see what the multisampling costs).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf.hpp"
#include "installed_services.hpp"
#include "platform/events.hpp"
#include "platform/filesystem.hpp"
#include "platform/frame_profile.hpp"
#include "platform/graphics.hpp"
#include "platform/pointer.hpp"
#include "platform/timer.hpp"
#include "platform/window.hpp"
#include "run_modes.hpp"
#include "services.hpp"
#include "ui.hpp"
#include "ui/screens/levelselect.hpp"

namespace {

namespace fs = std::filesystem;
namespace fp = qv::platform::frame_profile;
namespace ls = qv::ui::screens::levelselect;
using qv::platform::Value;
using qv::platform::timer::now;

constexpr int pack_count = 200;
constexpr int level_count = 20;
constexpr int width = 1920, height = 1080;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

const char* style_json = R"({"id": "s", "hue_min": 190, "hue_max": 230, "hue_increment": 0.2, "pulse_min": 0,
  "pulse_max": 1, "pulse_increment": 0.02, "max_swap_time": 100,
  "main": {"dynamic": true, "main": true, "value": [0, 0, 0, 255], "pulse": [25, 25, 25, 0]},
  "player_color": {"value": [240, 250, 255, 255], "pulse": [0, 0, 0, 0]},
  "text_color": {"value": [255, 255, 255, 255], "pulse": [0, 0, 0, 0]},
  "cap_color": {"legacy": true, "index": 1},
  "colors": [{"dynamic": true, "dynamic_darkness": 5, "value": [0, 0, 0, 255], "pulse": [0, 0, 0, 0]},
             {"value": [18, 22, 30, 255], "pulse": [6, 6, 8, 0]}]})";

// Packs as in the pack register benchmark, with a style and a script per level so that the
// thumbnails have previews to draw.
void generate(const fs::path& root) {
    for (int p = 0; p < pack_count; ++p) {
        const fs::path dir = root / ("pack" + std::to_string(p));
        write(dir / "pack.json", R"({"disambiguator": "bench", "author": "qv", "name": "Generated Pack )" +
                                     std::to_string(p) + R"(", "version": 1})");
        write(dir / "Styles" / "s.json", style_json);
        for (int l = 0; l < level_count; ++l) {
            const std::string n = std::to_string(l);
            write(dir / "Scripts" / ("l" + n + ".lua"),
                  "function onInit()\n\tl_setSides(" + std::to_string(3 + l % 6) + ")\n\tl_setRotationSpeed(0.1)\nend\n");
            write(dir / "Levels" / ("level" + n + ".json"),
                  R"({"id": "level)" + n + R"(", "name": "Level )" + n + R"(", "author": "bench",
                  "description": "A generated level of the benchmark, described in a sentence or two.",
                  "menuPriority": )" + std::to_string(l % 5) +
                      R"(, "difficultyMults": [0.5, 1.5, 2], "musicId": "m", "styleId": "s", "luaFile": "Scripts/l)" + n +
                      R"(.lua", "pack": )" + std::to_string(p) + "}");
        }
    }
}

// CPU seconds of every thread of the process so far.
double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

struct Phase {
    std::vector<double> frame_seconds;
    double seconds = 0, finish_seconds = 0, cpu_seconds = 0;
    fp::Totals parts;
};

class Client {
public:
    std::shared_ptr<qv::services::Settings> settings;
    std::shared_ptr<qv::services::GameHandler> handler;
    std::shared_ptr<qv::services::Ui> ui;
    qv::platform::timer::FrameTimer timer;
    std::optional<int> quit;
    double last_finish = 0;
    qv::ui::NodePtr drawn_screen;  // the screen the last frame drew

    // The client's frame without its frame limiter, ending with the GL's finish.
    void frame() {
        auto& sv = qv::services::current();
        auto call = [](const std::function<void()>& f) {
            if (f) f();
        };
        call(sv.worker_update);
        call(sv.channel_callbacks_update);
        ui->update(timer.delta());
        call(sv.audio_update);
        call(sv.run_main_thread_task);
        call(sv.mirror_update);
        handler->update();
        call(sv.reset_transform);
        qv::platform::window::clear(0, 0, 0, 1);
        handler->draw();
        if (ui->preview_active() && !handler->is_running()) ui->draw_preview();
        drawn_screen = qv::ui::get_screen();
        ui->draw();
        qv::platform::window::present();
        const double before = now();
        qv::platform::graphics::finish();
        last_finish = now() - before;
        timer.step();
        if (auto code = qv::run_modes::event_loop(settings.get(), handler.get(), ui.get())) quit = code;
    }
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Scrolls `s` to its end and back, one wheel notch a frame with the pointer at its middle.
bool scroll_end_to_end(Client& c, qv::ui::layout::scroll::scroll& s, Phase& phase) {
    // The drawn `x`, `y` are the parent's frame; the layout's placement comes on top.
    const double x = s.x + s._transform.e + s.width / 2, y = s.y + s._transform.f + s.height / 2;
    qv::platform::pointer::set_fake_position(std::make_pair(x, y));
    if (!(s.max_scroll > 0)) return false;
    fp::reset();
    fp::set_enabled(true);
    const double start = now(), cpu_start = process_cpu();
    for (double direction : {-1.0, 1.0}) {
        const double end = direction < 0 ? s.max_scroll : 0;
        // A frame count far beyond what one notch a frame needs ends a run that does not scroll.
        const double limit = 10 + 2 * s.max_scroll / 50;
        for (int n = 0; s.scroll_pos->value != end; ++n) {
            if (n > limit || c.quit) {
                std::fprintf(stderr, "stuck at %g of %g (target %g) after %d frames\n", s.scroll_pos->value, end,
                             s.scroll_target, n);
                return false;
            }
            if (s.scroll_target != end) qv::platform::events::push("wheelmoved", {Value(0.0), Value(direction)});
            const double t = now();
            c.frame();
            phase.frame_seconds.push_back(now() - t);
            phase.finish_seconds += c.last_finish;
        }
    }
    phase.seconds = now() - start;
    phase.cpu_seconds = process_cpu() - cpu_start;
    fp::set_enabled(false);
    phase.parts = fp::totals();
    return true;
}

void print_phase(const char* name, const Phase& p) {
    const double n = static_cast<double>(p.frame_seconds.size());
    const double fps = n / p.seconds;
    auto share = [&](fp::Part part) { return 100 * p.parts.seconds[static_cast<std::size_t>(part)] / p.seconds; };
    std::printf("%s: %.0f frames in %.3f s: %.1f fps (target: at least 60) %s\n", name, n, p.seconds, fps,
                fps >= 60 ? "met" : "MISSED");
    std::printf("  frame ms: mean %.2f, median %.2f, p95 %.2f, max %.2f\n", 1000 * p.seconds / n,
                1000 * percentile(p.frame_seconds, 0.5), 1000 * percentile(p.frame_seconds, 0.95),
                1000 * percentile(p.frame_seconds, 1.0));
    // What the load of other programs leaves out: the work of a frame, the GL's threads included.
    std::printf("  CPU time of all threads: %.1f ms a frame\n", 1000 * p.cpu_seconds / n);
    std::printf("  shares: layout %.1f%%, text %.1f%%, canvases %.1f%%, GL finish %.1f%%\n", share(fp::Part::layout),
                share(fp::Part::text), share(fp::Part::canvas), 100 * p.finish_seconds / p.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("LP_NUM_THREADS", "3", 0);
    char tmpl[] = "/tmp/qvbench-XXXXXX";
    const std::string home = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    const fs::path packs = fs::path(home) / "packs";
    generate(packs);

    int code = 0;
    try {
        if (auto c = qv::conf::configure(argv[0], {"--mount-pack-folder", "21", packs.string()})) return *c;
        qv::platform::fs::set_identity("qvtest");  // the silent identity: no log lines
        // The program's window, at the benchmark's size.
        qv::platform::window::Config window = qv::conf::current().window;
        window.width = width;
        window.height = height;
        for (int i = 1; i + 1 < argc; ++i)
            if (std::string(argv[i]) == "--msaa") window.msaa = std::atoi(argv[i + 1]);
        qv::platform::window::open(window);
        const std::string assets = qv::platform::fs::base_directory() + "../assets";
        std::error_code ec;
        if (fs::is_directory(assets, ec)) qv::platform::fs::mount(assets, "assets", true);

        auto& s = qv::services::current();
        qv::installed_services::install(s);
        for (auto& [module, load] : s.main_modules) load();
        qv::platform::fs::set_symlinks_allowed(false);
        qv::platform::fs::mount(qv::platform::fs::absolute_native(packs.string()), "packs21");

        Client c;
        c.settings = s.make_settings();
        c.handler = s.make_game_handler();
        c.ui = s.make_ui();
        c.ui->open_screen("loading");
        c.settings->init_global_config();

        std::optional<double> resolved_at;
        double built_at = 0;
        std::size_t frames = 0, resolved_frame = 0;
        const double started = now();
        c.handler->init([&] {
            resolved_at = now();
            resolved_frame = frames;
            fp::reset();
            fp::set_enabled(true);
            c.ui->open_screen("levelselect");
            built_at = now();
        });
        while (!resolved_at && !c.quit) {
            c.frame();
            ++frames;
            if (now() - started > 120) break;
        }
        if (!resolved_at) {
            throw std::runtime_error("the game handler's init did not resolve");
        }
        // The frame that resolved the init drew the level select already unless it resolved
        // after the drawing (in the event loop).
        std::size_t first_frame = frames;
        double first_at = now();
        if (!ls::state()) {
            throw std::runtime_error("no level select was built");
        }
        if (c.drawn_screen != ls::state()->root) {
            c.frame();
            ++frames;
            first_at = now();
            first_frame = frames;
        }
        fp::set_enabled(false);
        const std::size_t to_first = first_frame - resolved_frame;
        const double first_seconds = first_at - *resolved_at;
        const auto [w, h] = qv::platform::window::size();
        std::printf("window samples %d; ", qv::platform::window::msaa_samples());
        std::printf("llvmpipe threads (LP_NUM_THREADS) %s; ", getenv("LP_NUM_THREADS"));
        std::printf("window %dx%d, %d packs of %d levels; loading screen: %zu frames, %.3f s until the init resolved\n", w,
                    h, pack_count, level_count, resolved_frame, *resolved_at - started);
        std::printf("init resolved -> first level-select frame: %zu frame(s), %.1f ms (target: within 6 frames and 100 ms) %s\n",
                    to_first, 1000 * first_seconds, to_first <= 6 && first_seconds <= 0.1 ? "met" : "MISSED");
        {
            const auto& t = fp::totals();
            std::printf("  building the screen %.1f ms (layout %.1f ms), the rest of the frame %.1f ms (text %.1f ms, canvases %.1f ms)\n",
                        1000 * (built_at - *resolved_at), 1000 * t.seconds[0], 1000 * (first_at - built_at),
                        1000 * t.seconds[1], 1000 * t.seconds[2]);
        }

        // Let the thumbnails' previews arrive; the slowest of these frames shows any stall.
        double slowest = 0;
        std::vector<double> next;
        for (int i = 0; i < 120 && !c.quit; ++i) {
            const double t = now();
            c.frame();
            next.push_back(now() - t);
            slowest = std::max(slowest, next.back());
        }
        std::printf("the next 120 frames: slowest %.1f ms, median %.1f ms; the first three %.1f, %.1f, %.1f ms\n",
                    1000 * slowest, 1000 * percentile(next, 0.5), 1000 * next[0], 1000 * next[1], 1000 * next[2]);
        std::fflush(stdout);

        ls::State& st = *ls::state();
        auto pack_scroll = std::dynamic_pointer_cast<qv::ui::layout::scroll::scroll>(st.packs->get_parent());
        Phase packs_phase, levels_phase;
        for (const auto* sc : {pack_scroll.get(), st.levels.get()})
            if (sc && sc->canvas)
                std::printf("a scroll of %.0f x %.0f at %.0f, %.0f draws through a canvas of %d x %d\n", sc->width, sc->height,
                            sc->x + sc->_transform.e, sc->y + sc->_transform.f, sc->canvas->width(), sc->canvas->height());
        if (!pack_scroll || !scroll_end_to_end(c, *pack_scroll, packs_phase)) {
            throw std::runtime_error("the pack column did not scroll end to end");
        }
        print_phase("pack column", packs_phase);
        std::fflush(stdout);
        if (!scroll_end_to_end(c, *st.levels, levels_phase)) {
            throw std::runtime_error("the level list did not scroll end to end");
        }
        print_phase("level list", levels_phase);
        if (c.handler) c.handler->stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        code = 1;
    }
    std::fflush(nullptr);
    std::error_code ec;
    fs::remove_all(home, ec);
    // Worker threads serve until the process ends, as in the program.
    std::_Exit(code);
}
