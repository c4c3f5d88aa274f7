#include "platform/canvas_reader.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

namespace qv::platform {

namespace {

// Restores a buffer binding on every way out.
struct PackBinding {
    GLint previous = 0;
    PackBinding() { glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previous); }
    ~PackBinding() { glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous)); }
};

}  // namespace

CanvasReader::CanvasReader(int buffers) : slots_(static_cast<std::size_t>(buffers > 1 ? buffers : 1)) {}

CanvasReader::~CanvasReader() { release(); }

void CanvasReader::release() {
    for (Slot& s : slots_) {
        if (s.fence) glDeleteSync(static_cast<GLsync>(s.fence));
        if (s.buffer) glDeleteBuffers(1, &s.buffer);
        s = Slot{};
    }
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    fbo_ = 0;
    queue_.clear();
    next_ = 0;
}

void CanvasReader::start(Canvas& canvas, const Use& use) {
    if (pending() == buffers()) take(use);
    const GLuint texture = canvas.texture();  // resolved: what was drawn so far
    Slot& s = slots_[static_cast<std::size_t>(next_)];
    const std::size_t size = static_cast<std::size_t>(canvas.width()) * static_cast<std::size_t>(canvas.height()) * 4;

    GLint read = 0, alignment = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    PackBinding binding;
    if (!fbo_) glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (!s.buffer) glGenBuffers(1, &s.buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
    if (s.size != size) {
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_READ);
        s.size = size;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, canvas.width(), canvas.height(), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Hands the queued work to the GL now, so that it runs while the next frame is made.
    glFlush();
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));

    queue_.push_back(next_);
    next_ = (next_ + 1) % buffers();
}

bool CanvasReader::take(const Use& use) {
    if (queue_.empty()) return false;
    Slot& s = slots_[static_cast<std::size_t>(queue_.front())];
    queue_.pop_front();
    if (s.fence) {
        glClientWaitSync(static_cast<GLsync>(s.fence), GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
        glDeleteSync(static_cast<GLsync>(s.fence));
        s.fence = nullptr;
    }
    PackBinding binding;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
    const void* pixels = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(s.size), GL_MAP_READ_BIT);
    if (!pixels) throw CanvasError("Could not read a canvas back");
    struct Unmap {
        ~Unmap() { glUnmapBuffer(GL_PIXEL_PACK_BUFFER); }
    } unmap;
    use(static_cast<const std::uint8_t*>(pixels));
    return true;
}

}  // namespace qv::platform
