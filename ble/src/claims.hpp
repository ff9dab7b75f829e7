#pragma once
// The devices held by this process's links, by Bluetooth address. A link claims its device
// before it connects and holds the claim for as long as it lives, so another link's search
// passes the device over instead of connecting it a second time (and tearing it down when its
// own set-up fails). A central carries one table for every link made through it.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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

// A handle: copies share one table. Thread-safe.
class ClaimTable {
public:
    ClaimTable();

    // The device for the caller alone; none while another claim holds it. Addresses compare
    // without regard to ASCII letter case.
    std::optional<Claim> try_claim(std::string_view address) const;

private:
    std::shared_ptr<Claim::Table> table_;
};

}  // namespace ble
