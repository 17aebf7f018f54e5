// Preloaded into gwRender by its tests: every sync answers EIO, as it does
// where the data cannot reach a failing disk or a full quota.

#include <cerrno>

extern "C" int fsync(int)
{
    errno = EIO;
    return -1;
}

extern "C" int fdatasync(int)
{
    errno = EIO;
    return -1;
}
