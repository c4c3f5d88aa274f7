// Images: files decoded into RGBA pixels (stb_image) and GPU textures made from them. Textures
// are created on the thread that holds the GL context (the main thread); an Image released on
// another thread queues its texture, and the main thread deletes it at `collect_garbage`.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::platform::image {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImageData {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel
};

// Decodes PNG, JPEG, BMP, TGA, GIF bytes; `name` is for messages. Throws Error.
ImageData decode(const std::string& bytes, const std::string& name);
// Decodes a file of the virtual file system. Throws Error.
ImageData decode_file(const std::string& path);

class Image : public Handle {
public:
    // Uploads the pixels into a new texture; needs a current GL context.
    static std::shared_ptr<Image> create(const ImageData& data);
    ~Image() override;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    std::string_view type_name() const override { return "Image"; }
    int width() const { return width_; }
    int height() const { return height_; }
    unsigned texture() const { return texture_; }

private:
    Image(unsigned texture, int width, int height) : texture_(texture), width_(width), height_(height) {}
    unsigned texture_;
    int width_;
    int height_;
};

// Main thread: deletes the textures of images released on other threads.
void collect_garbage();

}  // namespace qv::platform::image
