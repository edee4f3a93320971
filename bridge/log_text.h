#pragma once

// Event-log text from outside input (topics, payloads): a line of the log is
// one line, whatever a client sent. Pure functions.

#include <cstddef>
#include <string>

namespace bridge
{

// Control characters, DEL and backslash as \n, \t, \r, \\ or \xHH; other
// bytes as they are.
std::string LogSafe(const std::string& text);

// LogSafe of at most the first `limit` bytes, with "..." when cut.
std::string LogQuote(const std::string& text, size_t limit = 200);

} // namespace bridge
