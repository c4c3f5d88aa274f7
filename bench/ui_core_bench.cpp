// One UI frame without drawing on a tree of 1,000 elements (5,000 transform queues, 50 of them
// animating): update(1/60), the layout of the unchanged tree and the routing of one
// "mousemoved". Reports microseconds per frame and frames per second; target under 1 ms.
#include <benchmark/benchmark.h>

#include "context.hpp"
#include "ui.hpp"
#include "ui/anim/signal.hpp"
#include "ui/elements/element.hpp"
#include "ui/layout/flex.hpp"

namespace {

namespace el = qv::ui::elements::element;
namespace fx = qv::ui::layout::flex;
namespace nd = qv::ui::node;
using qv::platform::Value;

class cell : public el::element {
public:
    std::optional<std::pair<double, double>> calculate_element_layout(double, double) override {
        return std::make_pair(20.0, 10.0);
    }
};

void BM_UiCoreFrame(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    nd::NodeList rows;
    std::vector<std::shared_ptr<cell>> cells;
    for (int r = 0; r < 100; ++r) {
        nd::NodeList row;
        for (int c = 0; c < 10; ++c) {
            auto e = el::create<cell>();
            cells.push_back(e);
            row.push_back(e);
        }
        rows.push_back(fx::create(row));
    }
    fx::options col;
    col.direction = "column";
    auto root = fx::create(rows, col);
    qv::ui::Environment env;
    env.is_running = [] { return false; };
    env.window_size = [] { return std::make_pair(1920.0, 1080.0); };
    qv::ui::set_environment(env);
    qv::ui::load();
    qv::ui::register_screen("bench", [root] { return root; });
    qv::ui::open_screen("bench");
    const nd::Args move{Value(500.0), Value(300.0), Value(0.0), Value(0.0), Value(false)};
    double t = 0;
    for (auto _ : state) {
        // Keep 50 elements animating back and forth.
        for (int i = 0; i < 50; ++i) {
            auto& tr = cells[static_cast<std::size_t>(i) * 20]->transform;
            if (!tr.is_animating()) tr.translate(t > 0.5 ? 0 : 10, 0, 0.5);
        }
        t = t > 1 ? 0 : t + 1.0 / 60;
        qv::ui::update(1.0 / 60);
        root->calculate_layout(1920, 1080);
        qv::ui::process_event("mousemoved", move);
    }
    state.counters["us_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UiCoreFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
