// The ranking server's settings, read from the environment (the server mode loads no settings
// profile). Unset or unreadable values give the defaults.
//
//     QVANE_SERVER_ADDRESS          address the protocol listener binds        "0.0.0.0"
//     QVANE_SERVER_PORT             its port (0: the system chooses)           50505
//     QVANE_CONSOLE_PORT            the admin console's local port             50506
//     QVANE_CONSOLE_TIMEOUT         seconds a console client has for its command line  10
//     QVANE_SERVER_IDLE_TIMEOUT     minutes without data before a client is closed   10
//     QVANE_SERVER_PASSWORD_COST    "interactive", "min" or "<ops>:<memory KiB>"     interactive
//     QVANE_WEB_ADDRESS             address the web API listens on             "*" (all)
//     QVANE_WEB_PORT                its main port (HTTPS with a key, else HTTP)      8001
//     QVANE_WEB_PLAIN_PORT          its plain HTTP port beside HTTPS                 8003
//     QVANE_WEB_REQUEST_TIMEOUT     seconds for a web client's handshake and request  30
//     QVANE_WEB_CLOSE_TIMEOUT       seconds a web client may keep the line after the answer  10
//     QVANE_WEB_MAX_CONNECTIONS     open web connections at most                     1024
//     TLS_KEY, TLS_CERT             key and certificate files of the web API's HTTPS
#pragma once

#include <cstdint>
#include <string>

#include "platform/crypto.hpp"

namespace qv::server::settings {

std::string address();
std::uint16_t port();
std::uint16_t console_port();
double idle_timeout_seconds();
double console_timeout_seconds();
platform::crypto::PasswordCost password_cost();

std::string web_address();
std::uint16_t web_port();
std::uint16_t web_plain_port();
double web_request_timeout_seconds();
double web_close_timeout_seconds();
std::size_t web_max_connections();

// Frames longer than this are refused before they are buffered.
inline constexpr std::uint32_t max_frame_length = 8u << 20;

}  // namespace qv::server::settings
