/*
 * Parses responses off the front of the bytes until what is left is blank, cut short or malformed;
 * only a cut-short end outlives the call.
 */
#include "app/src/open_connect/response_reader.hpp"

#include <utility>

namespace wrenfold::open_connect {

ResponseReader::Outcome ResponseReader::feed(std::string_view bytes) {
    Outcome out;
    std::string joined;
    std::string_view rest = bytes;
    if (!tail_.empty()) {
        // `rest` views `joined` from here on, so `joined` must live through the loop while `tail_`
        // is emptied and refilled.
        joined = std::move(tail_);
        joined.append(bytes);
        rest = joined;
    }
    tail_.clear();
    for (;;) {
        auto next = api::read_next<api::GsProResponse>(rest);
        if (!next) {
            if (next.error().is_eof() && rest.size() <= kMaxTail) tail_.assign(rest);
            else if (next.error().is_eof() || out.responses.empty()) out.error = std::move(next.error());
            return out;
        }
        if (!*next) return out;  // only white space left
        out.responses.push_back(std::move((*next)->value));
        rest.remove_prefix((*next)->end);
    }
}

}  // namespace wrenfold::open_connect
