#pragma once

// A 32-bit float WAV file written block by block as the render goes: the
// header goes first with its sizes open and is completed at the end, so
// that nothing but one block is held in memory however long the file gets.

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

class WavStreamWriter {
public:
    // The header: "RIFF", an 18-byte "fmt " chunk, "fact" and the data chunk's head.
    static constexpr size_t kHeaderBytes = 58;
    // The largest data chunk a RIFF size field can count.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);
    // The sizes of a file written where nothing can be completed later (a
    // pipe): "to the end of the file", as streaming writers put it. sox,
    // libsndfile and ffmpeg read such a stream to its end, up to the 4 GiB a
    // WAV file holds; sox's own 0x7FFFF000 would stop the other two at 2 GiB.
    static constexpr uint32_t kStreamSize = 0xFFFFFFFFu;

    // How the file reaches its place.
    enum class Way {
        None,
        // Written beside its place under a temporary name, and moved there
        // only when whole.
        Replacing,
        // Written where it is: a device, a pipe, a socket, a terminal, or a
        // file that cannot be replaced.
        InPlace,
    };

    WavStreamWriter() = default;
    ~WavStreamWriter();
    WavStreamWriter(const WavStreamWriter&) = delete;
    WavStreamWriter& operator=(const WavStreamWriter&) = delete;

    // Decides how the file at path is written and makes what that needs
    // now, so that a render finds out before it starts. Where path is a
    // regular file by its type (through links), or nothing yet (a dangling
    // link's end too), the temporary file is made beside it, after the
    // temporary files of that name that ended processes left there are
    // removed. Anything else, or an existing file that this process may not
    // replace (its folder takes no new file for want of rights, a sticky
    // folder keeps it, or its name leads elsewhere), is written in place,
    // opened only by open. False, with failure(), when it cannot be written
    // (a folder that takes no new file for want of room or inodes, a link
    // the system would not follow, a folder at path, a socket other than
    // one this process holds open: a listening socket cannot be opened).
    bool place(const std::string& path);
    Way way() const { return mWay; }
    // Why an existing file is written in place, to follow "written in
    // place: "; empty for all else.
    const std::string& inPlaceWhy() const { return mInPlaceWhy; }

    // Places path (unless it is placed already) and starts the file with its
    // header; false, with failure(), when it cannot be. A file in place is
    // opened now (never made), cut to nothing when it is a file. Where the
    // file cannot seek, the header's sizes are kStreamSize.
    bool open(const std::string& path, int channels, int sampleRate);
    // Appends frames frames of each channel; a write that fails, or one past
    // kMaxDataBytes, makes the end fail and writes nothing more.
    void write(const float* const* channels, int frames);
    // Whether a write has failed (the end then fails too).
    bool failed() const { return mFailed; }
    // Why the first step that failed did: the system's word for it.
    std::string failure() const;
    // Completes the header and flushes the file to the disk; false when
    // anything could not be written. A replacement is then whole beside its
    // place, and commit has little left to do.
    bool complete();
    // Moves a completed file over its place (or closes one written in
    // place); false, with failure(), when that fails: what stood at the
    // place then stays as it was, and the temporary file is removed.
    bool commit();
    // complete, then commit.
    bool finish();
    // Closes a file that will not be finished, or that could not be, and
    // removes its temporary file. Nothing written in place is ever removed:
    // a file there that can seek gets the sizes of the frames it holds.
    void abandon();

    // The completed file that commit moves into place, and the path it
    // takes (the end of the output's links); false where nothing moves.
    bool moving(std::string& to, struct stat& file) const;
    // Gives every file written in place that can seek, and is not yet
    // completed or abandoned, the sizes of the frames it holds, a frame
    // written in part cut off: for a signal handler that ends the process,
    // as it calls nothing but pwrite and ftruncate.
    static void sizeFilesInPlace();

private:
    // Notes the first failure, by errno (0 for a file too long for WAV).
    void fail(int error);
    // Opens the file written in place; false, with failure(), when it cannot be.
    bool openInPlace();
    // Closes the file, without a word when it fails.
    void closeQuietly();

    int mFd = -1;
    // Where sizeFilesInPlace finds the file written in place; -1 for nowhere.
    int mSignalSlot = -1;
    std::string mPath;
    Way mWay = Way::None;
    std::string mInPlaceWhy;
    // The file written beside its place while Replacing.
    platform::ReplacementFile mReplacement;
    bool mSeekable = false;
    bool mCompleted = false;
    int mChannels = 0;
    uint64_t mFrames = 0; // written whole
    unsigned char mHeader[kHeaderBytes] = {};
    bool mFailed = false;
    int mError = 0;
    std::vector<unsigned char> mBuffer;
};
