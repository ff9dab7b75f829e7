#pragma once
// D-Bus errors from BlueZ (or the bus) as the central's error kinds.

#include <sdbus-c++/Error.h>

#include "ble/src/error.hpp"

namespace ble::bluez {

// AccessDenied: permission denied; NoReply / Timeout: timed out; org.bluez.Error.NotConnected:
// not connected; UnknownObject / DoesNotExist: not found; the rest: other. The detail keeps
// the D-Bus error name and message.
Error from_dbus(const sdbus::Error& error);

}  // namespace ble::bluez
