#pragma once

#include "gp/MemoryBlock.h"

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

// Handed by a builder to a constructor that may leave to the block's zero
// fill what it would clear itself: a large line of samples in fresh pages
// then costs nothing until it is written (or the lock brings the pages in).
struct ZeroFilledStorage {};

// One run-time object built in its own 64-byte aligned block of sample
// memory. The block remembers how to destroy exactly the object it holds, so
// T may stay an incomplete base class where the block is only kept and
// cleared; building needs the object's full type.
template <class T>
class ObjectBlock {
public:
    ObjectBlock() = default;
    ~ObjectBlock() { clear(); }
    ObjectBlock(const ObjectBlock&) = delete;
    ObjectBlock& operator=(const ObjectBlock&) = delete;

    // Destroys the held object, then builds a U from args in fresh
    // zero-filled memory, locked when paging is disabled. Null, with nothing
    // held, when the memory cannot be had; an exception from U's constructor
    // reaches the caller after the memory is freed.
    template <class U = T, class... Args>
    U* emplace(Args&&... args)
    {
        static_assert(std::is_convertible_v<U*, T*>, "the block holds T or a class derived from it");
        static_assert(alignof(U) <= kDefaultBlockAlignment, "over-aligned object");
        clear();
        if (mBlock.allocate(sizeof(U), true) != kMemoryOk)
            return nullptr;
        U* object = nullptr;
        try {
            object = ::new (mBlock.alignedData()) U(std::forward<Args>(args)...);
        } catch (...) {
            mBlock.release();
            throw;
        }
        mBlock.lock();
        mStorage = object;
        mObject = object;
        mDestroy = [](void* p) { static_cast<U*>(p)->~U(); };
        return object;
    }

    bool holdsObject() const { return mObject != nullptr; }
    T* object() const { return mObject; }
    T* operator->() const { return mObject; }

    // Destroys the held object once, through its own destructor, and frees
    // the memory. Harmless on an empty block.
    void clear()
    {
        if (mObject) {
            void (*destroy)(void*) = mDestroy;
            void* storage = mStorage;
            mObject = nullptr;
            mStorage = nullptr;
            mDestroy = nullptr;
            destroy(storage);
        }
        mBlock.release();
    }

    // Destroys the own object, then takes over the other block's object with
    // its memory; the other block is left empty. The object does not move.
    void adoptFrom(ObjectBlock& other)
    {
        if (&other == this)
            return;
        clear();
        mBlock.takeOver(other.mBlock);
        mObject = std::exchange(other.mObject, nullptr);
        mStorage = std::exchange(other.mStorage, nullptr);
        mDestroy = std::exchange(other.mDestroy, nullptr);
    }

    const AlignedMemoryBlock& memory() const { return mBlock; }

private:
    AlignedMemoryBlock mBlock{true};
    T* mObject = nullptr;
    void* mStorage = nullptr;
    void (*mDestroy)(void*) = nullptr;
};

// A block for one run-time signal object (modulator, filter module, playback
// engine, insert effect) with the module kind of the object it holds; the one
// numbering of module kinds, 0 = none, belongs to the factories.
template <class T>
class ModuleHolder : public ObjectBlock<T> {
public:
    // Builds a U of the given module kind; kind 0 when nothing was built.
    template <class U, class... Args>
    U* build(int32_t moduleKind, Args&&... args)
    {
        mKind = 0;
        U* object = this->template emplace<U>(std::forward<Args>(args)...);
        mKind = object ? moduleKind : 0;
        return object;
    }

    void clear()
    {
        ObjectBlock<T>::clear();
        mKind = 0;
    }

    void adoptFrom(ModuleHolder& other)
    {
        if (&other == this)
            return;
        ObjectBlock<T>::adoptFrom(other);
        mKind = std::exchange(other.mKind, 0);
    }

    // 0 while the holder is empty.
    int32_t kind() const { return this->holdsObject() ? mKind : 0; }

private:
    using ObjectBlock<T>::emplace; // a holder's object always has a kind

    int32_t mKind = 0;
};
