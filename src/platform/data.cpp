/*
 * Conversions between byte strings, each returning a new string and throwing Error on input it
 * cannot accept. The public zlib functions differ only in the window bits they hand to
 * deflate_with and inflate_with, which feed the stream in slices because zlib's counters are
 * narrower than size_t. Base64 and hexadecimal are done by hand with small digit lookups, and
 * SHA-256 goes through OpenSSL's EVP interface.
 */
#include "platform/data.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <climits>
#include <memory>

namespace qv::platform::data {

namespace {

// zlib counts in uInt; feed large inputs in slices.
constexpr std::size_t slice = 1u << 30;

std::string deflate_with(std::string_view in, int level, int window_bits) {
    if (level < -1 || level > 9) throw Error("invalid compression level " + std::to_string(level));
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw Error("could not start the compressor");
    }
    std::string out;
    // The bound covers one slice, which for smaller inputs is the whole input; longer ones rely on
    // the doubling below.
    out.resize(deflateBound(&s, static_cast<uLong>(std::min(in.size(), slice))) + 64);
    const auto* next = reinterpret_cast<const Bytef*>(in.data());
    std::size_t left = in.size();
    std::size_t written = 0;
    int rc = Z_OK;
    // The body runs once even for empty input, since Z_FINISH must still write a valid empty
    // stream.
    do {
        std::size_t take = std::min(left, slice);
        s.next_in = const_cast<Bytef*>(next);
        s.avail_in = static_cast<uInt>(take);
        next += take;
        left -= take;
        // Only the last slice finishes the stream: 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB,
        // the first two with Z_NO_FLUSH.
        int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Repeats while the output space was used up, as zlib may then hold more. Room left over
        // means the slice is consumed, so the outer loop can replace next_in.
        do {
            if (written == out.size()) out.resize(out.size() * 2);
            s.next_out = reinterpret_cast<Bytef*>(out.data() + written);
            s.avail_out = static_cast<uInt>(std::min(out.size() - written, slice));
            std::size_t before = s.avail_out;
            rc = deflate(&s, flush);
            written += before - s.avail_out;
            if (rc == Z_STREAM_ERROR) {
                deflateEnd(&s);
                throw Error("compression failed");
            }
        } while (s.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    } while (left > 0);
    deflateEnd(&s);
    out.resize(written);
    return out;
}

std::string inflate_with(std::string_view in, std::size_t max_size, int window_bits) {
    z_stream s{};
    if (inflateInit2(&s, window_bits) != Z_OK) throw Error("could not start the decompressor");
    // Frees the decompressor's state on the return and on each throw below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&s, inflateEnd);
    std::string out;
    // Output passes through a fixed buffer, so memory grows with what was really produced and the
    // limit is checked before each append.
    std::array<char, 64 * 1024> buf;
    const auto* next = reinterpret_cast<const Bytef*>(in.data());
    std::size_t left = in.size();
    for (;;) {
        // Refilled only once zlib has consumed the previous slice, or unread input would be lost.
        if (s.avail_in == 0 && left > 0) {
            std::size_t take = std::min(left, slice);
            s.next_in = const_cast<Bytef*>(next);
            s.avail_in = static_cast<uInt>(take);
            next += take;
            left -= take;
        }
        s.next_out = reinterpret_cast<Bytef*>(buf.data());
        s.avail_out = static_cast<uInt>(buf.size());
        int rc = inflate(&s, Z_NO_FLUSH);
        std::size_t produced = buf.size() - s.avail_out;
        // out.size() never exceeds max_size, so the subtraction cannot wrap, whereas a sum could.
        // With a limit of 100,000, a first full buffer of 65,536 leaves 34,464; output of exactly
        // the limit passes.
        if (produced > max_size - out.size()) throw Error("decompressed data exceeds the size limit");
        out.append(buf.data(), produced);
        if (rc == Z_STREAM_END) return out;
        if (rc == Z_NEED_DICT) throw Error("need dictionary");
        if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            // zlib does not set a message for every error, hence the fallback to the code's
            // general text.
            throw Error(s.msg ? s.msg : zError(rc));
        }
        // inflate stops early only when the output is full; with room left and no input left
        // the stream was cut short.
        if (s.avail_out != 0 && s.avail_in == 0 && left == 0) throw Error("unexpected end of compressed data");
    }
}

constexpr char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Anything else gives -1, including white space, '=' and the URL-safe '-' and '_', so the decoder
// rejects line breaks and padding in the middle.
int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Positive window bits select the zlib header and checksum, negative ones raw deflate; both sides
// must use the same sign.
std::string compress(std::string_view in, int level) { return deflate_with(in, level, MAX_WBITS); }
std::string decompress(std::string_view in, std::size_t max_size) { return inflate_with(in, max_size, MAX_WBITS); }
std::string deflate_raw(std::string_view in, int level) { return deflate_with(in, level, -MAX_WBITS); }
std::string inflate_raw(std::string_view in, std::size_t max_size) { return inflate_with(in, max_size, -MAX_WBITS); }

std::uint32_t crc32(std::string_view in, std::uint32_t previous) {
    uLong crc = previous;
    const auto* p = reinterpret_cast<const Bytef*>(in.data());
    std::size_t left = in.size();
    // Empty input skips the loop and returns the previous value; zlib's own function would restart
    // the checksum if given a null pointer.
    while (left > 0) {
        std::size_t take = std::min(left, slice);
        crc = ::crc32(crc, p, static_cast<uInt>(take));
        p += take;
        left -= take;
    }
    return static_cast<std::uint32_t>(crc);
}

std::string base64_encode(std::string_view in) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46 or "TWFu". The uint8_t casts stop a negative char from spreading sign bits over
        // its neighbours.
        std::uint32_t v = (std::uint32_t(std::uint8_t(in[i])) << 16) | (std::uint32_t(std::uint8_t(in[i + 1])) << 8) |
                          std::uint8_t(in[i + 2]);
        out += b64_alphabet[(v >> 18) & 63];
        out += b64_alphabet[(v >> 12) & 63];
        out += b64_alphabet[(v >> 6) & 63];
        out += b64_alphabet[v & 63];
    }
    std::size_t rest = in.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits: "M" alone gives 19 and 16, so "TQ==".
        std::uint32_t v = std::uint32_t(std::uint8_t(in[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
        out += b64_alphabet[(v >> 18) & 63];
        out += b64_alphabet[(v >> 12) & 63];
        out += rest == 2 ? b64_alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view in) {
    while (!in.empty() && in.back() == '=') in.remove_suffix(1);
    // A single left-over character carries 6 bits, too few for a byte.
    if (in.size() % 4 == 1) throw Error("invalid base64 length");
    std::string out;
    out.reserve(in.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        int v = b64_value(c);
        if (v < 0) throw Error("invalid base64 character");
        // For "TQ" acc becomes 19 * 64 + 16 = 1232 with 12 bits; shifting by 4 yields 77, 'M', and
        // the last 4 bits are dropped unchecked. Older bits run off the top of the unsigned value
        // harmlessly, as at most 12 are still needed.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

std::string hex_encode(std::string_view in) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(in.size() * 2);
    for (unsigned char c : in) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string hex_decode(std::string_view in) {
    if (in.size() % 2 != 0) throw Error("invalid hexadecimal length");
    std::string out;
    out.reserve(in.size() / 2);
    for (std::size_t i = 0; i < in.size(); i += 2) {
        int hi = hex_value(static_cast<unsigned char>(in[i]));
        int lo = hex_value(static_cast<unsigned char>(in[i + 1]));
        if (hi < 0 || lo < 0) throw Error("invalid hexadecimal digit");
        // "4d" gives 4 << 4 | 13 = 77.
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::string sha256(std::string_view in) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), in.data(), in.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) {
        throw Error("SHA-256 failed");
    }
    // The length is passed because a digest may contain zero bytes.
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256_hex(std::string_view in) { return hex_encode(sha256(in)); }

}  // namespace qv::platform::data
