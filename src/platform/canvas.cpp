/*
 * Provides an offscreen drawing surface backed by a texture, optionally with a multisampled
 * renderbuffer in front of it. GL objects are made on first use, so a canvas can be constructed
 * without any GL call. Drawing after bind() goes to the multisampled framebuffer if there is one,
 * and marks the canvas dirty. Reading through texture() or read_pixels() first resolves those
 * samples into the texture. Creation, resolving and destruction need the GL context to be current.
 */
#include "platform/canvas.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

namespace qv::platform {

// Sample counts of 1 and below are stored as 0, meaning no multisampling.
Canvas::Canvas(int width, int height, int msaa) : width_(width), height_(height), msaa_(msaa > 1 ? msaa : 0) {
    if (width < 1 || height < 1) {
        throw CanvasError("Invalid canvas size " + std::to_string(width) + "x" + std::to_string(height));
    }
}

Canvas::~Canvas() {
    if (msaa_fbo_) glDeleteFramebuffers(1, &msaa_fbo_);
    if (msaa_rbo_) glDeleteRenderbuffers(1, &msaa_rbo_);
    if (resolve_fbo_) glDeleteFramebuffers(1, &resolve_fbo_);
    if (texture_) glDeleteTextures(1, &texture_);
}

// The resolve framebuffer doubles as the mark that creation has run, so repeated calls return at
// once.
void Canvas::create() {
    if (resolve_fbo_) return;
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);

    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    if (msaa_ > 1) {
        // The multisample resolve blits into it: the same format as the renderbuffer.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        // An unsized format with BGRA data lets the GL store it as 8-bit BGRA, which llvmpipe
        // draws rectangles into on its fast path (clears, fills and images several times faster).
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    }
    // The default minifying filter expects mipmaps, and this texture has only level 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &resolve_fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, resolve_fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);

    if (status == GL_FRAMEBUFFER_COMPLETE && msaa_ > 1) {
        GLint max_samples = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
        // Limited to what the GL offers: 8 requested with a maximum of 4 gives 4. A result of 1
        // skips the renderbuffer, and drawing goes straight into the texture.
        int samples = msaa_ < max_samples ? msaa_ : max_samples;
        if (samples > 1) {
            glGenRenderbuffers(1, &msaa_rbo_);
            glBindRenderbuffer(GL_RENDERBUFFER, msaa_rbo_);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width_, height_);
            glGenFramebuffers(1, &msaa_fbo_);
            glBindFramebuffer(GL_FRAMEBUFFER, msaa_fbo_);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaa_rbo_);
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                // Drawing goes straight into the texture when multisampling is refused.
                glDeleteFramebuffers(1, &msaa_fbo_);
                glDeleteRenderbuffers(1, &msaa_rbo_);
                msaa_fbo_ = msaa_rbo_ = 0;
            }
        }
    }
    // Restored before the throw, so a failed creation does not leave the caller drawing into this
    // canvas.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        throw CanvasError("Could not create a " + std::to_string(width_) + "x" + std::to_string(height_) + " canvas");
    }
}

void Canvas::bind() {
    create();
    glBindFramebuffer(GL_FRAMEBUFFER, msaa_fbo_ ? msaa_fbo_ : resolve_fbo_);
    glViewport(0, 0, width_, height_);
    // Set on binding, since the draw calls that follow are not seen here.
    dirty_ = true;
}

// Copies the samples into the texture only if the canvas was bound since the last resolve. Without
// a multisampled framebuffer the drawing is already in the texture, and clearing the flag is
// enough.
void Canvas::resolve() {
    if (!dirty_ || !msaa_fbo_) {
        dirty_ = false;
        return;
    }
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, msaa_fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve_fbo_);
    // Source and target rectangles are equal because a multisample blit cannot scale.
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    dirty_ = false;
}

// Later drawing into a multisampled canvas reaches this texture only after another resolve, so
// call this again after each round of drawing.
unsigned Canvas::texture() {
    create();
    resolve();
    return texture_;
}

void Canvas::read_pixels(std::vector<std::uint8_t>& out) {
    create();
    resolve();
    // Four bytes per pixel without row padding: 3x2 pixels take 24 bytes.
    out.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    GLint read = 0, alignment = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // Reads the resolved copy, as glReadPixels does not work on a multisampled framebuffer.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_fbo_);
    // With an alignment of 8, a row 3 pixels wide would grow from 12 to 16 bytes and overrun the
    // buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
}

}  // namespace qv::platform
