#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

// What a test does to its process that must not outlive it (a file system
// mounted for it alone, another user's rights) runs in a child process:
// body runs there and the text it returns comes back. Nothing the child
// does reaches the test's process. nullopt when the child ended without
// an answer.
std::optional<std::string> textFromChild(const std::function<std::string()>& body);
// The same with a deadline: the child is ended after seconds, so that a
// body that waits for ever or reads without end fails the test (nullopt)
// instead of holding it.
std::optional<std::string> textFromChildWithin(unsigned seconds, const std::function<std::string()>& body);

// In such a child: mounts a file system in memory of bytes bytes at folder
// (and of inodes files and folders, its own folder one of them, where
// given), read-only when asked, which no other process sees. False when
// this machine allows no mount of our own (neither privilege nor user
// namespaces).
bool mountPrivateFileSystem(const std::string& folder, size_t bytes, bool readOnly, size_t inodes = 0);

// In such a child: fills the file system that holds folder until no byte is
// left on it.
void fillFileSystem(const std::string& folder);

// In such a child: goes on without the superuser's rights (as the user
// "nobody"), so that permissions hold for it. False when that cannot be.
bool dropSuperuserRights();

// The id a process of this one's had, which has ended (so that, until the
// ids come round, it names no process); -1 when none could be made.
pid_t endedProcessId();
