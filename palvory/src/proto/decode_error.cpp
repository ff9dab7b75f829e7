/*
 * Joins a decode error into one line, reading the path backwards to start at the outermost
 * message; an empty path leaves just the description.
 */
#include "palvory/src/proto/decode_error.hpp"

namespace palvory::proto {

std::string DecodeError::text() const {
    std::string out;
    for (auto it = path_rev.rbegin(); it != path_rev.rend(); ++it) {
        out.append(it->first);
        out.push_back('.');
        out.append(it->second);
        out.append(": ");
    }
    out += description;
    return out;
}

}  // namespace palvory::proto
