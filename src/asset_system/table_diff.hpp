// Differences between two tables and their application in place. A difference is itself a plain
// table that can cross threads: applying it to a table equal to the old one makes that table
// equal to the new one, changing the nested tables that both share in place (the objects stay
// the same, so code that holds an inner table sees the change).
#pragma once

#include <functional>

#include "platform/value.hpp"

namespace qv::asset_system::table_diff {

using platform::Table;
using platform::Value;

// The difference from `old_table` to `new_table` (both tables).
Value diff(const Value& old_table, const Value& new_table);
// True when the difference changes nothing.
bool is_empty(const Value& difference);

// Changes `table` in place by the difference. `changed`, when given, is called with each table
// the patch changed, inner tables before the tables that hold them. New values taken from the
// difference are copied, so the difference can be applied to several tables.
void patch(Value& table, const Value& difference, const std::function<void(const Value&)>& changed = {});

}  // namespace qv::asset_system::table_diff
