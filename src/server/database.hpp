// The proxy through which a server thread uses the ranking database: every operation of
// `server/database_thread` becomes a request to the database thread and a promise of its
// results. A failed operation rejects with "Error while calling 'database.<name>':\n<error>".
// The identity names the calling thread in the database thread's log lines.
//
//     database::set_identity(1);
//     database::init();
//     async::promise p = database::call("user_exists_by_name", {Value(name)});
//     Values v = database::execute("get_replay_path", {});   // waits, pumping as busy_await does
#pragma once

#include <string>
#include <vector>

#include "async.hpp"
#include "platform/value.hpp"

namespace qv::server::database {

using platform::Value;
using Values = std::vector<Value>;

// Starts the database thread (once per process) and waits until the database is open.
void init();
void set_identity(int identity);
int identity();

// The operation's results, once the database thread answered.
async::promise call(const std::string& operation, Values args = {});
// The same, waiting for the answer; a failure raises.
Values execute(const std::string& operation, Values args = {});
// Closes the database; later calls fail.
void stop();

// The error text of a settled, rejected promise of `call`.
std::string error_of(const async::promise& p);

}  // namespace qv::server::database
