#pragma once

#include "osc/UDP.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// Open Sound Control 1.0 packets as the instances exchange them: a bare
// message, or a bundle of messages, in one datagram.
namespace OSC {

constexpr uint64_t kTimeTagImmediately = 1;
constexpr uint64_t kTimeTagLatest = ~uint64_t{0} - 1;
// Bundles inside bundles deeper than this are refused.
constexpr int kMaxBundleDepth = 8;
constexpr size_t kBundleHeaderSize = 16;
constexpr int kAddressNameCapacity = 126;

// Into [1, 2^64 - 2].
uint64_t clampTimeTag(uint64_t tag);
// Seconds as a tag (2^32 per second), truncated; negative and non-finite
// seconds give 0, seconds beyond the tag's range its largest value.
uint64_t secondsToTimeTag(double seconds);
double timeTagToSeconds(uint64_t tag);

// Everything malformed input raises derives from this.
class TError : public std::exception {
public:
    explicit TError(const char* message) : mMessage(message) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

class TParseError : public TError {
public:
    TParseError() : TError("OSC: parse error") {}
};

// A region of bytes and a position in it. Words are swapped on the way in
// and out unless the byte order is 1 (host order); every cursor here uses 2,
// so the wire is big-endian.
struct TByteCursor {
    static constexpr int32_t kHostOrder = 1;
    static constexpr int32_t kNetworkOrder = 2;

    uint8_t* begin = nullptr;
    uint8_t* end = nullptr;
    uint8_t* current = nullptr;
    int32_t byteOrder = kNetworkOrder;

    void init(uint8_t* data, size_t size, int32_t order = kNetworkOrder);
    size_t remaining() const { return static_cast<size_t>(end - current); }
    size_t offset() const { return static_cast<size_t>(current - begin); }

    // Writes refuse (false, nothing written) when the bytes do not fit.
    bool writeWord(uint32_t word);
    bool writeTimeTag(uint64_t tag);
    bool writeBytes(const void* data, size_t size);
    bool writeZeros(size_t count);
    // The text, its NUL and zeros up to the next multiple of 4 from begin.
    bool writePaddedText(const char* text);

    // Reads throw TParseError when the bytes are not there.
    uint32_t readWord();
    uint64_t readTimeTag();
};

// Fills a caller's buffer with one bare message or one bundle of messages.
// A packet that would not fit is refused as a whole: once a write fails the
// writer stays failed until the next init.
struct TPacketWriter {
    enum Mode : int32_t { kNothing = 0, kMessage = 1, kBundle = 2 };

    TByteCursor main;
    TByteCursor tags;
    int32_t mode = kNothing;
    uint8_t* sizePosition = nullptr;
    bool failed = false;

    void init(void* buffer, size_t capacity);
    bool beginBundle(uint64_t timeTag);
    void reset();
    bool beginMessage(const char* address, int argumentCount);
    bool addInt(int32_t value);
    bool addFloat(float value);
    bool addString(const char* text);
    bool endMessage();

    bool ok() const { return !failed; }
    size_t length() const { return main.offset(); }

private:
    bool addTag(char tag);
    bool fail();
};

struct TMessage;

// A received datagram: the writer's counterpart. Owns the bytes and frees
// them through the given function.
class TPacketReader {
public:
    using ReleaseFunction = void (*)(void*);

    TPacketReader(ReleaseFunction release, uint8_t* data, size_t size, const UDP::Endpoint& source);
    ~TPacketReader();
    TPacketReader(const TPacketReader&) = delete;
    TPacketReader& operator=(const TPacketReader&) = delete;

    bool isBundle() const { return mIsBundle; }
    uint64_t timeTag() const { return mTimeTag; }
    const UDP::Endpoint& source() const { return mSource; }
    const uint8_t* data() const { return mData; }
    size_t size() const { return mSize; }

    // Calls handler for each message of the packet in order, walking bundles
    // inside bundles. Throws TParseError at the first malformed part; the
    // messages before it have been handled.
    void forEachMessage(const std::function<void(TMessage&)>& handler) const;

private:
    ReleaseFunction mRelease;
    uint8_t* mData;
    size_t mSize;
    TByteCursor mCursor;
    bool mIsBundle = false;
    uint64_t mTimeTag = kTimeTagImmediately;
    UDP::Endpoint mSource;
};

// One received message as handlers see it: its address, and its arguments
// read in order through the type tags.
struct TMessage {
    UDP::Endpoint source;
    const char* address = "";
    TByteCursor typeTags;
    TByteCursor arguments;
    int32_t remaining = 0;

    bool hasArguments() const { return remaining > 0; }
    // The tag of the next argument without consuming it; 0 when none is left.
    char peekTag() const { return remaining > 0 && typeTags.remaining() > 0 ? static_cast<char>(*typeTags.current) : 0; }
    // The tag of the next argument, consuming it; TParseError when none is left.
    char nextTag();
    int32_t readInt();
    float readFloat();
    const char* readString();
    // The next argument, which must be an 'i' or an 'f', as a number.
    double readNumber();
};

// A datagram as the raw-packet handlers see it, before any parsing.
struct TRawPacket {
    UDP::Endpoint source;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

// Splits one packet (a bare message or a bundle) into messages. The region
// must start on the packet's first byte so that padding is counted from there.
void splitPacket(const uint8_t* data, size_t size, const UDP::Endpoint& source,
                 const std::function<void(TMessage&)>& handler);

// An address built from a user's name: '/', at most 126 characters, a NUL.
struct TAddress {
    char text[132] = {};
    char* name = nullptr;

    void init();
    void setName(const char* newName);
};

} // namespace OSC
