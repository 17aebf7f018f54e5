#include "FileSizeLimit.h"

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &mSaved);
    // The write then fails with EFBIG instead of the signal ending us.
    mOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = mSaved;
    limit.rlim_cur = bytes;
    mActive = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &mSaved);
    std::signal(SIGXFSZ, mOldHandler);
}
