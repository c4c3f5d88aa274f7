// A 2.1 protocol client for the tests, written from the wire format alone (POSIX sockets and
// libsodium; nothing of the server's code): frames, the key exchange and the sealed envelope.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::test::wire {

// Client-to-server and server-to-client type numbers.
enum Up : std::uint8_t {
    // The values count up from 1 in the order written, so the order is the wire numbering:
    // up_public_key is 4 and up_ready is 16. A name inserted in the middle would renumber those
    // after it.
    up_encrypted = 1, up_heartbeat, up_disconnect, up_public_key, up_register, up_login, up_logout,
    up_delete_account, up_top_scores, up_replay, up_own_score, up_leaderboard, up_started_game,
    up_compressed_replay, up_status, up_ready,
};
enum Down : std::uint8_t {
    // Numbered separately from Up: the public key is 3 in this direction and 4 in the other, so a
    // received type must be compared with these names only.
    down_encrypted = 1, down_kick, down_public_key, down_registration_success, down_registration_failure,
    down_login_success, down_login_failure, down_logout_success, down_logout_failure, down_delete_success,
    down_delete_failure, down_top_scores, down_own_score, down_leaderboard, down_status,
};

// Writes the low n bytes of v with the highest first, so be(258, 2) gives 01 02. Bits above those
// n bytes are dropped, and n may be at most 8.
inline std::string be(std::uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}
inline std::string u8(std::uint8_t v) { return be(v, 1); }
inline std::string u32(std::uint32_t v) { return be(v, 4); }
inline std::string u64(std::uint64_t v) { return be(v, 8); }
inline std::string str(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())) + std::string(s); }
// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the earlier
// ones. A view too short for n bytes makes at() throw std::out_of_range.
inline std::uint64_t read_be(std::string_view s, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}
inline std::string hex(std::string_view s) {
    static const char d[] = "0123456789abcdef";
    std::string o;
    for (unsigned char c : s) {
        o += d[c >> 4];
        o += d[c & 15];
    }
    return o;
}

inline std::string frame(std::uint8_t type, std::string_view payload, std::uint8_t protocol = 0, std::uint8_t major = 2,
                         std::uint8_t minor = 1, std::uint8_t micro = 7, std::string_view preamble = "qv") {
    // The length counts the header but not its own four bytes: with the default preamble an empty
    // payload gives length 7 and 11 bytes in all. The header fields are parameters, so a caller
    // can also build a frame with another version or preamble.
    std::string body = std::string(preamble) + u8(protocol) + u8(major) + u8(minor) + u8(micro) + u8(type) + std::string(payload);
    return u32(static_cast<std::uint32_t>(body.size())) + body;
}

struct Frame {
    std::uint32_t length = 0;
    std::string header;  // the 7 bytes after the length
    std::uint8_t type = 0;
    std::string payload;
};

// An opened envelope. Both lengths are copied as the server sent them and are not compared with
// the real sizes here; that is left to the caller.
struct Sealed {
    std::uint32_t frame_length = 0;
    std::uint64_t plain_length = 0, cipher_length = 0;
    std::uint8_t type = 0;
    std::string payload;
};

