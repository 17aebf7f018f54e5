/*
 * Turns C++ values into lines of patch text and turns the text of such lines back into values. The
 * writers all end in writeFormattedLine, some by way of another writer. On the reading side a
 * caller offers one PatchPair to its read methods in turn; each compares the name first and
 * converts only on a match. Their answer reports the name match alone, so true does not mean that
 * the field was changed. Nothing here keeps state between calls.
 */
#include "Engine/Patch/PatchText.h"

#include "Engine/Model/NoteValue.h"
#include "gp/CLocale.h"
#include "gp/File.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// The terminating NUL also gives -1, which is what stops the digit loop of scanHexShort at the end
// of the text.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One "%hx" conversion: blanks, an optional sign, an optional "0x", hex
// digits, kept in 16 bits. False when no digit follows.
bool scanHexShort(const char*& p, uint16_t& value)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // The prefix is skipped only when a hex digit follows it. For "0xg" the zero itself is read as
    // the number and p stops at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0)
        p += 2;
    if (hexDigit(*p) < 0)
        return false;
    uint32_t v = 0;
    // Masking at each step keeps the last four digits of a longer run: "12345" gives 0x2345.
    for (; hexDigit(*p) >= 0; ++p)
        v = (v << 4 | static_cast<uint32_t>(hexDigit(*p))) & 0xFFFFu;
    // A minus sign wraps within 16 bits, so "-1" gives 0xFFFF.
    value = static_cast<uint16_t>(negative ? (0u - v) & 0xFFFFu : v);
    return true;
}

} // namespace

// --- Writing ---------------------------------------------------------------

void writeVersionedTag(File& file, int depth, const char* element, uint16_t version, bool empty)
{
    // Both halves are printed as hex without padding, as parsePatchVersion reads them: 0x0060
    // becomes "0.60" and 0x0105 becomes "1.5".
    writeFormattedLine(file, depth, empty ? "<%s version=\"%x.%x\"/>" : "<%s version=\"%x.%x\">", element,
                       version >> 8, version & 0xFF);
}

void writeCloseTag(File& file, int depth, const char* element)
{
    writeFormattedLine(file, depth, "</%s>", element);
}

void writeTag(File& file, int depth, const char* text)
{
    // The text goes in as an argument, not as the format, so a percent sign in it is written
    // literally.
    writeFormattedLine(file, depth, "%s", text);
}

void writeIntValue(File& file, int depth, const char* name, int value)
{
    writeFormattedLine(file, depth, "<V name=\"%s\" value=\"%d\"/>", name, value);
}

void writeFloatValue(File& file, int depth, const char* name, float value)
{
    writeFormattedLine(file, depth, "<V name=\"%s\" value=\"%.23g\"/>", name, static_cast<double>(value));
}

void writeFlagValue(File& file, int depth, const char* name, bool on)
{
    writeFormattedLine(file, depth, "<V name=\"%s\" value=\"%s\"/>", name, on ? "yes" : "no");
}

void writeTextValue(File& file, int depth, const char* name, const char* text)
{
    writeFormattedLine(file, depth, "<V name=\"%s\" value=\"%s\"/>", name, text ? text : "");
}

void writeEscapedValue(File& file, int depth, const char* name, const char* text)
{
    // The temporary String lives until the call returns, so its c_str() stays valid while the line
    // is written.
    writeTextValue(file, depth, name, escapedPatchText(text).c_str());
}

void writeSyncedLength(File& file, int depth, const char* name, const NoteValue& note)
{
    if (note.sync)
        writeFloatValue(file, depth, name, note.length);
}

String escapedPatchText(const char* text)
{
    String escaped(text ? text : "");
    escaped.escapeXml();
    return escaped;
}

// --- Reading ---------------------------------------------------------------

uint16_t parsePatchVersion(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    uint16_t major = 0;
    uint16_t minor = 0;
    if (!scanHexShort(p, major))
        return 0;
    if (*p == '.') {
        ++p;
        if (!scanHexShort(p, minor))
            minor = 0;
    }
    // The minor is added, not masked in, so one above 0xFF carries into the major: "0.60" gives
    // 0x0060, but "1.100" gives 0x0200.
    return static_cast<uint16_t>((major << 8) + minor);
}

// Works in one pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<". The
// size limit counts decoded characters, so an entity costs one.
String decodePatchValue(const char* text, size_t length)
{
    std::string out;
    out.reserve(length < kMaxPatchValueLength ? length : kMaxPatchValueLength);
    size_t i = 0;
    while (i < length && out.size() < kMaxPatchValueLength) {
        const char c = text[i];
        if (c == '\n') {
            ++i;
            continue;
        }
        if (c == '&') {
            const char* rest = text + i;
            const size_t left = length - i;
            struct Entity {
                const char* text;
                char value;
            };
            static const Entity kEntities[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}};
            bool decoded = false;
            for (const Entity& e : kEntities) {
                const size_t n = std::strlen(e.text);
                // Checking left first keeps the comparison inside length; text need not end in a
                // NUL there.
                if (left >= n && std::memcmp(rest, e.text, n) == 0) {
                    out.push_back(e.value);
                    i += n;
                    decoded = true;
                    break;
                }
            }
            if (!decoded && left >= 6 && rest[1] == '#' && std::isdigit(static_cast<unsigned char>(rest[2]))
                && std::isdigit(static_cast<unsigned char>(rest[3]))
                && std::isdigit(static_cast<unsigned char>(rest[4])) && rest[5] == ';') {
                // "&#065;" gives 65, an "A"; "&#300;" keeps the low eight bits, 44, a comma.
                const int code = (rest[2] - '0') * 100 + (rest[3] - '0') * 10 + (rest[4] - '0');
                out.push_back(static_cast<char>(code & 0xFF));
                i += 6;
                decoded = true;
            }
            if (decoded)
                continue;
        }
        out.push_back(c);
        ++i;
    }
    // The String is built from a C string, so a decoded "&#000;" ends the value at that point.
    return String(out.c_str());
}

