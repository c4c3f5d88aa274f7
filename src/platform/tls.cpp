/*
 * Serves TLS through OpenSSL on sockets that may not be ready. A context loads the certificate
 * chain and key once, and each session ties an SSL object to a connection's descriptor through a
 * custom BIO whose callbacks call send and recv. The handshake is repeated until done, then
 * receive and send move data, and shutdown ends the exchange. Handshake, receive and send first
 * clear the thread's OpenSSL error queue and errno, since the outcome of a failed call is judged
 * from both.
 */
#include "platform/tls.hpp"

#include <cerrno>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace qv::platform::tls {

namespace {

std::string library_error(const char* fallback) {
    // Empties the thread's queue, oldest error first, joining the entries with a semicolon, so
    // nothing is left to confuse a later SSL_get_error.
    unsigned long e = ERR_get_error();
    std::string out;
    while (e) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
        e = ERR_get_error();
    }
    return out.empty() ? std::string(fallback) : out;
}

// A socket BIO whose writes never raise SIGPIPE on a peer that went away.
int bio_write(BIO* b, const char* data, int len) {
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
    // A retry flag left from an earlier call would make a real failure look like a wait.
    BIO_clear_retry_flags(b);
    ssize_t n = ::send(fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int bio_read(BIO* b, char* data, int len) {
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    ssize_t n = ::recv(fd, data, static_cast<std::size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and needs success; nothing is buffered here, so
// there is nothing to do.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD* socket_method() {
    static BIO_METHOD* m = [] {
        BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qvane socket");
        BIO_meth_set_write(method, bio_write);
        BIO_meth_set_read(method, bio_read);
        BIO_meth_set_ctrl(method, bio_ctrl);
        BIO_meth_set_create(method, bio_create);
        return method;
    }();
    return m;
}

SSL* ssl_of(void* p) { return static_cast<SSL*>(p); }

}  // namespace

ServerContext::ServerContext(const std::string& key_file, const std::string& cert_file) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) throw Error(library_error("could not create a TLS context"));
    ctx_ = ctx;
    ERR_clear_error();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_security_level(ctx, 2);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // A resumed write may pass the same bytes at another address, as when the caller's buffer was
    // reallocated.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The destructor does not run when the constructor throws, so the context is freed here, after
    // the reason was read.
    auto fail = [&](const char* what) {
        std::string why = library_error(what);
        SSL_CTX_free(ctx);
        ctx_ = nullptr;
        throw Error(why);
    };
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) fail("could not load the certificate chain");
    if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) fail("could not load the private key");
    if (SSL_CTX_check_private_key(ctx) != 1) fail("the private key does not match the certificate");
}

ServerContext::~ServerContext() {
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

Session::Session(ServerContext& context, socket::Connection& connection) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context.ctx_));
    if (!ssl) throw Error(library_error("could not create a TLS session"));
    BIO* bio = BIO_new(socket_method());
    if (!bio) {
        SSL_free(ssl);
        throw Error(library_error("could not create a TLS session"));
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(connection.native_handle())));
    // The session takes over the BIO for both directions, and SSL_free releases it; the descriptor
    // stays open, as the method has no destroy callback.
    SSL_set_bio(ssl, bio, bio);
    SSL_set_accept_state(ssl);
    ssl_ = ssl;
}

Session::~Session() {
    if (ssl_) SSL_free(ssl_of(ssl_));
}

Session::Step Session::handshake() {
    ERR_clear_error();
    errno = 0;
    int r = SSL_do_handshake(ssl_of(ssl_));
    if (r == 1) return Step::done;
    int e = SSL_get_error(ssl_of(ssl_), r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return Step::again;
    if (e == SSL_ERROR_SYSCALL) last_error_ = errno ? std::strerror(errno) : "closed";
    else last_error_ = library_error("closed");
    return Step::failed;
}

socket::Status Session::ended(int e) {
    if (e == SSL_ERROR_ZERO_RETURN) {
        last_error_ = "closed";
        return socket::Status::closed;
    }
    if (e == SSL_ERROR_SYSCALL) {
        last_error_ = errno ? std::strerror(errno) : "closed";
        // With errno still 0 the stream just ended; that, a reset and a broken pipe count as
        // closed, other system errors as failed.
        return errno == 0 || errno == ECONNRESET || errno == EPIPE ? socket::Status::closed : socket::Status::failed;
    }
    last_error_ = library_error("failed");
    return socket::Status::failed;
}

socket::Status Session::receive(std::string& out, std::size_t max_bytes) {
    ERR_clear_error();
    errno = 0;
    std::size_t old = out.size();
    out.resize(old + max_bytes);
    std::size_t got = 0;
    int r = SSL_read_ex(ssl_of(ssl_), out.data() + old, max_bytes, &got);
    // Keeps only what arrived: with 10 bytes in out, max_bytes 4096 and 100 read, the size goes
    // 10, 4106, 110, and back to 10 when the read fails.
    out.resize(old + (r == 1 ? got : 0));
    if (r == 1) return socket::Status::ok;
    int e = SSL_get_error(ssl_of(ssl_), r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return socket::Status::would_block;
    return ended(e);
}

socket::Status Session::send(std::string_view data, std::size_t& sent) {
    sent = 0;
    if (data.empty()) return socket::Status::ok;
    ERR_clear_error();
    errno = 0;
    // A partial write ends after a record: write on until the socket is full.
    int r;
    for (;;) {
        std::size_t n = 0;
        r = SSL_write_ex(ssl_of(ssl_), data.data() + sent, data.size() - sent, &n);
        if (r != 1) break;
        sent += n;
        if (sent == data.size()) return socket::Status::ok;
    }
    int e = SSL_get_error(ssl_of(ssl_), r);
    // Bytes already accepted win over the wait: if 16384 of 40000 went out, ok is returned with
    // sent at 16384 and the caller goes on from there.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return sent ? socket::Status::ok : socket::Status::would_block;
    sent = 0;
    return ended(e);
}

void Session::shutdown() {
    ERR_clear_error();
    SSL_shutdown(ssl_of(ssl_));
    ERR_clear_error();
}

}  // namespace qv::platform::tls
