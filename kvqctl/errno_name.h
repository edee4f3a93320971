#pragma once

// Symbolic names of the errno values the device library documents, for the
// "HOST: ERRNAME: text" error lines that scripts match on.

#include <string>

namespace kvqctl
{

// "ECONNREFUSED" for ECONNREFUSED; "E<number>" for a value not in the table.
std::string ErrnoName(int code);

// strerror's text for the code, read thread-safely.
std::string ErrnoText(int code);

} // namespace kvqctl