bool isPatchYes(const char* text)
{
    return text && std::strcmp(text, "yes") == 0;
}

bool hasPrefixIgnoringCase(const char* name, const char* prefix)
{
    if (!name || !prefix)
        return false;
    // A name that runs out before the prefix fails, while an empty prefix matches every non-null
    // name. The casts are needed because tolower is undefined for negative values other than EOF.
    for (; *prefix; ++prefix, ++name) {
        if (!*name || std::tolower(static_cast<unsigned char>(*name)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

bool parseIndex(const char* text, int limit, int& index)
{
    if (!text || !std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    long long value = 0;
    for (; *text; ++text) {
        if (!std::isdigit(static_cast<unsigned char>(*text)))
            return false;
        value = value * 10 + (*text - '0');
        // Testing after every digit keeps value below limit before the next multiplication, so a
        // long run cannot overflow. With limit 16, "15" and "007" pass and "16" fails at its
        // second digit; index is then untouched.
        if (value >= limit)
            return false;
    }
    index = static_cast<int>(value);
    return true;
}

bool PatchPair::is(const char* name) const
{
    return std::strcmp(mName, name) == 0;
}

int32_t PatchPair::intValue() const
{
    return parseInt(text());
}

bool PatchPair::floatValue(float& value) const
{
    if (!mText)
        return false;
    const double v = parseDouble(mText);
    // The range is tested before narrowing, since converting a double outside float's range is
    // undefined. "1e39" is refused here and value keeps its old content.
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(FLT_MAX))
        return false;
    value = static_cast<float>(v);
    return true;
}

bool PatchPair::readInt(const char* name, int32_t& field) const
{
    if (!is(name))
        return false;
    // A matching pair without a value still answers true, so the caller knows the name was
    // recognised; intValue alone would have given 0 for it.
    if (mText)
        field = intValue();
    return true;
}

bool PatchPair::readInt16(const char* name, int16_t& field) const
{
    if (!is(name))
        return false;
    // The steps through unsigned types keep the low 16 bits: 70000 is stored as 4464 and 40000 as
    // -25536.
    if (mText)
        field = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(intValue())));
    return true;
}

bool PatchPair::readByte(const char* name, uint8_t& field) const
{
    if (!is(name))
        return false;
    if (mText)
        field = static_cast<uint8_t>(static_cast<uint32_t>(intValue()));
    return true;
}

bool PatchPair::readSignedByte(const char* name, int8_t& field) const
{
    if (!is(name))
        return false;
    // The low eight bits are reinterpreted as signed, so 200 is stored as -56.
    if (mText)
        field = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(intValue())));
    return true;
}

bool PatchPair::readIndexOrNone(const char* name, int32_t& field, int32_t size) const
{
    if (!is(name))
        return false;
    if (mText) {
        const int32_t v = intValue();
        // With size 8, 7 is kept, while 8 and -5 both become -1.
        field = v >= 0 && v < size ? v : -1;
    }
    return true;
}

bool PatchPair::readClampedInt(const char* name, int32_t& field, int32_t lo, int32_t hi) const
{
    if (!is(name))
        return false;
    if (mText) {
        const int32_t v = intValue();
        field = v < lo ? lo : (v > hi ? hi : v);
    }
    return true;
}

bool PatchPair::readFloat(const char* name, float& field) const
{
    if (!is(name))
        return false;
    // The result is ignored on purpose: a refused number leaves field alone, yet the name did
    // match.
    floatValue(field);
    return true;
}

bool PatchPair::readFlag(const char* name, uint8_t& field) const
{
    if (!is(name))
        return false;
    // Any other text, "Yes" and the empty string included, clears the flag instead of leaving it.
    if (mText)
        field = isPatchYes(mText) ? 1 : 0;
    return true;
}

bool PatchPair::readFlag(const char* name, bool& field) const
{
    if (!is(name))
        return false;
    if (mText)
        field = isPatchYes(mText);
    return true;
}

bool PatchPair::readLength(const char* name, NoteValue& note) const
{
    if (!is(name))
        return false;
    float length = 0.0f;
    // Length and sync change together or not at all. "0" stores 0 and clears sync, while a refused
    // number keeps both.
    if (floatValue(length)) {
        note.length = length;
        note.sync = static_cast<double>(length) > 1e-9;
    }
    return true;
}

bool PatchPair::readWord(const char* name, int32_t& field, const char* const* words, int count) const
{
    if (!is(name))
        return false;
    // Testing mText in the loop condition skips the search for a pair without a value. The first
    // equal word wins if the table repeats one.
    for (int i = 0; mText && i < count; ++i) {
        if (words[i] && std::strcmp(words[i], mText) == 0) {
            field = i;
            break;
        }
    }
    return true;
}
