#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Whole-file reads and writes for setting up and checking test files.
std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
// The zlib stream that starts at offset, inflated (as far as it goes).
std::string inflatedFrom(const std::string& bytes, size_t offset);
// The bytes as one zlib stream.
std::string deflated(const std::string& bytes);

// One zlib stream made a piece at a time, for a text too large to be held
// whole. finish() answers the stream; empty after a failure of zlib.
class DeflatedPieces {
public:
    DeflatedPieces();
    ~DeflatedPieces();
    DeflatedPieces(const DeflatedPieces&) = delete;
    DeflatedPieces& operator=(const DeflatedPieces&) = delete;
    void add(std::string_view piece);
    std::string finish();

private:
    struct Stream;
    void run(std::string_view piece, int flush);
    std::unique_ptr<Stream> mStream;
    std::string mPacked;
    bool mFailed = false;
};
// The names of a folder's entries, sorted; none when it is no folder.
std::vector<std::string> filesIn(const std::string& folder);
