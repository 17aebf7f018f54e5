/*
 * Parses the text of an LM4 kit script into a kit name, a sample folder and a list of pads. One
 * Lm4Reader carries the cursor through the header and then the pad records, so parseHeader has to
 * run before parsePads. padFrom brings each record's numbers into range, which lets the import use
 * them unchecked. The script is filled as the parse goes, so after BadPadList it holds the pads
 * read up to that point.
 */
#include "Engine/Import/Lm4/Lm4Script.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kLm4MaxKey = 127;
constexpr int kLm4MaxVelocity = 127;
constexpr int32_t kEndOfPads = -1;

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A pad record's numbers as they stand in the script.
Lm4Pad padFrom(const std::string items[kLm4ItemsPerPad])
{
    Lm4Pad pad;
    pad.rootKey = std::clamp(lm4Number(items[3]), 0, kLm4MaxKey);
    pad.sampleFile = items[5];
    pad.lowVelocity = std::clamp(lm4Number(items[6]), 1, kLm4MaxVelocity);
    const int32_t high = lm4Number(items[7]);
    // A high velocity of 0 stands for 127, while a low one of 0 is raised to 1, so the items 0 and
    // 0 give 1 to 127.
    pad.highVelocity = std::clamp(high == 0 ? kLm4MaxVelocity : high, 1, kLm4MaxVelocity);
    int32_t lowKey = lm4Number(items[8]);
    int32_t highKey = lm4Number(items[9]);
    // A 0 in either key limits the pad to its root key: root 36 with keys 0 and 40 gives 36 to 36.
    if (lowKey == 0 || highKey == 0)
        lowKey = highKey = pad.rootKey;
    pad.lowKey = std::clamp(lowKey, 0, kLm4MaxKey);
    pad.highKey = std::clamp(highKey, 0, kLm4MaxKey);
    // A reversed range would never sound.
    if (pad.lowKey > pad.highKey)
        std::swap(pad.lowKey, pad.highKey);
    if (pad.lowVelocity > pad.highVelocity)
        std::swap(pad.lowVelocity, pad.highVelocity);
    pad.voiceGroup = std::max(std::min(lm4Number(items[12]), kMaxLm4VoiceGroup), 0);
    pad.voicesAllowed = std::clamp(lm4Number(items[13]), 1, kMaxLm4Voices);
    return pad;
}

} // namespace

Lm4Reader::Lm4Reader(const char* text, size_t length) : mText(text != nullptr ? text : ""), mLength(text ? length : 0)
{
    // Subtracting text below is valid because a null text has length 0, and then no NUL is found.
    const void* nul = std::memchr(mText, 0, mLength);
    if (nul != nullptr)
        mLength = static_cast<size_t>(static_cast<const char*>(nul) - text);
}

void Lm4Reader::skipWhitespace()
{
    while (mPosition < mLength && isWhitespace(mText[mPosition]))
        ++mPosition;
}

std::string Lm4Reader::field()
{
    skipWhitespace();
    const size_t start = mPosition;
    while (mPosition < mLength && mText[mPosition] != ',')
        ++mPosition;
    // Only the copy is cut; the cursor has passed the whole item, so the next one starts in the
    // right place.
    std::string item(mText + start, std::min(mPosition - start, kMaxLm4ItemLength));
    if (mPosition < mLength)
        ++mPosition;
    return item;
}

std::string Lm4Reader::token()
{
    skipWhitespace();
    const size_t start = mPosition;
    while (mPosition < mLength && mText[mPosition] != ',' && !isWhitespace(mText[mPosition]))
        ++mPosition;
    std::string item(mText + start, std::min(mPosition - start, kMaxLm4ItemLength));
    // Since one delimiter is passed, "36 ,40" gives "36", an empty item and "40", while "36, 40"
    // gives two items.
    if (mPosition < mLength)
        ++mPosition;
    return item;
}

int32_t lm4Number(const std::string& token)
{
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '-' || token[i] == '+'))
        negative = token[i++] == '-';
    int64_t value = 0;
    // Held at one above INT32_MAX so that the lowest 32-bit number comes out exact and a long run
    // of digits cannot overflow.
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (token[i] - '0'), int64_t{INT32_MAX} + 1);
    value = negative ? -value : value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

namespace {

// The signature, the kit name and folder and an unused item; the reader
// then stands at the first pad record.
Lm4ParseStatus parseHeader(Lm4Reader& reader, Lm4Script& script)
{
    if (reader.field() != kLm4Signature)
        return Lm4ParseStatus::NotAScript;
    script.kitName = reader.field();
    script.sampleFolder = reader.field();
    reader.field();
    return Lm4ParseStatus::Ok;
}

Lm4ParseStatus parsePads(Lm4Reader& reader, Lm4Script& script)
{
    for (;;) {
        std::string items[kLm4ItemsPerPad];
        items[0] = reader.token();
        // At the end of the text token gives empty strings, so this check is what ends the loop
        // when the -1 record is missing.
        if (items[0].empty())
            return Lm4ParseStatus::BadPadList;
        if (lm4Number(items[0]) == kEndOfPads)
            return Lm4ParseStatus::Ok;
        // Items 4 and 5 may contain spaces, so they run to the comma. A record cut off by the end
        // of the text still becomes a pad, its absent numbers read as 0, and the next round
        // reports BadPadList.
        for (int i = 1; i < kLm4ItemsPerPad; ++i)
            items[i] = (i == 4 || i == 5) ? reader.field() : reader.token();
        script.pads.push_back(padFrom(items));
    }
}

} // namespace

Lm4ParseStatus parseLm4Script(const char* text, size_t length, Lm4Script& script)
{
    Lm4Reader reader(text, length);
    const Lm4ParseStatus header = parseHeader(reader, script);
    if (header != Lm4ParseStatus::Ok)
        return header;
    return parsePads(reader, script);
}
