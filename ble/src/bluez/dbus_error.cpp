#include "ble/src/bluez/dbus_error.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace ble::bluez {

Error from_dbus(const sdbus::Error& error) {
    static constexpr std::array<std::pair<std::string_view, Errc>, 8> kinds{{
        {"org.freedesktop.DBus.Error.AccessDenied", Errc::PermissionDenied},
        {"org.bluez.Error.NotAuthorized", Errc::PermissionDenied},
        {"org.freedesktop.DBus.Error.NoReply", Errc::TimedOut},
        {"org.freedesktop.DBus.Error.Timeout", Errc::TimedOut},
        {"org.freedesktop.DBus.Error.TimedOut", Errc::TimedOut},
        {"org.bluez.Error.NotConnected", Errc::NotConnected},
        {"org.freedesktop.DBus.Error.UnknownObject", Errc::NotFound},
        {"org.bluez.Error.DoesNotExist", Errc::NotFound},
    }};
    Errc code = Errc::Other;
    for (auto& [name, kind] : kinds) {
        if (error.getName() == name) code = kind;
    }
    std::string detail = error.getName();
    if (!error.getMessage().empty()) detail += ": " + error.getMessage();
    return Error{code, std::move(detail)};
}

}  // namespace ble::bluez
