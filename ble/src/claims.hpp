#pragma once
// The devices held by this process's links, by Bluetooth address. A link claims its device
// before it connects and holds the claim for as long as it lives, so another link's search
// passes the device over instead of connecting it a second time (and tearing it down when its
// own set-up fails). A central carries one table for every link made through it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ble {

class ClaimTable;

// One device held by one link; dropping it lets the device go.
class Claim {
public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

    // The address as the table keys it (ASCII upper case).
    const std::string& address() const { return address_; }
    explicit operator bool() const { return static_cast<bool>(table_); }

private:
    friend class ClaimTable;
    struct Table;
    Claim(std::shared_ptr<Table> table, std::string address);
    void release();

    std::shared_ptr<Table> table_;
    std::string address_;
};

// A device that another link holds, as a search that passed it over tells its owner.
struct Held {
    std::string address;  // as the table keys it
    std::string holder;   // whom that claim was made for
    std::string name;     // what the search knows the device by; empty when nothing
};

// Whom a search claims its device for, so that other searches can say who has it, and who
// hears of each device the search passes over because another link holds it.
struct Claimant {
    std::string holder;
    std::function<void(const Held&)> on_held;  // may be empty
    // Called before the search claims a device it found (may be empty): the owner's link of
    // an earlier session, still read while the device was let go, gives its device up then.
    std::function<void()> before_claim;
};

// A handle: copies share one table. Thread-safe.
class ClaimTable {
public:
    ClaimTable();

    // The device for `holder` alone; while another claim holds it, that claim's address and
    // holder. Addresses compare without regard to ASCII letter case.
    tl::expected<Claim, Held> try_claim(std::string_view address, std::string holder = {}) const;

private:
    std::shared_ptr<Claim::Table> table_;
};

}  // namespace ble
