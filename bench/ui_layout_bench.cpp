// A level list of 1,000 rows (the level select's own rows: a thumbnail and three wrapped labels)
// in a flex inside a scroll at 1920x1080:
// - BM_UnchangedLayout: what a frame's layout of the unchanged tree costs. The root keeps its
//   last size while the area is the same and nothing changed, so this is the cache hit, and its
//   nanoseconds are real: no node below the root is visited.
// - BM_FullLayoutPass: the layout pass itself over the same unchanged tree, every node's cache
//   dropped first: every container and element is laid out again; a label whose text, font and
//   width are the ones of its last layout keeps its laid-out text. Target for both: under 1 ms.
// - BM_ResizeLayout: the window one pixel narrower and back: everything laid out again, every
//   label's text included.
// - BM_RowGrows: the relayout after one row's description grows to two lines and back.
// - BM_ScrollingFrame: full frames on llvmpipe (update, layout, drawing through the scroll's
//   canvas with culling into a 1920x1080 target, and the GL's finish) while the list scrolls
//   37 px a frame, as frames per second (target: at most 8 ms a frame), with the shares of
//   layout, text and canvases.
// The GL draws asynchronously: the canvas share holds the wait for what was drawn into a canvas
// when it is composited, the GL's finish the rest of the frame's drawing.
//
// llvmpipe's threads: LP_NUM_THREADS (3 unless set; the machine is shared).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "context.hpp"
#include "platform/canvas.hpp"
#include "platform/filesystem.hpp"
#include "platform/frame_profile.hpp"
#include "platform/graphics.hpp"
#include "platform/timer.hpp"
#include "platform/window.hpp"
#include "ui.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/flex.hpp"
#include "ui/layout/scroll.hpp"
#include "ui/screens/levelselect.hpp"
#include "ui/screens/levelselect/level.hpp"

namespace {

namespace fx = qv::ui::layout::flex;
namespace sc = qv::ui::layout::scroll;
namespace nd = qv::ui::node;
namespace ls = qv::ui::screens::levelselect;
namespace gfx = qv::platform::graphics;
namespace fp = qv::platform::frame_profile;
using qv::platform::Value;

constexpr int row_count = 1000;
const std::string short_description = "A level of the generated list.";
// Wider than a 1920 px row at the description's size: it wraps to a second line.
const std::string long_description =
    "A level of the generated list whose description goes on long enough to need a second line, and then some more "
    "words so that even the widest row wraps it: walls close in from every side, the rotation speeds up with every "
    "ring, and the gaps shrink until only the quickest hands get through the last of them before the music ends.";

ls::PackPtr make_pack() {
    auto p = std::make_shared<ls::PackRecord>();
    p->id = p->name = p->folder_name = "bench";
    p->game_version = 21;
    for (int i = 1; i <= row_count; ++i) {
        ls::LevelRecord l;
        l.id = "level" + std::to_string(i);
        l.name = "Level " + std::to_string(i);
        l.author = "bench author " + std::to_string(i % 17);
        l.description = short_description;
        l.options = Value::table();
        p->levels.push_back(l);
    }
    p->level_count = p->levels.size();
    return p;
}

// Every label under a node (depth first).
void collect_labels(const nd::NodePtr& n, std::vector<qv::ui::elements::label::LabelPtr>& out) {
    if (!n) return;
    if (auto l = std::dynamic_pointer_cast<qv::ui::elements::label::label>(n)) out.push_back(l);
    if (auto list = n->child_elements())
        for (auto& c : *list) collect_labels(c, out);
    collect_labels(n->child_element(), out);
    if (auto q = std::dynamic_pointer_cast<qv::ui::elements::quad::quad>(n)) collect_labels(q->child, out);
}

void mark_changed(const nd::NodePtr& n) {
    if (!n) return;
    n->changed = true;
    if (auto list = n->child_elements())
        for (auto& c : *list) mark_changed(c);
    mark_changed(n->child_element());
    if (auto q = std::dynamic_pointer_cast<qv::ui::elements::quad::quad>(n)) mark_changed(q->child);
}

struct List {
    ls::State screen;
    ls::PackPtr pack = make_pack();
    std::vector<ls::level::RowPtr> rows;
    fx::FlexPtr list;
    sc::ScrollPtr scroll;
    fx::FlexPtr root;
    List() {
        nd::NodeList r;
        for (const auto& l : pack->levels) {
            rows.push_back(ls::level::create(screen, pack, l));
            r.push_back(rows.back());
        }
        fx::options col;
        col.direction = "column";
        col.align_items = "stretch";
        col.align_relative_to = "area";
        list = fx::create(r, col);
        scroll = sc::create(list);
        fx::options root_options;
        root_options.direction = "column";
        root = fx::create({scroll}, root_options);
        root->calculate_layout(1920, 1080);
        fx::process_alignement();
    }
    std::shared_ptr<qv::ui::elements::label::label> description(int row) {
        std::vector<qv::ui::elements::label::LabelPtr> labels;
        collect_labels(rows[static_cast<std::size_t>(row)], labels);
        return labels.back();
    }
};

void report_shares(benchmark::State& state, double seconds) {
    const auto& t = fp::totals();
    state.counters["layout_share"] = t.seconds[static_cast<std::size_t>(fp::Part::layout)] / seconds;
    state.counters["text_share"] = t.seconds[static_cast<std::size_t>(fp::Part::text)] / seconds;
    state.counters["canvas_share"] = t.seconds[static_cast<std::size_t>(fp::Part::canvas)] / seconds;
}

void BM_UnchangedLayout(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    List l;
    for (auto _ : state) benchmark::DoNotOptimize(l.root->calculate_layout(1920, 1080));
    if (l.scroll->max_scroll <= 0) state.SkipWithError("the list does not overflow");
}
BENCHMARK(BM_UnchangedLayout)->Unit(benchmark::kMicrosecond);

void BM_FullLayoutPass(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    List l;
    const double height = l.list->height;
    for (auto _ : state) {
        state.PauseTiming();
        mark_changed(l.root);
        state.ResumeTiming();
        l.root->calculate_layout(1920, 1080);
        fx::process_alignement();
    }
    if (l.list->height != height) state.SkipWithError("the pass changed the layout");
    state.counters["list_height"] = height;
}
BENCHMARK(BM_FullLayoutPass)->Unit(benchmark::kMicrosecond);

void BM_ResizeLayout(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    List l;
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        l.root->calculate_layout(narrow ? 1919 : 1920, 1080);
        fx::process_alignement();
    }
}
BENCHMARK(BM_ResizeLayout)->Unit(benchmark::kMicrosecond);

