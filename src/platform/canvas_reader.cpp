/*
 * Reads go round a ring of slots, each with its own texture, framebuffer and fence. Starting a
 * read blits the canvas into the slot at next_ and places a fence; taking one waits on the fence
 * of the front slot and copies its pixels to memory. Slots are filled and emptied in the same
 * cyclic order, so next_ is free whenever fewer reads are pending than there are slots. The GL
 * bindings touched on the way are saved and restored around both halves.
 */
#include "platform/canvas_reader.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

#include "platform/graphics.hpp"

namespace qv::platform {

namespace {

// The bindings a read changes, put back on every way out.
struct Bindings {
    GLint read = 0, draw = 0, texture = 0, alignment = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    Bindings() {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_VIEWPORT, viewport);
    }
    ~Bindings() {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
};

}  // namespace

// A count below 1 becomes 1; with a single slot, a start takes the previous read first if that is
// still pending.
CanvasReader::CanvasReader(int buffers) : slots_(static_cast<std::size_t>(buffers > 1 ? buffers : 1)) {}

CanvasReader::~CanvasReader() { release(); }

void CanvasReader::release() {
    for (Slot& s : slots_) {
        if (s.fence) glDeleteSync(static_cast<GLsync>(s.fence));
        if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
        if (s.texture) glDeleteTextures(1, &s.texture);
        // Zeroed names and sizes make the next start build the slot again, so the reader stays
        // usable after a release.
        s = Slot{};
    }
    queue_.clear();
    next_ = 0;
    pixels_ = {};
}

void CanvasReader::start(Canvas& canvas, const Use& use) {
    graphics::flush_clear();
    if (pending() == buffers()) {
        // The GL draws the canvas while the oldest read is taken and used.
        glFlush();
        take(use);
    }
    // With 3 slots, reads 1 to 3 fill slots 0, 1 and 2; the fourth start has just taken slot 0,
    // which is where next_ points again.
    Slot& s = slots_[static_cast<std::size_t>(next_)];
    const int w = canvas.width(), h = canvas.height();
    Bindings bindings;
    // The framebuffer the canvas is drawn into: its samples are resolved by the copy.
    canvas.bind();
    GLint source = 0;
    // Canvas does not expose its framebuffer, so the name is asked of the GL after the bind.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &source);
    if (!s.fbo || s.width != w || s.height != h) {
        if (!s.texture) glGenTextures(1, &s.texture);
        glBindTexture(GL_TEXTURE_2D, s.texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (!s.fbo) glGenFramebuffers(1, &s.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
        if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            throw CanvasError("Could not read a " + std::to_string(w) + "x" + std::to_string(h) + " canvas back");
        }
        s.width = w;
        s.height = h;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(source));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    s.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Hands the frame to the GL now, so that it is drawn while the next one is made.
    glFlush();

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
    // Four bytes a pixel: 640x480 needs 1,228,800 bytes. The buffer is shared by successive takes.
    pixels_.resize(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 4);
    {
        // The inner scope restores the caller's bindings before the callback runs.
        Bindings bindings;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s.fbo);
        // With an alignment of 8 left by the caller, a 3 pixel row of 12 bytes would be padded to
        // 16 and overrun the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, s.width, s.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    }
    use(pixels_.data());
    return true;
}

}  // namespace qv::platform
