/*
 * Builds OSC packets in a caller's buffer and splits received ones into messages. When writing,
 * beginMessage lays down the address and a zeroed tag area, each add call fills one tag there and
 * appends its value, and endMessage patches the element size inside a bundle. When reading,
 * splitPacket checks the layout and hands the handler a TMessage whose cursors point into the
 * packet's own bytes, so those bytes must outlive its use. Writing reports trouble through a
 * sticky failed flag, while reading throws TParseError.
 */
#include "osc/OSCPacket.h"

#include <cmath>
#include <cstring>

namespace OSC {

namespace {

constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
constexpr double kTagUnitsPerSecond = 4294967296.0;
// 2^64 as a double: seconds at or beyond 2^32 do not fit a tag.
constexpr double kTagLimit = 18446744073709551616.0;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t paddedEnd(size_t offsetAfterNul)
{
    return (offsetAfterNul + 3) & ~size_t{3};
}

uint32_t swapWord(uint32_t word)
{
    return __builtin_bswap32(word);
}

bool isBundleStart(const uint8_t* data, size_t size)
{
    return size >= sizeof kBundleTag && std::memcmp(data, kBundleTag, sizeof kBundleTag) == 0;
}

// Where a NUL-terminated text starting at offset ends, with its padding up to
// the next multiple of 4 from the packet's start; every padding byte must be
// zero and lie before limit.
size_t paddedTextEnd(const uint8_t* packet, size_t offset, size_t limit)
{
    // The search stops at limit, so a text with no NUL inside its own element is refused instead
    // of running into the next one. For "/abc" at offset 20 the NUL is at 24 and the result is 28.
    const void* nul = std::memchr(packet + offset, 0, limit - offset);
    if (!nul)
        throw TParseError();
    const size_t nulOffset = static_cast<size_t>(static_cast<const uint8_t*>(nul) - packet);
    const size_t end = paddedEnd(nulOffset + 1);
    if (end > limit)
        throw TParseError();
    for (size_t i = nulOffset; i < end; ++i)
        if (packet[i] != 0)
            throw TParseError();
    return end;
}

void splitMessage(const uint8_t* packet, size_t begin, size_t end, const UDP::Endpoint& source,
                  const std::function<void(TMessage&)>& handler)
{
    if (begin >= end || packet[begin] != '/')
        throw TParseError();
    uint8_t* base = const_cast<uint8_t*>(packet);
    TMessage message;
    message.source.copy(source);
    message.address = reinterpret_cast<const char*>(packet + begin);
    const size_t tagsBegin = paddedTextEnd(packet, begin, end);
    size_t argumentsBegin = tagsBegin;
    // Starts with an empty tag list, which stays in place when the message ends right after its
    // address; nextTag then throws.
    message.typeTags.init(base + tagsBegin, 0);
    if (tagsBegin < end) {
        // Messages without a type-tag string carry no arguments we can read.
        if (packet[tagsBegin] != ',')
            throw TParseError();
        argumentsBegin = paddedTextEnd(packet, tagsBegin, end);
        // The comma is not a tag, so ",if" counts 2. The strlen is bounded because paddedTextEnd
        // has just found the NUL.
        const size_t tagCount = std::strlen(reinterpret_cast<const char*>(packet + tagsBegin)) - 1;
        message.typeTags.init(base + tagsBegin + 1, tagCount);
        message.remaining = static_cast<int32_t>(tagCount);
    }
    // The cursor begins at the packet rather than the message because readString counts padding
    // from begin. Its end is the element's end, so argument reads cannot cross into the next
    // element.
    message.arguments.init(base, end);
    message.arguments.current = base + argumentsBegin;
    handler(message);
}

void splitBundle(const uint8_t* packet, size_t begin, size_t end, const UDP::Endpoint& source, int depth,
                 const std::function<void(TMessage&)>& handler)
{
    if (depth > kMaxBundleDepth || end - begin < kBundleHeaderSize)
        throw TParseError();
    // Steps over the tag text and the time tag; a nested bundle's time tag is not passed on. A
    // bundle that is only a header yields no messages.
    size_t position = begin + kBundleHeaderSize;
    while (position < end) {
        if (end - position < 4)
            throw TParseError();
        uint32_t sizeWord = 0;
        std::memcpy(&sizeWord, packet + position, 4);
        const size_t elementSize = swapWord(sizeWord);
        position += 4;
        // Comparing with the bytes left, rather than adding the size to position, cannot overflow.
        // Multiples of 4 keep the following element on the padding grid.
        if (elementSize == 0 || elementSize % 4 != 0 || elementSize > end - position)
            throw TParseError();
        const size_t elementEnd = position + elementSize;
        if (isBundleStart(packet + position, elementSize))
            splitBundle(packet, position, elementEnd, source, depth + 1, handler);
        else
            splitMessage(packet, position, elementEnd, source, handler);
        position = elementEnd;
    }
}

} // namespace

uint64_t clampTimeTag(uint64_t tag)
{
    // Moves only the two extreme values: 0 becomes 1, and all ones becomes 2^64 - 2.
    const uint64_t below = tag < kTimeTagLatest ? tag : kTimeTagLatest;
    return below > kTimeTagImmediately ? below : kTimeTagImmediately;
}

uint64_t secondsToTimeTag(double seconds)
{
    // Written as a negated test so that NaN, which fails every comparison, also gives 0.
    if (!(seconds > 0.0))
        return 0;
    // 1.5 seconds gives 6442450944: 1 in the high word and 2^31 in the low one. The limit is
    // tested before the cast because converting an out-of-range double to an integer is undefined.
    const double units = seconds * kTagUnitsPerSecond;
    if (units >= kTagLimit)
        return ~uint64_t{0};
    return static_cast<uint64_t>(units);
}

double timeTagToSeconds(uint64_t tag)
{
    // A double holds 53 significant bits, so large tags lose their lowest bits here.
    return static_cast<double>(tag) / kTagUnitsPerSecond;
}

void TByteCursor::init(uint8_t* data, size_t size, int32_t order)
{
    begin = data;
    end = data + size;
    current = data;
    byteOrder = order;
}

bool TByteCursor::writeWord(uint32_t word)
{
    const uint32_t stored = byteOrder == kHostOrder ? word : swapWord(word);
    return writeBytes(&stored, 4);
}

bool TByteCursor::writeTimeTag(uint64_t tag)
{
    // Checks room for both words first, so a tag is never left half written.
    if (remaining() < 8)
        return false;
    writeWord(static_cast<uint32_t>(tag >> 32));
    writeWord(static_cast<uint32_t>(tag));
    return true;
}

bool TByteCursor::writeBytes(const void* data, size_t size)
{
    if (size > remaining())
        return false;
    if (size > 0)
        std::memcpy(current, data, size);
    current += size;
    return true;
}

bool TByteCursor::writeZeros(size_t count)
{
    if (count > remaining())
        return false;
    std::memset(current, 0, count);
    current += count;
    return true;
}

bool TByteCursor::writePaddedText(const char* text)
{
    const size_t length = std::strlen(text);
    // Padding is counted from begin, not from the text. "/abc" at offset 0 takes 8 bytes: 4
    // characters and 4 zeros. A text whose length is already a multiple of 4 still gets its NUL
    // this way.
    const size_t padded = paddedEnd(offset() + length + 1) - offset();
    if (padded > remaining())
        return false;
    writeBytes(text, length);
    writeZeros(padded - length);
    return true;
}

uint32_t TByteCursor::readWord()
{
    if (remaining() < 4)
        throw TParseError();
    uint32_t word = 0;
    std::memcpy(&word, current, 4);
    current += 4;
    return byteOrder == kHostOrder ? word : swapWord(word);
}

uint64_t TByteCursor::readTimeTag()
{
    // Checks for all 8 bytes up front, so a short region throws without moving the cursor.
    if (remaining() < 8)
        throw TParseError();
    const uint64_t high = readWord();
    return high << 32 | readWord();
}

void TPacketWriter::init(void* buffer, size_t capacity)
{
    main.init(static_cast<uint8_t*>(buffer), capacity);
    // With no room for tags, an add call before beginMessage fails.
    tags.init(main.begin, 0);
    mode = kNothing;
    sizePosition = nullptr;
    failed = false;
}

bool TPacketWriter::fail()
{
    failed = true;
    return false;
}

bool TPacketWriter::beginBundle(uint64_t timeTag)
{
    // Rewinds over earlier content but keeps the failed flag, so a writer that has failed refuses
    // a new bundle too.
    main.current = main.begin;
    mode = kBundle;
    sizePosition = nullptr;
    if (failed || !main.writeBytes(kBundleTag, sizeof kBundleTag) || !main.writeTimeTag(clampTimeTag(timeTag)))
        return fail();
    return true;
}

void TPacketWriter::reset()
{
    // Unlike beginBundle, this clears the failure as well, so the same buffer can be filled again.
    main.current = main.begin;
    mode = kNothing;
    sizePosition = nullptr;
    failed = false;
}

bool TPacketWriter::beginMessage(const char* address, int argumentCount)
{
    if (failed || argumentCount < 0)
        return fail();
    if (mode == kBundle) {
        // Reserves the element's size word, whose value is known only at endMessage.
        sizePosition = main.current;
        if (!main.writeZeros(4))
            return fail();
    } else {
        mode = kMessage;
    }
    const size_t tagCount = static_cast<size_t>(argumentCount);
    // Room for the tags, their NUL and padding, less the comma written separately. Two tags need 3
    // bytes after the comma; three tags need 7, since the string then fills 8.
    const size_t tagBytes = paddedEnd(1 + tagCount + 1) - 1;
    if (!main.writePaddedText(address) || !main.writeBytes(",", 1))
        return fail();
    uint8_t* firstTag = main.current;
    if (!main.writeZeros(tagBytes))
        return fail();
    tags.init(firstTag, tagCount);
    return true;
}

bool TPacketWriter::addTag(char tag)
{
    // The tag cursor ends after the announced argumentCount, so one argument too many fails the
    // packet instead of overwriting the NUL.
    if (failed || tags.remaining() == 0)
        return fail();
    *tags.current++ = static_cast<uint8_t>(tag);
    return true;
}

bool TPacketWriter::addInt(int32_t value)
{
    if (!addTag('i') || !main.writeWord(static_cast<uint32_t>(value)))
        return fail();
    return true;
}

bool TPacketWriter::addFloat(float value)
{
    uint32_t word = 0;
    // Copies the bit pattern, so the float travels as a 32-bit word in the same byte order as an
    // int.
    std::memcpy(&word, &value, 4);
    if (!addTag('f') || !main.writeWord(word))
        return fail();
    return true;
}

bool TPacketWriter::addString(const char* text)
{
    if (!addTag('s') || !main.writePaddedText(text))
        return fail();
    return true;
}

bool TPacketWriter::endMessage()
{
    if (failed)
        return false;
    if (mode == kBundle && sizePosition) {
        // The size leaves out its own 4 bytes: "/a" with one int gives 4 + 4 + 4 = 12. Until this
        // runs the word is zero, which splitBundle refuses, so each bundled message needs its
        // endMessage.
        const uint32_t size = swapWord(static_cast<uint32_t>(main.current - sizePosition - 4));
        std::memcpy(sizePosition, &size, 4);
        sizePosition = nullptr;
    }
    return true;
}

TPacketReader::TPacketReader(ReleaseFunction release, uint8_t* data, size_t size, const UDP::Endpoint& source)
    : mRelease(release), mData(data), mSize(size)
{
    mCursor.init(data, size);
    mSource.copy(source);
    // The full header length is required first, so readTimeTag cannot throw here. A throw would
    // skip the destructor and with it the release of the bytes. A bare message keeps the immediate
    // time tag.
    if (size >= kBundleHeaderSize && isBundleStart(data, size)) {
        mIsBundle = true;
        mCursor.current += sizeof kBundleTag;
        mTimeTag = clampTimeTag(mCursor.readTimeTag());
    }
}

TPacketReader::~TPacketReader()
{
    // With a null release function the bytes are left for someone else to free.
    if (mRelease)
        mRelease(mData);
}

void TPacketReader::forEachMessage(const std::function<void(TMessage&)>& handler) const
{
    // Parses from the stored bytes on each call and leaves mCursor alone, so it can be repeated.
    splitPacket(mData, mSize, mSource, handler);
}

void splitPacket(const uint8_t* data, size_t size, const UDP::Endpoint& source,
                 const std::function<void(TMessage&)>& handler)
{
    if (!data || size == 0 || size % 4 != 0)
        throw TParseError();
    if (size >= kBundleHeaderSize && isBundleStart(data, size))
        splitBundle(data, 0, size, source, 1, handler);
    else
        splitMessage(data, 0, size, source, handler);
}

char TMessage::nextTag()
{
    if (remaining <= 0 || typeTags.remaining() == 0)
        throw TParseError();
    --remaining;
    return static_cast<char>(*typeTags.current++);
}

int32_t TMessage::readInt()
{
    // The tag is consumed before it is compared, so a mismatch throws with the tag already gone.
    // Callers unsure of the type can use peekTag first.
    if (nextTag() != 'i')
        throw TParseError();
    return static_cast<int32_t>(arguments.readWord());
}

float TMessage::readFloat()
{
    if (nextTag() != 'f')
        throw TParseError();
    const uint32_t word = arguments.readWord();
    float value = 0;
    std::memcpy(&value, &word, 4);
    return value;
}

const char* TMessage::readString()
{
    if (nextTag() != 's')
        throw TParseError();
    // The returned text is not copied; it points into the packet and lasts only as long as those
    // bytes.
    const size_t start = arguments.offset();
    const size_t end = paddedTextEnd(arguments.begin, start, static_cast<size_t>(arguments.end - arguments.begin));
    arguments.current = arguments.begin + end;
    return reinterpret_cast<const char*>(arguments.begin + start);
}

double TMessage::readNumber()
{
    const char tag = nextTag();
    if (tag != 'i' && tag != 'f')
        throw TParseError();
    const uint32_t word = arguments.readWord();
    // The word is made signed before widening, so 0xFFFFFFFF reads as -1.0.
    if (tag == 'i')
        return static_cast<int32_t>(word);
    if (tag == 'f') {
        float value = 0;
        std::memcpy(&value, &word, 4);
        return value;
    }
    return 0.0;
}

void TAddress::init()
{
    // name points just past the slash in the same array, so setName cannot overwrite the slash.
    text[0] = '/';
    text[1] = 0;
    name = text + 1;
}

void TAddress::setName(const char* newName)
{
    if (!name)
        init();
    // Longer names are cut at 126 characters, which with slash and NUL use 128 of the 132 bytes. A
    // null name leaves just "/".
    const size_t length = newName ? strnlen(newName, kAddressNameCapacity) : 0;
    if (length > 0)
        std::memcpy(name, newName, length);
    name[length] = 0;
}

} // namespace OSC
