// Text that a peer sent, made safe for a log line: control bytes and DEL become "\xNN", so a
// name or validator cannot start a forged line or move the terminal's cursor.
#pragma once

#include <string>
#include <string_view>

namespace qv::server {

std::string peer_text(std::string_view text);

}  // namespace qv::server