class Client {
public:
    // Connects over loopback and makes a key pair new to this client. Nothing is sent yet:
    // key_exchange() must run before send_sealed() or read_sealed(), because it fills the session
    // keys they use.
    explicit Client(std::uint16_t port) {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
        crypto_kx_keypair(pk_, sk_);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The client owns its descriptor, and a copy would close the same one a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::string public_key() const { return std::string(reinterpret_cast<const char*>(pk_), 32); }

    void send(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A stream socket may take only part of the data, so the loop goes on from what was
            // accepted. MSG_NOSIGNAL turns a write to a closed connection into an error return
            // instead of a SIGPIPE that would end the test process.
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // Exactly n bytes, or nothing when the peer closed or the deadline passed.
    std::optional<std::string> read_exact(std::size_t n, double timeout = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        // Bytes received beyond n stay in buffer_ for the next call, and a call that runs out of
        // time leaves what it has gathered there too.
        while (buffer_.size() < n) {
            int left = static_cast<int>(std::chrono::duration<double, std::milli>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the time left is worked
            // out again from the fixed deadline.
            if (::poll(&p, 1, left) <= 0) continue;
            char buf[65536];
            ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
            if (got <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            buffer_.append(buf, static_cast<std::size_t>(got));
        }
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }

    std::optional<Frame> read_frame(double timeout = 20) {
        // The length and the body are read with a full timeout each, so one call can wait up to
        // twice the given time.
        auto len = read_exact(4, timeout);
        if (!len) return std::nullopt;
        Frame f;
        f.length = static_cast<std::uint32_t>(read_be(*len, 0, 4));
        auto body = read_exact(f.length, timeout);
        if (!body || body->size() < 7) return std::nullopt;
        f.header = body->substr(0, 7);
        // The type follows two preamble bytes and four version bytes, hence index 6 and the
        // minimum body of 7.
        f.type = static_cast<std::uint8_t>((*body)[6]);
        f.payload = body->substr(7);
        return f;
    }

    // True once the server closed the connection (it sends nothing more).
    bool closed_by_server(double timeout = 20) {
        while (!closed_) {
            // Asking for one byte more than is buffered forces a real receive. Whatever arrives is
            // discarded, so read any frames of interest first; each arrival also starts the
            // timeout anew.
            if (!read_exact(buffer_.size() + 1, timeout)) return closed_;
        }
        return true;
    }

    void key_exchange() {
        send(frame(up_public_key, public_key()));
        auto f = read_frame();
        // The size check must come before the key derivation, which reads 32 bytes from the
        // payload whatever its size.
        if (!f || f->type != down_public_key || f->payload.size() != 32) throw std::runtime_error("no server key");
        server_pk_ = f->payload;
        // The client side of the exchange: rx_ opens what the server seals and tx_ seals what this
        // client sends. They are different keys and cannot be swapped.
        if (crypto_kx_client_session_keys(rx_, tx_, pk_, sk_, reinterpret_cast<const unsigned char*>(server_pk_.data())) != 0)
            throw std::runtime_error("bad server key");
    }

    // The envelope is a 24-byte nonce, two 8-byte lengths and the box, which is 16 bytes longer
    // than the plain text for its authentication tag. With an empty payload the plain text is 1
    // byte (the inner type), the box 17 and the envelope 57.
    std::string seal(std::uint8_t inner, std::string_view payload) const {
        std::string plain = u8(inner) + std::string(payload);
        unsigned char nonce[24];
        // tx_ stays the same for the whole session, so each message needs a nonce of its own.
        randombytes_buf(nonce, sizeof nonce);
        std::string box(plain.size() + 16, '\0');
        crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()), reinterpret_cast<const unsigned char*>(plain.data()),
                              plain.size(), nonce, tx_);
        return std::string(reinterpret_cast<char*>(nonce), 24) + u64(plain.size()) + u64(box.size()) + box;
    }
    void send_sealed(std::uint8_t inner, std::string_view payload) { send(frame(up_encrypted, seal(inner, payload))); }

    std::optional<Sealed> read_sealed(double timeout = 20) {
        auto f = read_frame(timeout);
        // The 40 bytes are the nonce and both lengths. A frame of another type is consumed and
        // yields nothing, just like a timeout; only a box that fails authentication throws.
        if (!f || f->type != down_encrypted || f->payload.size() < 40) return std::nullopt;
        Sealed s;
        s.frame_length = f->length;
        s.plain_length = read_be(f->payload, 24, 8);
        s.cipher_length = read_be(f->payload, 32, 8);
        std::string box = f->payload.substr(40);
        std::string plain(box.size() - 16, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                       reinterpret_cast<const unsigned char*>(box.data()), box.size(),
                                       reinterpret_cast<const unsigned char*>(f->payload.data()), rx_) != 0)
            throw std::runtime_error("answer does not open under the client's keys");
        s.type = static_cast<std::uint8_t>(plain.at(0));
        s.payload = plain.substr(1);
        return s;
    }

private:
    int fd_ = -1;
    unsigned char pk_[32], sk_[32];
    unsigned char rx_[32], tx_[32];
    std::string server_pk_;
    std::string buffer_;
    // Set when recv reports the end of the stream or an error, and never cleared.
    bool closed_ = false;
};

}  // namespace qv::test::wire
