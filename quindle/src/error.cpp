#include "quindle/src/error.hpp"

#include <fmt/format.h>

namespace quindle::error {

std::string_view name(Code code) {
    switch (code) {
        case Code::Truncated: return "Truncated";
        case Code::UnknownFamily: return "UnknownFamily";
        case Code::UnknownNotification: return "UnknownNotification";
        case Code::Disconnected: return "Disconnected";
        case Code::Transport: return "Transport";
        case Code::NotFound: return "NotFound";
        case Code::Backend: return "Backend";
    }
    return "Backend";
}

std::string Error::text() const {
    switch (code_) {
        case Code::Truncated: {
            const auto& t = std::get<TruncatedFrame>(detail_);
            return fmt::format("truncated {} frame: {} bytes, need at least {}", t.kind, t.len, t.need);
        }
        case Code::UnknownFamily: return fmt::format("unknown message family 0x{:02x}", std::get<std::uint8_t>(detail_));
        case Code::UnknownNotification:
            return fmt::format("unknown notification type 0x{:02x}", std::get<std::uint8_t>(detail_));
        case Code::Disconnected: return "device closed the connection";
        case Code::Transport: return "transport: " + std::get<IoError>(detail_).text();
        case Code::NotFound: return "no Square Golf device found";
        case Code::Backend: return std::get<std::string>(detail_);
    }
    return {};
}

std::string Error::debug() const {
    switch (code_) {
        case Code::Truncated: {
            const auto& t = std::get<TruncatedFrame>(detail_);
            return fmt::format("Truncated {{ kind: {:?}, len: {}, need: {} }}", t.kind, t.len, t.need);
        }
        case Code::UnknownFamily: return fmt::format("UnknownFamily({})", std::get<std::uint8_t>(detail_));
        case Code::UnknownNotification: return fmt::format("UnknownNotification({})", std::get<std::uint8_t>(detail_));
        case Code::Transport: {
            const auto& e = std::get<IoError>(detail_);
            return fmt::format("Transport(Error {{ kind: {}, message: {:?} }})", orvane::io::name(e.kind), e.detail);
        }
        case Code::Backend: return fmt::format("Backend({:?})", std::get<std::string>(detail_));
        case Code::Disconnected:
        case Code::NotFound: return std::string(name(code_));
    }
    return {};
}

}  // namespace quindle::error
