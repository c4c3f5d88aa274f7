// RGBA pixels to planar YUV 4:2:0 in the studio range of BT.601 (what players assume for a
// stream that names no colour space): Y of every pixel, U and V of each 2x2 block from its mean.
// A frame is converted in bands of rows, the caller's thread doing one and a few threads of the
// converter's own the others.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace yuv {

// Rows y0 to y1 (even) of `rgba` (width x 4 bytes a row, no padding; width even); vectorised
// where the processor can.
void convert_rows(const std::uint8_t* rgba, int width, int y0, int y1, const std::array<std::uint8_t*, 3>& planes,
                  const std::array<int, 3>& strides);

// The same, one pixel at a time: what the vectorised conversion must give.
void convert_rows_plain(const std::uint8_t* rgba, int width, int y0, int y1, const std::array<std::uint8_t*, 3>& planes,
                        const std::array<int, 3>& strides);

class Converter {
public:
    // `bands`: 0 takes one per two processors this process may run on, at most 4.
    explicit Converter(int bands = 0);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    int bands() const { return static_cast<int>(helpers_.size()) + 1; }
    // The whole frame (width and height even); returns once every band is done.
    void convert(const std::uint8_t* rgba, int width, int height, const std::array<std::uint8_t*, 3>& planes,
                 const std::array<int, 3>& strides);

private:
    void run(int band);
    // The band's rows of the current frame.
    void convert_band(int band);

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;  // one more for every frame handed out
    int pending_ = 0;               // helper bands of the current frame not done yet
    bool stopping_ = false;
    const std::uint8_t* rgba_ = nullptr;
    int width_ = 0, height_ = 0;
    std::array<std::uint8_t*, 3> planes_{};
    std::array<int, 3> strides_{};
};

}  // namespace yuv
