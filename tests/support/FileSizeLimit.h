#pragma once

#include <csignal>
#include <sys/resource.h>

// Lowers the largest file this process may write while it lives, so that
// writes past the limit fail the way they do on a full disk; no special file
// system or privilege is needed.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return mActive; }

private:
    struct rlimit mSaved {};
    void (*mOldHandler)(int) = nullptr;
    bool mActive = false;
};
