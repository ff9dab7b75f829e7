#pragma once
// The queue now lives with the Bluetooth LE central, shared by the device links.

#include "ble/src/notification_queue.hpp"

namespace quindle::transport {

using NotificationQueue = ::ble::NotificationQueue;

}  // namespace quindle::transport
