/*
 * Decodes image bytes into RGBA pixels with stb_image and uploads such pixels as GL textures owned
 * by Image objects. decode_file() reads the bytes and leaves the rest to decode(); its result can
 * go to Image::create(). When an Image dies, its texture goes to gpu_release, whose collection
 * collect_garbage() runs.
 */
#include "platform/image.hpp"

#include "platform/gpu_release.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cstring>

#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "platform/thread.hpp"
#include "platform/window.hpp"

namespace qv::platform::image {

namespace {
}

ImageData decode(const std::string& bytes, const std::string& name) {
    // stb_image takes the length as an int, so a larger size would be cut to a wrong number by the
    // cast below.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw Error("Could not decode image " + name + ": file too large");
    int w = 0, h = 0, n = 0;
    // The final 4 forces four channels whatever the file holds; `n` receives the file's own
    // channel count and is not used.
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h, &n, 4);
    if (!px) {
        const char* why = stbi_failure_reason();
        throw Error("Could not decode image " + name + ": " + (why ? why : "unknown format"));
    }
    ImageData d;
    d.width = w;
    d.height = h;
    d.rgba.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(px);
    return d;
}

ImageData decode_file(const std::string& path) {
    auto bytes = fs::try_read(path);
    if (!bytes) throw Error("Could not open file " + path + ". Does not exist.");
    return decode(*bytes, path);
}

std::shared_ptr<Image> Image::create(const ImageData& data) {
    // glTexImage2D reads as many bytes as the size implies, so the vector must match it: 2 by 3
    // pixels need exactly 24 bytes.
    if (data.width <= 0 || data.height <= 0 || data.rgba.size() != static_cast<std::size_t>(data.width) * data.height * 4) {
        throw Error("Cannot create an image from empty or inconsistent pixels");
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (!tex) throw Error("Cannot create a texture (no GL context?)");
    // The caller's texture binding is put back after the upload, so creating an image does not
    // disturb drawing in progress.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, data.width, data.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data.rgba.data());
    // The default minifying filter needs mipmaps; with only level 0 uploaded, the texture would be
    // incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        throw Error("Cannot create a texture: GL error " + std::to_string(err));
    }
    return std::shared_ptr<Image>(new Image(tex, data.width, data.height));
}

Image::~Image() {
    if (!texture_) return;
    // The closure captures a copy of the texture name, not `this`, because it may run after the
    // object is gone.
    GLuint t = texture_;
    gpu_release::release([t] { glDeleteTextures(1, &t); });
}

void collect_garbage() { gpu_release::collect(); }

}  // namespace qv::platform::image
