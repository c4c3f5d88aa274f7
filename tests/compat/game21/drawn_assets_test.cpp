// A drawn 2.1 game takes its message font and particle image from the thread's asset access,
// awaits them in `init`, follows their reloads, and goes on without them when a request fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "asset_access.hpp"
#include "async.hpp"
#include "compat/game21.hpp"
#include "compat/game21/gl_renderer.hpp"
#include "config.hpp"
#include "context.hpp"
#include "platform/filesystem.hpp"
#include "platform/font.hpp"
#include "platform/image.hpp"
#include "platform/window.hpp"

namespace qv::compat::game21 {
namespace {

using platform::Value;

// Asset access under the test's control. It records each request and answers at once with a
// resolved promise, or, with `fail` set, hands back a promise that stays open until the test calls
// the stored rejection.
class Assets : public asset_access::AssetAccess {
public:
    std::vector<std::string> requested;
    std::vector<Value> font_args;
    std::map<std::string, std::function<void(const Value&)>> listeners;
    bool fail = false;
    std::vector<async::promise::Settle> pending;  // rejections not made yet, as a loader fails later

    async::promise request(const std::string& key, const std::string& loader, std::vector<Value> args) override {
        requested.push_back(key + " <- " + loader);
        if (fail) return async::promise([this](async::promise::Settle, async::promise::Settle reject) { pending.push_back(reject); });
        if (key == "opensquare_font") {
            // The arguments are kept for the test to check, and the font is made at the size that
            // was asked for, so text widths follow the game's own request.
            font_args = args;
            return async::resolved({font(args[1].as_number())});
        }
        auto img = platform::image::Image::create(platform::image::decode_file(args[0].as_string()));
        return async::resolved({Value(std::static_pointer_cast<platform::Handle>(img))});
    }
    // One callback is kept per key, and a later one replaces the earlier.
    void listen(const std::string& key, std::function<void(const Value&)> l) override { listeners[key] = std::move(l); }
    bool is_mirrored(const std::string&) override { return false; }

    static Value font(double size) {
        return Value(std::static_pointer_cast<platform::Handle>(
            platform::font::Font::create_from_file("assets/font/OpenSquare-Regular.ttf", size)));
    }
};

class DrawnAssets : public ::testing::Test {
protected:
    Context ctx;
    Context::Scope scope{ctx};
    std::shared_ptr<Assets> assets = std::make_shared<Assets>();
    Options options;
    // The folder comes from the environment, or else from the working directory, which must then
    // be the source root.
    const std::string assets_folder = std::string(std::getenv("QVANE_SOURCE_DIR") ? std::getenv("QVANE_SOURCE_DIR") : ".") + "/assets";
    // A failed assertion here skips the test body. The mount has to come before any font or image
    // is read, since their paths begin with the mounted name "assets".
    void SetUp() override {
        ASSERT_TRUE(platform::window::ensure_gl_context());
        platform::fs::mount(assets_folder, "assets", true);
        asset_access::install(assets);
        config::set("text_scale", Value(1.5));
        options.headless = false;
        gl_renderer::install(options);
    }
    void TearDown() override { platform::fs::unmount(assets_folder); }
};

TEST_F(DrawnAssets, InitRequestsBothAssetsAndReloadsReplaceTheFont) {
    Game game(options);
    auto done = game.init();
    // Both requests were answered with settled promises, so `init` has to be finished on return,
    // without any loop being run.
    ASSERT_TRUE(done.resolved());
    EXPECT_EQ(assets->requested, (std::vector<std::string>{"opensquare_font <- font", "small_circle_image <- image"}));
    ASSERT_EQ(assets->font_args.size(), 2u);
    EXPECT_EQ(assets->font_args[0], Value("assets/font/OpenSquare-Regular.ttf"));
    EXPECT_EQ(assets->font_args[1], Value(48.0));
    ASSERT_TRUE(options.particle_image && options.particle_image());

    const double width = options.renderer->text_width("WWW");
    EXPECT_GT(width, 0);
    // Without this check `operator[]` would insert an empty function for a missing key, and
    // calling it would throw.
    ASSERT_TRUE(assets->listeners.count("opensquare_font"));
    // Size 96 is twice the 48 requested above, so the text should be about twice as wide. The
    // limit of 1.5 leaves room for rounding in the glyph widths.
    assets->listeners["opensquare_font"](Assets::font(96));
    EXPECT_GT(options.renderer->text_width("WWW"), 1.5 * width) << "the reloaded font is used";

    // A second init listens no second time.
    assets->listeners.clear();
    ASSERT_TRUE(game.init().resolved());
    EXPECT_TRUE(assets->listeners.empty());
}

TEST_F(DrawnAssets, FailedRequestsLeaveTheGameWithTheFilesRead) {
    assets->fail = true;
    Game game(options);
    auto done = game.init();
    // Rejecting one request may let `init` go on to the next, which adds to `pending` during the
    // call. The callback is therefore copied and popped before it is called, and the loop runs
    // until nothing is left.
    while (!assets->pending.empty()) {
        auto reject = assets->pending.back();
        assets->pending.pop_back();
        reject({Value("no file")});
    }
    ASSERT_TRUE(done.resolved());
    EXPECT_EQ(assets->requested.size(), 2u);
    // A positive width and a particle image show that both are still usable although neither
    // request delivered anything.
    EXPECT_GT(options.renderer->text_width("W"), 0);
    EXPECT_TRUE(options.particle_image && options.particle_image());
}

}  // namespace
}  // namespace qv::compat::game21
