/*
 * Turns a file path into an image, a font or decoded sound data for the index. Each loader checks
 * its arguments, records the path as watched and then produces a handle. Images and fonts go
 * through named operations that run_on_main carries out, so register_loaders has to have run
 * before the first request. Sound data is decoded directly in the calling thread.
 */
#include "asset_system/loaders.hpp"

#include <stdexcept>
#include <string>

#include "asset_system/index.hpp"
#include "asset_system/loaders/utils.hpp"
#include "platform/font.hpp"
#include "platform/image.hpp"
#include "platform/sound_decoder.hpp"

namespace qv::asset_system::loaders {

namespace {

// Returns a reference into the argument list, so it is usable only as long as that list lives. An
// empty list or a first argument that is not text raises an error naming the loader.
const std::string& path_argument(const std::vector<Value>& a, const char* loader) {
    if (a.empty() || !a[0].is_string()) throw std::runtime_error(std::string("loader '") + loader + "' needs a file path");
    return a[0].as_string();
}

// An operation that gave back no values becomes nil here instead of an access past the end.
Value first(const utils::Values& v) { return v.empty() ? Value() : v[0]; }

}  // namespace

void register_loaders() {
    utils::register_main_thread_operation("create_image", [](const utils::Values& a) {
        if (a.empty() || !a[0].is_string()) throw std::runtime_error("create_image needs a file path");
        auto img = platform::image::Image::create(platform::image::decode_file(a[0].as_string()));
        return utils::Values{Value(std::static_pointer_cast<platform::Handle>(img))};
    });
    utils::register_main_thread_operation("create_font", [](const utils::Values& a) {
        if (a.size() < 2 || !a[0].is_string() || !a[1].is_number()) throw std::runtime_error("create_font needs a file path and a size");
        auto f = platform::font::Font::create_from_file(a[0].as_string(), a[1].as_number());
        return utils::Values{Value(std::static_pointer_cast<platform::Handle>(f))};
    });
    index::register_loader("image", 1, image);
    index::register_loader("font", 2, font);
    index::register_loader("sound_data", 1, sound_data);
}

Value image(const std::vector<Value>& a) {
    const std::string& path = path_argument(a, "image");
    // The watch comes before the decoding, so the path is already recorded when a broken file
    // makes the next call throw.
    index::watch_file(path);
    return first(utils::run_on_main("create_image", {Value(path)}));
}

Value font(const std::vector<Value>& a) {
    const std::string& path = path_argument(a, "font");
    if (a.size() < 2 || !a[1].is_number()) throw std::runtime_error("loader 'font' needs a size");
    index::watch_file(path);
    return first(utils::run_on_main("create_font", {Value(path), a[1]}));
}

Value sound_data(const std::vector<Value>& a) {
    const std::string& path = path_argument(a, "sound_data");
    index::watch_file(path);
    return Value(std::static_pointer_cast<platform::Handle>(platform::sound::decode_file(path)));
}

}  // namespace qv::asset_system::loaders
