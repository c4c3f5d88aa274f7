// The facade with the real loaders: images and fonts made by main-thread tasks on llvmpipe,
// sound decoded in the index thread, and a file changed on disk reaching every listening thread.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "asset_system/loaders/utils.hpp"
#include "asset_test_support.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "platform/font.hpp"
#include "platform/image.hpp"
#include "platform/sound_decoder.hpp"
#include "platform/window.hpp"
#include "installed_services.hpp"
#include "services.hpp"
#include "support/test_support.hpp"

using namespace qv::test::assets;
using qv::async::busy_await;
namespace aindex = qv::asset_system::index;
namespace mirror_client = qv::asset_system::mirror_client;
namespace asset_system = qv::asset_system;
namespace fs = qv::platform::fs;
using qv::platform::font::Font;
using qv::platform::image::Image;

namespace {

// An absolute path outside the save directory; SetUp copies the font from here, so it must be
// installed.
const char* const font_folder = "/usr/share/fonts/truetype/dejavu";

// A PNG of w by h pixels with every RGBA byte at 200; the tests tell images apart by size alone.
// For 8 by 4 the buffer has 128 bytes and each row takes 32.
std::string png(int w, int h) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 4, 200);
    std::string out;
    // stb hands over the file in pieces, so they are appended. The callback captures nothing
    // because stb takes a plain function pointer; out travels as its context.
    stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
                           &out, w, h, 4, px.data(), w * 4);
    return out;
}

// Reads through the standard library because the path lies outside the save directory. A file that
// cannot be opened gives an empty string, not an error.
std::string read_native(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test has files of its own in the save directory, so that no two tests (even repeated
// in one process) share an asset id.
struct FacadeTest : AssetTest {
    // Must stay above the two paths: members are initialised in the order they are declared, and
    // both paths start with it.
    std::string dir = unique("facade");
    std::string font_path = dir + "/font.ttf";
    std::string sound_path = dir + "/tone.ogg";
    void SetUp() override {
        // Comes first because the image and font tasks need GL on this thread; a failed ASSERT in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(qv::platform::window::ensure_gl_context());
        AssetTest::SetUp();
        fs::create_directory(dir);
        fs::write(font_path, read_native(std::string(font_folder) + "/DejaVuSans.ttf"));
        fs::write(sound_path, read_native(qv::test::fixture("audio/tone_mono.ogg")));
    }
};

}  // namespace

TEST_F(FacadeTest, ImageAndFontLoadIntoTheMainThreadMirrorInAClientFrame) {
    fs::write(dir + "/circle.png", png(8, 4));
    qv::services::Services s;
    qv::installed_services::install(s);
    ASSERT_TRUE(s.run_main_thread_task && s.mirror_update);
    auto image_key = unique("small_circle_image"), font_key = unique("imagine_font_40");
    auto img = asset_system::request(Value(image_key), "image", {Value(dir + "/circle.png")});
    auto font = asset_system::request(Value(font_key), "font", {Value(font_path), Value(40)});
    // What the client's frame does for the asset system, frame after frame.
    ASSERT_TRUE(pump_until([&] {
        // Runs the installed services themselves; pump_until adds its own main_pass only after a
        // round in which a promise is still open.
        s.run_main_thread_task();
        s.mirror_update();
        qv::threadify::update();
        return img.executed() && font.executed();
    }));
    ASSERT_TRUE(img.resolved() && font.resolved());
    auto image = asset_system::mirror().get(Value(image_key)).handle_as<Image>();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 8);
    EXPECT_EQ(image->height(), 4);
    // 0 is never the name of a generated OpenGL texture, so another value shows that one was made.
    EXPECT_NE(image->texture(), 0u);
    auto f = asset_system::mirror().get(Value(font_key)).handle_as<Font>();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 40);
    EXPECT_GT(f->width("Hello"), f->width("H"));
    auto bitmap = f->rasterise("Hi");
    EXPECT_EQ(bitmap.height, f->height());
    // A value above half coverage shows that glyphs were drawn and the bitmap is not blank.
    EXPECT_TRUE(std::any_of(bitmap.coverage.begin(), bitmap.coverage.end(), [](unsigned char c) { return c > 128; }));
}

TEST_F(FacadeTest, FontRequestedFromTwoThreadsIsCreatedOnce) {
    auto key = unique("imagine_font_38");
    busy_await(asset_system::request(Value(key), "font", {Value(font_path), Value(38)}));
    auto mine = asset_system::mirror().get(Value(key)).handle_as<Font>();
    ASSERT_TRUE(mine);
    // Taken before the second thread exists, to compare with the entries after it has taken up the
    // asset system.
    auto before = qv::platform::get_channel("threads").peek();
    ClientThread t2("t2");
    auto same = std::make_shared<std::atomic<bool>>(false);
    t2.run([&] {
        busy_await(asset_system::request(Value(key), "font", {Value(font_path), Value(38)}));
        // Compares the handles, not the contents: both threads must hold the very same Font.
        same->store(asset_system::mirror().get(Value(key)).handle_as<Font>() == mine);
    });
    EXPECT_TRUE(same->load());
    // Taking up the facade in the second thread started no second index or monitor.
    auto after = qv::platform::get_channel("threads").peek();
    ASSERT_TRUE(before && after);
    for (const char* m : {aindex::module_name, "asset_system.file_monitor"}) {
        EXPECT_EQ(before->get(Value(m)).as_handle(), after->get(Value(m)).as_handle()) << m;
        // One run means the thread was not ended and started again in between.
        EXPECT_EQ(after->get(Value(m)).handle_as<qv::platform::Thread>()->runs(), 1u) << m;
    }
}

