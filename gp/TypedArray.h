#pragma once

#include "gp/MemoryBlock.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// An array of T in one sample-heap block. Elements are constructed in place
// (after the memory is zero-filled) and destroyed in place. Elements that are
// not trivially copyable are moved between memory blocks by move construction,
// never by copying their bytes.
// The block's own allocate and resize do nothing: the array is sized only
// through allocateElements, setCount, removeAt and clear. An array that holds
// no elements holds no memory.
template <class T>
class TypedArray : public MemoryBlock {
    static_assert(alignof(T) <= alignof(std::max_align_t), "heap blocks are only aligned for fundamental types");
    static_assert(std::is_trivially_copyable_v<T> || std::is_nothrow_move_constructible_v<T>,
                  "elements are relocated by move construction");

public:
    explicit TypedArray(bool ownsMemory = true) : MemoryBlock(ownsMemory) {}
    ~TypedArray() override
    {
        if (mOwnsMemory)
            clear();
    }

    int allocate(size_t bytes, bool zeroFill) override { return kMemoryOk; }
    int resize(size_t bytes, bool zeroFill) override { return kMemoryOk; }

    int count() const { return static_cast<int>(alignedSize() / sizeof(T)); }
    // No bounds check.
    T* elementAt(int index) { return elements() + index; }
    const T* elementAt(int index) const { return elements() + index; }

    // Allocates n zero-filled elements and constructs each; 2 when the array
    // holds elements already, 1 for a negative count.
    int allocateElements(int n)
    {
        if (n < 0)
            return kMemoryOutOfMemory;
        if (isAllocated())
            return kMemoryAlreadyAllocated;
        if (n == 0)
            return kMemoryOk;
        const int code = MemoryBlock::allocate(static_cast<size_t>(n) * sizeof(T), true);
        if (code != kMemoryOk)
            return code;
        constructRange(0, n);
        return kMemoryOk;
    }

    // Destroys element index and moves the later ones down by one. 3 when
    // there is no such element. On failure the array is unchanged.
    int removeAt(int index)
    {
        const int n = count();
        if (index < 0 || index >= n)
            return kMemoryNotAllocated;
        if (n == 1) {
            clear();
            return kMemoryOk;
        }
        T* e = elements();
        if constexpr (std::is_trivially_copyable_v<T>) {
            const T removed = e[index];
            const size_t tail = static_cast<size_t>(n - index - 1) * sizeof(T);
            std::memmove(static_cast<void*>(e + index), e + index + 1, tail);
            const int code = MemoryBlock::resize(static_cast<size_t>(n - 1) * sizeof(T), true);
            if (code != kMemoryOk) {
                std::memmove(static_cast<void*>(e + index + 1), e + index, tail);
                e[index] = removed;
            }
            return code;
        } else {
            return rebuild(n - 1, [index](int i) { return i < index ? i : i + 1; }, n - 1);
        }
    }

    // Destroys the elements past n or constructs new zero-filled ones; the
    // array keeps its first min(n, count) elements. 1 for a negative count.
    // On failure the array is unchanged.
    int setCount(int n)
    {
        if (n < 0)
            return kMemoryOutOfMemory;
        const int old = count();
        if (n == old && (n > 0 || !isAllocated()))
            return kMemoryOk;
        if (old == 0) {
            MemoryBlock::release();
            return allocateElements(n);
        }
        if (n == 0) {
            clear();
            return kMemoryOk;
        }
        if constexpr (std::is_trivially_copyable_v<T>) {
            const int code = MemoryBlock::resize(static_cast<size_t>(n) * sizeof(T), true);
            if (code == kMemoryOk)
                constructRange(old, n);
            return code;
        } else {
            const int code = rebuild(n, [](int i) { return i; }, n < old ? n : old);
            if (code == kMemoryOk)
                constructRange(old, n);
            return code;
        }
    }

    void clear()
    {
        if (isAllocated())
            destroyRange(0, count());
        MemoryBlock::release();
    }

private:
    T* elements() const { return static_cast<T*>(alignedData()); }

    void constructRange(int from, int to)
    {
        T* e = elements();
        for (int i = from; i < to; ++i)
            new (e + i) T();
    }

    void destroyRange(int from, int to)
    {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            T* e = elements();
            for (int i = from; i < to; ++i)
                e[i].~T();
        }
    }

    // Moves elements into a fresh zero-filled block of n elements: slot i
    // of the new block takes old element source(i), for i below kept. Every
    // old element is destroyed and the old memory released; the lock moves
    // with the contents. Nothing changes when the new block cannot be had.
    template <class Source>
    int rebuild(int n, Source source, int kept)
    {
        MemoryBlock fresh(true);
        const int code = fresh.MemoryBlock::allocate(static_cast<size_t>(n) * sizeof(T), true);
        if (code != kMemoryOk)
            return code;
        T* from = elements();
        T* to = static_cast<T*>(fresh.data());
        const int old = count();
        for (int i = 0; i < kept; ++i)
            new (to + i) T(std::move(from[source(i)]));
        destroyRange(0, old);
        const bool wasLocked = isLocked();
        MemoryBlock::takeOver(fresh);
        if (wasLocked)
            lock();
        return kMemoryOk;
    }
};
