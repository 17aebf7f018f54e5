#pragma once

#include <string>
#include <vector>

// What can stand where a file should be and is none, made in a folder of
// the test's under names with the extension given: a named pipe without a
// writer (its open waits for one), a named pipe whose writer this object
// holds open (its read waits for bytes that never come), a link to a
// device of endless bytes, and a folder. The writer closes with the object;
// the entries stay for the folder's owner to remove.
class NotFiles {
public:
    struct Entry {
        std::string path;
        std::string kind; // as platform::fileKindText names it: "a named pipe"
    };

    NotFiles(const std::string& folder, const std::string& extension);
    ~NotFiles();
    NotFiles(const NotFiles&) = delete;
    NotFiles& operator=(const NotFiles&) = delete;

    const std::vector<Entry>& entries() const { return mEntries; }
    // False when one of them could not be made.
    bool made() const { return mMade; }

private:
    std::vector<Entry> mEntries;
    int mWriter = -1;
    bool mMade = true;
};
