// A level list of 1,000 rows (stand-in rows) in a flex inside a scroll at 1920x1080: the layout
// of the unchanged tree (target under 1 ms), a relayout after one row grows, and full frames on
// llvmpipe (update, layout, drawing through the canvas with culling) while the list scrolls
// (target: at most 8 ms a frame).
#include <benchmark/benchmark.h>

#include "context.hpp"
#include "platform/canvas.hpp"
#include "platform/graphics.hpp"
#include "platform/shapes.hpp"
#include "platform/window.hpp"
#include "ui.hpp"
#include "ui/anim/signal.hpp"
#include "ui/elements/element.hpp"
#include "ui/layout/flex.hpp"
#include "ui/layout/scroll.hpp"

namespace {

namespace el = qv::ui::elements::element;
namespace fx = qv::ui::layout::flex;
namespace sc = qv::ui::layout::scroll;
namespace nd = qv::ui::node;
namespace gfx = qv::platform::graphics;

class row_el : public el::element {
public:
    double h = 60;
    std::optional<std::pair<double, double>> calculate_element_layout(double w, double) override {
        return std::make_pair(std::min(w, 800.0), h);
    }
    void draw_element(const nd::View*) override {
        gfx::set_color(0.3, 0.3, 0.3, 1);
        qv::platform::shapes::rectangle(0, 0, 800, h);
    }
};

struct List {
    std::vector<std::shared_ptr<row_el>> rows;
    sc::ScrollPtr scroll;
    fx::FlexPtr root;
    List() {
        nd::NodeList list;
        for (int i = 0; i < 1000; ++i) {
            auto r = el::create<row_el>();
            rows.push_back(r);
            list.push_back(r);
        }
        fx::options col;
        col.direction = "column";
        scroll = sc::create(fx::create(list, col));
        root = fx::create({scroll}, col);
        root->calculate_layout(1920, 1080);
    }
};

void BM_UnchangedLayout(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    List l;
    for (auto _ : state) benchmark::DoNotOptimize(l.root->calculate_layout(1920, 1080));
}
BENCHMARK(BM_UnchangedLayout)->Unit(benchmark::kMicrosecond);

void BM_RowGrows(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    List l;
    bool big = false;
    for (auto _ : state) {
        big = !big;
        l.rows[500]->h = big ? 90 : 60;
        l.rows[500]->update_size();
        fx::process_alignement();
    }
}
BENCHMARK(BM_RowGrows)->Unit(benchmark::kMicrosecond);

void BM_ScrollingFrame(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    qv::platform::window::use_offscreen_driver();
    if (!qv::platform::window::ensure_gl_context()) {
        state.SkipWithError("no GL context");
        return;
    }
    List l;
    auto target = std::make_shared<qv::platform::Canvas>(1920, 1080);
    std::vector<std::uint8_t> pixels;
    double offset = 0;
    for (auto _ : state) {
        offset = offset > 50000 ? 0 : offset + 37;
        l.scroll->set_pos(offset, true);
        qv::ui::update(1.0 / 60);
        l.root->calculate_layout(1920, 1080);
        gfx::set_canvas(target);
        gfx::origin();
        gfx::clear(0, 0, 0, 1);
        l.root->draw();
        gfx::set_canvas(nullptr);
    }
    target->read_pixels(pixels);  // waits for the GL to finish the last frame
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScrollingFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
