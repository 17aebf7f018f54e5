/*
 * Creates the four entries in the constructor, gathers the outcome in one flag, and closes the
 * held pipe in the destructor.
 */
#include "NotFiles.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

NotFiles::NotFiles(const std::string& folder, const std::string& extension)
{
    const std::string pipe = folder + "/pipe" + extension;
    const std::string held = folder + "/held pipe" + extension;
    const std::string device = folder + "/zero" + extension;
    const std::string subfolder = folder + "/folder" + extension;
    std::error_code error;
    // mkfifo fails when the name already exists, so a second object on the same folder and
    // extension reports made() as false.
    mMade = ::mkfifo(pipe.c_str(), 0600) == 0 && ::mkfifo(held.c_str(), 0600) == 0;
    // Read and write: the open neither waits for a reader nor makes one.
    mWriter = mMade ? ::open(held.c_str(), O_RDWR | O_CLOEXEC) : -1;
    std::filesystem::create_symlink("/dev/zero", device, error);
    mMade = mMade && mWriter >= 0 && !error && std::filesystem::create_directory(subfolder, error);
    // The list is filled whatever the outcome, so check made() before relying on an entry.
    mEntries = {{pipe, "a named pipe"}, {held, "a named pipe"}, {device, "a device"}, {subfolder, "a folder"}};
}

NotFiles::~NotFiles()
{
    if (mWriter >= 0)
        ::close(mWriter);
}
