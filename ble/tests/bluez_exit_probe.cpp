// Starts the BlueZ backend on the system bus (DBUS_SYSTEM_BUS_ADDRESS), lists the adapters and
// returns from main with the backend still running: the shared manager lives in a static, and
// "leak" also keeps a copy that is never freed. The exit status must be 0 either way.

#include <cstdio>
#include <cstring>

#include "ble/src/bluez/manager.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    auto manager = ble::bluez::shared_manager();
    if (!manager) {
        std::fprintf(stderr, "%s\n", manager.error().text().c_str());
        return 2;
    }
    auto adapters = (*manager)->adapters(std::chrono::seconds(5));
    if (!adapters) {
        std::fprintf(stderr, "%s\n", adapters.error().text().c_str());
        return 3;
    }
    std::printf("%zu\n", adapters->size());
    if (argc > 1 && std::strcmp(argv[1], "leak") == 0) {
        auto* leaked = new std::shared_ptr<ble::Manager>(*manager);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_ignore_object(leaked);  // leaked on purpose
#endif
        (void)leaked;
    }
    return 0;
}
