// TLS server sessions over non-blocking TCP connections (OpenSSL): a context made once from a
// key and a certificate chain, and one session per accepted connection whose handshake is
// advanced a step at a time.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/socket.hpp"

namespace qv::platform::tls {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// TLS 1.2 and later, the library's default cipher suites at security level 2, no
// renegotiation. The chain and the key are loaded at once and the key is checked against the
// certificate; any failure throws Error with the library's reason.
class ServerContext {
public:
    ServerContext(const std::string& key_file, const std::string& cert_file);
    ~ServerContext();
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

private:
    friend class Session;
    void* ctx_ = nullptr;
};

// A session on a connection it does not own (the connection must outlive it).
class Session {
public:
    enum class Step { done, again, failed };

    Session(ServerContext& context, socket::Connection& connection);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One handshake step: done, again (it waits for the peer), or failed (see `last_error`).
    Step handshake();
    // As the socket's: ok, would_block (also when the session must first write or read), closed
    // or failed.
    socket::Status receive(std::string& out, std::size_t max_bytes);
    socket::Status send(std::string_view data, std::size_t& sent);
    // Sends the closing alert without waiting for the peer's.
    void shutdown();

    const std::string& last_error() const { return last_error_; }

private:
    void* ssl_ = nullptr;
    std::string last_error_;
    // The status of a read or write that failed with SSL error `e` (not a wait), its text kept.
    socket::Status ended(int e);
};

}  // namespace qv::platform::tls
