// The peers of bench/idle_wakeups.sh in one process: a private D-Bus with a fake BlueZ playing
// an Approach R10 and a Square Golf Omni, a Mevo simulator and a GSPro that takes the link and
// reads what it sends, all on 127.0.0.1. Prints one KEY=value line for each thing the program
// needs, then serves until its standard input closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "ble/src/fake/world.hpp"
#include "ble/src/fake_bluez/private_bus.hpp"
#include "ble/src/fake_bluez/service.hpp"
#include "kestrum/tests/support/simulator.hpp"
#include "palvory/tests/r10_peripheral.hpp"
#include "quindle/tests/omni.hpp"

namespace {

// A GSPro that accepts links and drops whatever they send; -1 when it cannot listen.
int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return -1;
    port = ntohs(at.sin_port);
    return fd;
}

void serve_gspro(int listener) {
    for (;;) {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        std::thread([peer] {
            char buffer[4096];
            while (::read(peer, buffer, sizeof buffer) > 0) {
            }
            ::close(peer);
        }).detach();
    }
}

}  // namespace

int main() {
    auto bus = ble::fake_bluez::PrivateBus::start();
    if (!bus) {
        std::fprintf(stderr, "idle_peers: no private D-Bus: %s\n", bus.error().text().c_str());
        return 1;
    }
    auto world = std::make_shared<ble::fake::World>();
    world->add_adapter({.id = "hci0"});
    palvory::test::R10Peripheral r10(world);
    quindle::testing::Omni omni(world);
    auto service = ble::fake_bluez::Service::start(world, (*bus)->address());
    if (!service) {
        std::fprintf(stderr, "idle_peers: no fake BlueZ: %s\n", service.error().text().c_str());
        return 1;
    }
    kestrum::test::MevoSimulator mevo;
    std::uint16_t gspro_port = 0;
    const int gspro = listen_loopback(gspro_port);
    if (gspro < 0) {
        std::perror("idle_peers: GSPro listener");
        return 1;
    }
    std::thread(serve_gspro, gspro).detach();

    std::printf("DBUS_SYSTEM_BUS_ADDRESS=%s\n", (*bus)->address().c_str());
    std::printf("MEVO=127.0.0.1:%u\n", static_cast<unsigned>(mevo.port()));
    std::printf("GSPRO=127.0.0.1:%u\n", static_cast<unsigned>(gspro_port));
    std::fflush(stdout);

    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
