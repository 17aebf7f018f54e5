/*
 * Runs a function in a forked child, carries its text back through a pipe, and gives that child
 * the means to change its own surroundings. The text counts only if the child exits with status 0.
 * The mount, fill and rights helpers act on the calling process, so a body calls them before the
 * work it wants to test.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kNobody = 65534;

bool writeText(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    // The kernel takes a uid or gid map in a single write, so a short count is a failure and is
    // not continued.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A mount namespace of our own: with the privilege to make one, or inside
// a user namespace in which we are the superuser.
bool ownMountNamespace()
{
    if (::unshare(CLONE_NEWNS) == 0)
        return true;
    // Read before the switch: inside a new user namespace without a map, both calls would return
    // the overflow id instead.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    // Without privilege the kernel refuses the gid map until setgroups is denied. A map such as "0
    // 1000 1" makes outside user 1000 appear as 0 inside, for one id.
    writeText("/proc/self/setgroups", "deny");
    return writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
           && writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

} // namespace

std::optional<std::string> textFromChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        // Whatever the body throws ends the child here: past this point it
        // would go on as a second copy of the test program.
        std::string text;
        try {
            text = body();
        } catch (...) {
            ::_exit(1);
        }
        // A pipe may take less than it is offered, so the rest is sent in further rounds.
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                ::_exit(1);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        // Reading comes before waitpid: a child with more text than the pipe holds would block in
        // write and never end.
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal also lands here, so text already received from a failed child is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

std::optional<std::string> textFromChildWithin(unsigned seconds, const std::function<std::string()>& body)
{
    // Set inside the child, because a fork does not inherit alarms. SIGALRM's default action kills
    // the child, which gives nullopt; 0 seconds sets no deadline.
    return textFromChild([&] {
        ::alarm(seconds);
        return body();
    });
}

bool mountPrivateFileSystem(const std::string& folder, size_t bytes, bool readOnly, size_t inodes)
{
    if (!ownMountNamespace())
        return false;
    // Nothing mounted here may show in the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // 65536 bytes and 16 inodes give "size=65536,mode=0777,nr_inodes=16". The open mode lets a
    // process write here after dropping its rights.
    std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (inodes > 0)
        options += ",nr_inodes=" + std::to_string(inodes);
    return ::mount("gwtest", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
}

void fillFileSystem(const std::string& folder)
{
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    const std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // What a whole block would not take may still take a byte.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

bool dropSuperuserRights()
{
    if (::geteuid() != 0)
        return true;
    // Groups go first, since giving up user 0 takes away the right to change them. Setting the
    // real, effective and saved ids leaves none to return to. In a user namespace where setgroups
    // is denied, this yields false.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0
           && ::setresuid(kNobody, kNobody, kNobody) == 0;
}

pid_t endedProcessId()
{
    // The wait matters: until it is reaped, an ended child still occupies its id.
    const pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child ? child : -1;
}
