// The one shape of the program's test seams: a value put in a place of the
// program's own (a hook, a stand-in, a state) for the lifetime of this
// object, and the value that was there before put back when it goes, also
// when a test stops early. Seams nest: each puts back what it found.
#pragma once

#include <utility>

template <typename T>
class ScopedValue {
public:
    ScopedValue(T& place, T value) : place_(place), previous_(std::move(place))
    {
        place_ = std::move(value);
    }
    ~ScopedValue() { place_ = std::move(previous_); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& place_;
    T previous_;
};
