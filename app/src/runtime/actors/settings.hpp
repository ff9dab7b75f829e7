#pragma once
// What resolution made of an actor's section, as one comparable value. The system actor keeps
// the value each running actor was started with and restarts the actor when a reload
// resolves a different one; an actor that never needs a restart has none (all empty values
// are equal).

#include <memory>
#include <utility>

namespace wrenfold::actors {

class Settings {
public:
    Settings() = default;

    // Any value with ==; values of two different types are never equal.
    template <class T>
    explicit Settings(T value) : value_(std::make_shared<const Held<T>>(std::move(value))) {}

    friend bool operator==(const Settings& a, const Settings& b) {
        if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
        return a.value_->equals(*b.value_);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual bool equals(const Base& other) const = 0;
    };
    template <class T>
    struct Held final : Base {
        explicit Held(T v) : value(std::move(v)) {}
        bool equals(const Base& other) const override {
            const auto* same = dynamic_cast<const Held*>(&other);
            return same && same->value == value;
        }
        T value;
    };

    // Never changed once made, so copies share it.
    std::shared_ptr<const Base> value_;
};

}  // namespace wrenfold::actors
