#pragma once

#include <atomic>

// A value that the audio thread and the user-interface thread both touch but
// that orders nothing else (a mark, a counter, a flag read once per block).
// Unlike std::atomic it copies, so the records holding it stay copyable.
template <class T>
class RelaxedAtomic {
public:
    RelaxedAtomic(T value = T()) : mValue(value) {}
    RelaxedAtomic(const RelaxedAtomic& other) : mValue(other.load()) {}
    RelaxedAtomic& operator=(const RelaxedAtomic& other)
    {
        store(other.load());
        return *this;
    }
    RelaxedAtomic& operator=(T value)
    {
        store(value);
        return *this;
    }

    T load() const { return mValue.load(std::memory_order_relaxed); }
    void store(T value) { mValue.store(value, std::memory_order_relaxed); }
    operator T() const { return load(); }

private:
    std::atomic<T> mValue;
};

// A plain field that another thread stores with relaxed atomic stores: a
// settings record the editor writes while the audio thread reads it.
template <class T>
T relaxedLoad(const T& field) noexcept
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T>
void relaxedStore(T& field, T value) noexcept
{
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
