/*
 * Reads and cleans JACK's shared table of running servers. LockedRegistry takes JACK's semaphore,
 * maps the file and checks its layout, then undoes both when it goes out of scope. places() copies
 * the table out under that lock, and freePlaces() counts from the copy. reclaimDeadPlaces() edits
 * the mapping directly, so its check and its clearing of a place happen under one lock.
 */
#include "JackServerRegistry.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The registry's header: magic, protocol, shm type, sizes, then kPlaces
// places of a pid and a 257-byte name (padded to 264).
constexpr uint32_t kMagic = 0x4a41434b;
constexpr size_t kPlacesOffset = 24;
constexpr size_t kPlaceSize = 264;
constexpr size_t kNameSize = 257;
// 24 + 8 * 264 = 2136 bytes; the constructor expects the same number in the registry's own size
// field.
constexpr size_t kHeaderSize = kPlacesOffset + JackServerRegistry::kPlaces * kPlaceSize;
// JACK serialises changes to the registry with this System V semaphore.
constexpr key_t kLockKey = 0x282929;

// The registry mapped for reading and writing under JACK's lock.
class LockedRegistry {
public:
    explicit LockedRegistry(const std::string& file)
    {
        mSem = semget(kLockKey, 0, 0);
        if (mSem != -1 && !change(-1))
            mSem = -1;
        int fd = open(file.c_str(), O_RDWR);
        if (fd < 0)
            return;
        struct stat info {};
        // Touching mapped pages beyond the end of a shorter file would raise SIGBUS, so the size
        // is checked before mapping.
        if (fstat(fd, &info) == 0 && size_t(info.st_size) >= kHeaderSize) {
            void* at = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (at != MAP_FAILED)
                mBytes = static_cast<unsigned char*>(at);
        }
        // The mapping stays valid after the descriptor is closed.
        close(fd);
        // A different magic or size means the place offsets may not apply, so the mapping is
        // dropped and valid() turns false.
        if (mBytes && !(field(0) == kMagic && field(16) == kHeaderSize)) {
            munmap(mBytes, kHeaderSize);
            mBytes = nullptr;
        }
    }
    ~LockedRegistry()
    {
        // Unmaps before releasing the semaphore, so the table is not reachable through this object
        // once others may change it.
        if (mBytes)
            munmap(mBytes, kHeaderSize);
        if (mSem != -1)
            change(+1);
    }
    LockedRegistry(const LockedRegistry&) = delete;
    LockedRegistry& operator=(const LockedRegistry&) = delete;

    bool valid() const { return mBytes != nullptr; }
    unsigned char* place(int i) const { return mBytes + kPlacesOffset + size_t(i) * kPlaceSize; }
    static pid_t pidOf(const unsigned char* place)
    {
        int32_t pid = 0;
        std::memcpy(&pid, place, sizeof pid);
        return pid;
    }
    static std::string nameOf(const unsigned char* place)
    {
        const char* name = reinterpret_cast<const char*>(place + 4);
        // The length is bounded by the name field, so a name without a terminator does not run
        // into the next place.
        return std::string(name, strnlen(name, kNameSize));
    }

private:
    uint32_t field(size_t offset) const
    {
        uint32_t v = 0;
        std::memcpy(&v, mBytes + offset, sizeof v);
        return v;
    }
    bool change(int by)
    {
        // SEM_UNDO has the kernel revert the change if the process dies while holding the lock;
        // otherwise a crashed test would block other users of the registry.
        sembuf op{0, short(by), SEM_UNDO};
        while (semop(mSem, &op, 1) == -1)
            if (errno != EINTR)
                return false;
        return true;
    }

    int mSem = -1;
    unsigned char* mBytes = nullptr;
};

// Signal 0 delivers nothing and just tests for existence. A process of another user fails with
// EPERM, not ESRCH, and so counts as alive.
bool processGone(pid_t pid)
{
    return kill(pid, 0) == -1 && errno == ESRCH;
}

} // namespace

std::vector<JackServerRegistry::Place> JackServerRegistry::places() const
{
    LockedRegistry registry(mFile);
    std::vector<Place> all;
    if (!registry.valid())
        return all;
    for (int i = 0; i < kPlaces; ++i)
        all.push_back({LockedRegistry::pidOf(registry.place(i)), LockedRegistry::nameOf(registry.place(i))});
    return all;
}

int JackServerRegistry::freePlaces() const
{
    // A missing file gives kPlaces, while a file that cannot be read as a registry gives 0,
    // because places() is then empty.
    if (access(mFile.c_str(), F_OK) != 0)
        return kPlaces;
    int free = 0;
    for (const Place& p : places())
        free += p.pid == 0;
    return free;
}

int JackServerRegistry::reclaimDeadPlaces(const std::string& stem) const
{
    // JACK names a place "jack-<uid>:<server>:".
    const std::string ours = "jack-" + std::to_string(getuid()) + ":" + stem + "-";
    // Held until return; calling places() or freePlaces() inside the loop would try to take the
    // same lock again.
    LockedRegistry registry(mFile);
    if (!registry.valid())
        return 0;
    int freed = 0;
    for (int i = 0; i < kPlaces; ++i) {
        unsigned char* place = registry.place(i);
        const pid_t pid = LockedRegistry::pidOf(place);
        const std::string name = LockedRegistry::nameOf(place);
        // The pid test comes first because kill() treats 0 and negative values as process groups.
        // For uid 1000 and stem "test", "jack-1000:test-7:" matches but "jack-1000:other:" does
        // not. The prefix match also ensures the name is not empty before back().
        if (pid > 0 && name.rfind(ours, 0) == 0 && name.back() == ':' && processGone(pid)) {
            // Zeroing the whole place clears pid and name together, and pid 0 is what freePlaces()
            // counts as free.
            std::memset(place, 0, kPlaceSize);
            ++freed;
        }
    }
    return freed;
}
