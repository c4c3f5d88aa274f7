// The 2D drawing state of the thread that draws: the render target (the window or a canvas),
// the transform, the colour and the blend mode, and drawing a canvas as an image. Code that
// draws with its own shader takes the matrix from transform_projection().
#pragma once

#include <array>
#include <memory>
#include <utility>

#include "platform/canvas.hpp"

namespace qv::platform::graphics {

// Affine transform: x' = a*x + c*y + e, y' = b*x + d*y + f.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    std::pair<double, double> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
};

// The transform operations compose on the right, as drawing frameworks do: after translate(x, y)
// the origin of later drawing is at (x, y) of the previous space.
void origin();
void translate(double x, double y);
void scale(double sx, double sy);
void rotate(double radians);
const Transform& transform();
// Replaces the transform; apply() multiplies it on the right by `t` (t acts first).
void set_transform(const Transform& t);
void apply(const Transform& t);

void set_color(double r, double g, double b, double a);  // components 0 to 1
std::array<double, 4> color();

enum class BlendMode { alpha, premultiplied };
void set_blend_mode(BlendMode mode);
BlendMode blend_mode();

// nullptr: the window.
void set_canvas(std::shared_ptr<Canvas> canvas);
std::shared_ptr<Canvas> get_canvas();
// Pixel size of the current target (the window's drawable size, or the canvas size).
std::pair<int, int> target_size();

// Clears the current target.
void clear(double r, double g, double b, double a);
// Clears the current target before anything else touches it: before the next draw into it, a
// change of target, a CanvasReader read or flush_clear(). skip_clear() says that the next draw covers every pixel of
// the target opaquely, so the clear is left out (on a software GL a clear of many samples costs
// as much as drawing them).
void clear_later(double r, double g, double b, double a);
void skip_clear();
void flush_clear();
// Waits until the GL has carried out every command given so far (benchmarks that time whole
// frames: a window system's swap waits so too).
void finish();

// Column-major matrix for the standard shader uniform: the target's pixel projection (y down
// on the window; flipped into canvases so their row 0 is the image's top) times the transform.
std::array<float, 16> transform_projection();

// Binds the current target and applies the blend mode (for code about to draw itself). With
// `opaque` (all that is drawn next has alpha 1, which either blend mode turns into the source's
// own colour) blending stays off: the same pixels for less work.
void prepare_draw(bool opaque = false);

// Draws the canvas's image with its top left corner at (x, y), through the transform, tinted by
// the colour.
void draw(Canvas& canvas, double x, double y);

}  // namespace qv::platform::graphics
