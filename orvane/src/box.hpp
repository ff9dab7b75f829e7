#pragma once
// A heap-held value that copies deeply: large parts of an event stay out of its inline
// storage while messages remain plain copyable values.

#include <memory>
#include <utility>

namespace orvane {

// Owns one value on the heap and copies it on copy. Like a moved-from pointer, a moved-from
// box holds nothing until it is assigned again.
template <class T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // implicit: events are built from plain records
    Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    bool valueless_after_move() const { return p_ == nullptr; }

    friend bool operator==(const Box& a, const Box& b) {
        if (!a.p_ || !b.p_) return a.p_ == b.p_;
        return *a.p_ == *b.p_;
    }

private:
    std::unique_ptr<T> p_;
};

}  // namespace orvane
