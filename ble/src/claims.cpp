/*
 * Keeps a locked map from address to holder, in which a Claim owns one entry and erases it when
 * destroyed. Claims share ownership of the map, so they may outlive the ClaimTable.
 */
#include "ble/src/claims.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace ble {

struct Claim::Table {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> held;  // address -> holder
};

namespace {

// Changes only a to z, whatever the locale: "aa:0b" becomes "AA:0B".
std::string key(std::string_view address) {
    std::string out(address);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

Claim::Claim(std::shared_ptr<Table> table, std::string address)
    : table_(std::move(table)), address_(std::move(address)) {}

Claim::Claim(Claim&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), address_(std::move(other.address_)) {}

Claim& Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // Gives up the device held so far before taking over the other's.
        release();
        table_ = std::exchange(other.table_, nullptr);
        address_ = std::move(other.address_);
    }
    return *this;
}

Claim::~Claim() { release(); }

void Claim::release() {
    // Default-made, moved-from and released claims have no table, so they erase nothing.
    if (!table_) return;
    {
        std::lock_guard lock(table_->mutex);
        table_->held.erase(address_);
    }
    table_.reset();
}

ClaimTable::ClaimTable() : table_(std::make_shared<Claim::Table>()) {}

tl::expected<Claim, Held> ClaimTable::try_claim(std::string_view address, std::string holder) const {
    std::string k = key(address);
    {
        std::lock_guard lock(table_->mutex);
        // k is copied into the map, so it can still be moved out below.
        const auto [at, inserted] = table_->held.try_emplace(k, std::move(holder));
        if (!inserted) return tl::unexpected(Held{std::move(k), at->second, {}});
    }
    return Claim(table_, std::move(k));
}

}  // namespace ble
