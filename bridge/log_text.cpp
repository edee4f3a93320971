#include "log_text.h"

#include <cstdio>

namespace bridge
{

std::string LogSafe(const std::string& text)
{
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\')
            safe += "\\\\";
        else if (c == '\n')
            safe += "\\n";
        else if (c == '\t')
            safe += "\\t";
        else if (c == '\r')
            safe += "\\r";
        else if (byte < 0x20 || byte == 0x7F) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", byte);
            safe += hex;
        } else
            safe += c;
    }
    return safe;
}

std::string LogQuote(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return LogSafe(text);
    return LogSafe(text.substr(0, limit)) + "...";
}

} // namespace bridge
