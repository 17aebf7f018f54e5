#pragma once

// A 32-bit float WAV file written block by block as the render goes: the
// header goes first with its sizes open and is completed by finish, so that
// nothing but one block is held in memory however long the file gets.

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class WavStreamWriter {
public:
    // The header: "RIFF", an 18-byte "fmt " chunk, "fact" and the data chunk's head.
    static constexpr size_t kHeaderBytes = 58;
    // The largest data chunk a RIFF size field can count.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

    WavStreamWriter() = default;
    ~WavStreamWriter();
    WavStreamWriter(const WavStreamWriter&) = delete;
    WavStreamWriter& operator=(const WavStreamWriter&) = delete;

    // Creates the file; false when it cannot be. Where path names a regular
    // file, a symbolic link to one or nothing yet, the file is written beside
    // it (beside the link's file) under a temporary name, and takes its place
    // only when finish completes it: a render that fails or is killed leaves
    // what stood there as it was. Anything else (a device, a named pipe), or
    // a file whose folder takes no new file, is written in place.
    bool open(const std::string& path, int channels, int sampleRate);
    // Appends frames frames of each channel; a write that fails, or one past
    // kMaxDataBytes, makes finish fail and writes nothing more.
    void write(const float* const* channels, int frames);
    // Whether a write has failed (finish then fails too).
    bool failed() const { return mFailed; }
    // Why the first write that failed did: the system's word for it.
    std::string failure() const;
    // Completes the header and closes the file; false when anything could
    // not be written, with failure() telling why.
    bool finish();
    // Closes a file that will not be finished, or that finish could not
    // complete, and deletes it when it is a file of its own: the temporary
    // file, or one written in place (a device such as /dev/full, or a link,
    // stays).
    void abandon();

private:
    // Notes the first failure, by errno (0 for a file too long for WAV).
    void fail(int error);

    std::FILE* mFile = nullptr;
    std::string mPath;
    // The file written beside its place while mReplacing.
    platform::ReplacementFile mReplacement;
    bool mReplacing = false;
    int mChannels = 0;
    uint64_t mFrames = 0;
    bool mFailed = false;
    int mError = 0;
    std::vector<unsigned char> mBuffer;
};