void BM_RowGrows(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    List l;
    auto d = l.description(500);
    const double short_height = l.list->height;
    double long_height = 0;
    bool grown = false;
    for (auto _ : state) {
        grown = !grown;
        d->set_text(grown ? long_description : short_description);
        fx::process_alignement();
        if (grown) long_height = l.list->height;
    }
    if (!(long_height > short_height)) state.SkipWithError("the row did not grow the list");
    state.counters["growth_px"] = long_height - short_height;
}
BENCHMARK(BM_RowGrows)->Unit(benchmark::kMicrosecond);

void BM_ScrollingFrame(benchmark::State& state) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    if (!qv::platform::window::ensure_gl_context()) {
        state.SkipWithError("no GL context");
        return;
    }
    List l;
    auto target = std::make_shared<qv::platform::Canvas>(1920, 1080);
    double offset = 0, step = 37;
    std::size_t frames = 0;
    auto frame = [&] {
        if (offset + step > l.scroll->max_scroll || offset + step < 0) step = -step;
        offset += step;
        l.scroll->set_pos(offset, true);
        qv::ui::update(1.0 / 60);
        l.root->calculate_layout(1920, 1080);
        gfx::set_canvas(target);
        gfx::origin();
        gfx::clear(0, 0, 0, 1);
        l.root->draw();
        gfx::set_canvas(nullptr);
        gfx::finish();
    };
    for (int i = 0; i < 10; ++i) frame();  // the glyph pages and the canvas are made
    fp::reset();
    fp::set_enabled(true);
    const double start = qv::platform::timer::now();
    for (auto _ : state) {
        frame();
        ++frames;
    }
    const double seconds = qv::platform::timer::now() - start;
    fp::set_enabled(false);
    if (l.scroll->scroll_pos->value <= 0) state.SkipWithError("the list did not scroll");
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    report_shares(state, seconds);
}
BENCHMARK(BM_ScrollingFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "3", 0);
    qv::platform::fs::init(argv[0]);
    qv::platform::fs::set_identity("qvtest");  // the silent identity: no log lines
    std::error_code ec;
    const std::string assets = qv::platform::fs::base_directory() + "../assets";
    qv::platform::fs::mount(std::filesystem::is_directory(assets, ec) ? assets : "assets", "assets", true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
