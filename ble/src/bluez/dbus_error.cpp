/*
 * Classifies a D-Bus error by looking its exact name up in a fixed table, and carries the original
 * name and message along as text.
 */
#include "ble/src/bluez/dbus_error.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace ble::bluez {

Error from_dbus(const sdbus::Error& error) {
    static constexpr std::array<std::pair<std::string_view, Code>, 8> kinds{{
        {"org.freedesktop.DBus.Error.AccessDenied", Code::PermissionDenied},
        {"org.bluez.Error.NotAuthorized", Code::PermissionDenied},
        {"org.freedesktop.DBus.Error.NoReply", Code::TimedOut},
        {"org.freedesktop.DBus.Error.Timeout", Code::TimedOut},
        {"org.freedesktop.DBus.Error.TimedOut", Code::TimedOut},
        {"org.bluez.Error.NotConnected", Code::NotConnected},
        {"org.freedesktop.DBus.Error.UnknownObject", Code::NotFound},
        {"org.bluez.Error.DoesNotExist", Code::NotFound},
    }};
    Code code = Code::Other;
    // No two rows share a name, so at most one matches; without a match the code stays Other.
    for (auto& [name, kind] : kinds) {
        if (error.getName() == name) code = kind;
    }
    std::string detail = error.getName();
    // With the message "busy", org.bluez.Error.Failed becomes "org.bluez.Error.Failed: busy"; an
    // empty message adds no colon.
    if (!error.getMessage().empty()) detail += ": " + error.getMessage();
    return Error{code, std::move(detail)};
}

}  // namespace ble::bluez