TEST_F(FacadeTest, SoundDecodesInTheIndexAndAMissingFileFails) {
    auto key = unique("sound");
    busy_await(asset_system::request(Value(key), "sound_data", {Value(sound_path)}));
    auto sound = asset_system::mirror().get(Value(key)).handle_as<qv::platform::sound::SoundData>();
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->channel_count(), 1);
    EXPECT_GT(sound->sample_count(), 0);
    // rejection returns "(resolved)" for a success, so any failure text passes.
    EXPECT_NE(rejection(asset_system::request(Value(unique("sound")), "sound_data", {Value(dir + "/missing.ogg")})), "(resolved)");
}

TEST_F(FacadeTest, TaskThatFailsOnTheMainThreadFailsItsLoader) {
    // The return type is written out because a body that only throws would be deduced as void.
    qv::asset_system::loaders::utils::register_main_thread_operation("test_failing_task", [](const qv::asset_system::loaders::utils::Values&) -> qv::asset_system::loaders::utils::Values {
        throw std::runtime_error("cannot make that here");
    });
    std::string l = unique("needs_main");
    // This loader runs in the index thread and needs the result of a main-thread task; the
    // exception has to travel back from there to the request's promise, text included.
    aindex::register_loader(l, 0, [](const std::vector<Value>&) {
        return qv::asset_system::loaders::utils::run_on_main("test_failing_task", {}).at(0);
    });
    EXPECT_NE(rejection(asset_system::request(Value(unique("k")), l)).find("cannot make that here"), std::string::npos);
    // A missing image file fails on the main thread the same way.
    EXPECT_NE(rejection(asset_system::request(Value(unique("k")), "image", {Value(dir + "/none.png")})).find("Does not exist"),
              std::string::npos);
    // The index still answers.
    auto key = unique("k");
    busy_await(asset_system::request(Value(key), "font", {Value(font_path), Value(12)}));
    EXPECT_TRUE(asset_system::mirror().get(Value(key)).is_handle());
}

TEST_F(FacadeTest, FileChangedOnDiskReloadsAndNotifiesEveryListeningThread) {
    std::string path = dir + "/pic.png";
    fs::write(path, png(2, 2));
    auto key = unique("pic");
    busy_await(asset_system::request(Value(key), "image", {Value(path)}));
    auto main_width = std::make_shared<int>(0);
    mirror_client::listen(Value(key), mirror_client::make_callback([main_width](const Value& v) { *main_width = v.handle_as<Image>()->width(); }));
    ClientThread t2("t2"), t3("t3");
    auto widths = std::make_shared<Shared<std::vector<int>>>();
    for (ClientThread* t : {&t2, &t3}) {
        t->run([&] {
            busy_await(asset_system::request(Value(key), "image", {Value(path)}));
            // widths is captured by value because this callback stays after the job has ended; the
            // outer lambda may use references since run waits for it.
            mirror_client::listen(Value(key), mirror_client::make_callback([widths](const Value& v) {
                int w = v.handle_as<Image>()->width();
                widths->with([&](auto& list) { list.push_back(w); });
            }));
        });
    }

    // Reported to the index directly.
    fs::write(path, png(6, 2));
    // The checks follow at once, so this call is expected to resolve only after the listeners in
    // all three threads have run. Both client threads add one entry, giving 6 twice.
    busy_await(asset_system::index_proxy().call("changed", {Value(path)}));
    EXPECT_EQ(*main_width, 6);
    EXPECT_EQ(widths->get(), (std::vector<int>{6, 6}));

    // Found by the file monitor while hot reloading is on.
    asset_system::start_hot_reloading();
    EXPECT_TRUE(asset_system::is_hot_reloading());
    // The monitor sees changes from its first round on, which runs at some point after `start`:
    // the file is saved again until the change arrives.
    double next_save = 0;
    // EXPECT, not ASSERT, so that a timeout still reaches stop_hot_reloading below. Entries 0 and
    // 1 are the 6s from before, so four entries mean two new reports.
    EXPECT_TRUE(pump_until([&] {
        // next_save starts at 0, so the first save happens at once and later ones at least 0.25
        // seconds apart.
        if (qv::platform::timer::now() >= next_save) {
            fs::write(path, png(9, 2));
            next_save = qv::platform::timer::now() + 0.25;
        }
        return *main_width == 9 && widths->get().size() >= 4;
    }));
    asset_system::stop_hot_reloading();
    EXPECT_FALSE(asset_system::is_hot_reloading());
    auto seen = widths->get();
    // More than four are possible, as a repeated save can notify again; the size is checked before
    // indexing.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[2], 9);
    EXPECT_EQ(seen[3], 9);
}
