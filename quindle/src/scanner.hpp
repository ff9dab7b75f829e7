#pragma once
// The adapter a connect searches with, and the slot where a failed attempt parks it so that a
// retry loop does not create a new Bluetooth manager every time.

#include <memory>

#include <tl/expected.hpp>

#include "ble/src/central.hpp"
#include "quindle/src/error.hpp"
#include "quindle/src/link_timings.hpp"

namespace quindle::transport {

struct Scanner {
    std::shared_ptr<::ble::Manager> manager;  // kept while its adapter is in use
    std::shared_ptr<::ble::Adapter> adapter;
};

// "Bluetooth init" (create the backend, list adapters) and the first adapter. Errors: the
// labelled failures, "no Bluetooth adapter found".
tl::expected<Scanner, error::Error> take_scanner(const LinkTimings& timings);

// The parked adapter if there is one (the slot is emptied), else a new one.
tl::expected<Scanner, error::Error> obtain_scanner(const LinkTimings& timings);

// Parks the adapter unless one is parked already (the older one stays).
void park(Scanner scanner);
void clear_parked();

}  // namespace quindle::transport
