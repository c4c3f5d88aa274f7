// The encoder library's RGBA to YUV 4:2:0 conversion: known colours in the studio range, chroma
// from the mean of each 2x2 block, and the same planes however the rows are split into bands.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "yuv.hpp"

namespace {

struct Planes {
    int width, height;
    std::array<int, 3> strides;
    std::vector<std::uint8_t> y, u, v;
    // Padded rows, as the encoder's frames have.
    Planes(int w, int h) : width(w), height(h), strides{w + 16, w / 2 + 8, w / 2 + 8} {
        y.assign(static_cast<std::size_t>(strides[0]) * h, 0xee);
        u.assign(static_cast<std::size_t>(strides[1]) * h / 2, 0xee);
        v.assign(static_cast<std::size_t>(strides[2]) * h / 2, 0xee);
    }
    std::array<std::uint8_t*, 3> pointers() { return {y.data(), u.data(), v.data()}; }
};

std::vector<std::uint8_t> uniform(int w, int h, std::array<std::uint8_t, 3> c) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < p.size(); i += 4) {
        p[i] = c[0];
        p[i + 1] = c[1];
        p[i + 2] = c[2];
        p[i + 3] = 255;
    }
    return p;
}

TEST(Yuv, KnownColoursInTheStudioRange) {
    struct Case {
        std::array<std::uint8_t, 3> rgb;
        int y, u, v;
    };
    const Case cases[] = {
        {{0, 0, 0}, 16, 128, 128},     {{255, 255, 255}, 235, 128, 128}, {{255, 0, 0}, 81, 90, 240},
        {{0, 255, 0}, 145, 54, 34},    {{0, 0, 255}, 41, 240, 110},      {{128, 128, 128}, 126, 128, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rgb[0]) + "," + std::to_string(c.rgb[1]) + "," + std::to_string(c.rgb[2]));
        Planes out(4, 2);
        auto rgba = uniform(4, 2, c.rgb);
        yuv::convert_rows(rgba.data(), 4, 0, 2, out.pointers(), out.strides);
        EXPECT_EQ(out.y[0], c.y);
        EXPECT_EQ(out.y[out.strides[0] + 3], c.y);
        EXPECT_EQ(out.u[1], c.u);
        EXPECT_EQ(out.v[1], c.v);
        EXPECT_EQ(out.y[4], 0xee) << "the row padding is left alone";
    }
}

TEST(Yuv, ChromaIsTheMeanOfEachBlock) {
    // One 2x2 block of two black and two white pixels: grey chroma, each Y its own.
    const std::vector<std::uint8_t> rgba = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    Planes out(2, 2);
    yuv::convert_rows(rgba.data(), 2, 0, 2, out.pointers(), out.strides);
    EXPECT_EQ(out.y[0], 16);
    EXPECT_EQ(out.y[1], 235);
    EXPECT_EQ(out.y[out.strides[0]], 235);
    EXPECT_EQ(out.y[out.strides[0] + 1], 16);
    EXPECT_EQ(out.u[0], 128);
    EXPECT_EQ(out.v[0], 128);
}

TEST(Yuv, TheVectorisedConversionGivesThePlainOnesBytes) {
    // Widths with and without a part left over for the plain loop; random bytes in every channel,
    // alpha included (which must not count), and a run of white and black pixels.
    for (int w : {2, 16, 30, 38, 64, 1922}) {
        SCOPED_TRACE(w);
        const int h = 6;
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
        std::uint32_t n = static_cast<std::uint32_t>(w);
        for (auto& b : rgba) b = static_cast<std::uint8_t>((n = n * 1664525u + 1013904223u) >> 24);
        for (std::size_t i = 0; i < 64 && i < rgba.size(); ++i) rgba[i] = i < 32 ? 255 : 0;
        Planes plain(w, h), fast(w, h);
        yuv::convert_rows_plain(rgba.data(), w, 0, h, plain.pointers(), plain.strides);
        yuv::convert_rows(rgba.data(), w, 0, h, fast.pointers(), fast.strides);
        EXPECT_EQ(fast.y, plain.y);
        EXPECT_EQ(fast.u, plain.u);
        EXPECT_EQ(fast.v, plain.v);
    }
}

TEST(Yuv, BandsGiveTheSamePlanesAsOnePass) {
    // 7 row pairs do not split evenly into bands.
    const int w = 38, h = 14;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    std::uint32_t n = 7;
    for (auto& b : rgba) b = static_cast<std::uint8_t>((n = n * 1664525u + 1013904223u) >> 24);
    Planes whole(w, h);
    yuv::convert_rows(rgba.data(), w, 0, h, whole.pointers(), whole.strides);
    for (int bands : {1, 2, 3, 4}) {
        SCOPED_TRACE(bands);
        yuv::Converter converter(bands);
        EXPECT_EQ(converter.bands(), bands);
        for (int frame = 0; frame < 3; ++frame) {  // the helpers wait for and take every frame
            Planes out(w, h);
            converter.convert(rgba.data(), w, h, out.pointers(), out.strides);
            EXPECT_EQ(out.y, whole.y);
            EXPECT_EQ(out.u, whole.u);
            EXPECT_EQ(out.v, whole.v);
        }
    }
}

}  // namespace
