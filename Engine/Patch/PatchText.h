#pragma once

#include "Engine/Model/PatchValue.h"
#include "gp/String.h"

#include <cstddef>
#include <cstdint>

class File;
struct NoteValue;

// What every element writer and pair reader of the patch text shares: the
// element versions, the value lines, escaping, and the tolerant conversions
// of the readers.
//
// Writers put one element or value per line through writeFormattedLine (the
// "C" locale, any length). Readers take an element's (name, value) pairs in
// document order, compare names exactly, ignore names they do not know and
// leave a field alone when its pair is missing, has no value, or holds a
// number the field cannot take (NaN, an infinity, a float out of range).

// The scanner keeps no more than this many characters of a quoted value.
constexpr size_t kMaxPatchValueLength = 1024;

// The parser's numbering of the elements whose pairs it hands to a reader.
enum PatchElementKind : int {
    kPatchParameters = 0,
    kPatchSendLevels = 1,
    kPatchSample = 2,
    kPatchLoop = 3,
    kPatchPlayPosOffset = 4,
    kPatchLoopOffset = 5,
    kPatchFilter = 6,
    kPatchGrain = 7,
    kPatchStartCriteria = 8,
    kPatchCompressor = 9,
    kPatchInverter = 10,
    kPatchLoFi = 11,
    kPatchShaper = 12,
    kPatchStereo = 13,
    kPatchDistortion = 14,
    kPatchFilterEffect = 15,
    kPatchDelay = 16,
    kPatchChorus = 17,
    kPatchFlanger = 18,
    kPatchPhaser = 19,
    kPatchReverb = 20,
    kPatchInternalModulator = 21,
    kPatchExternalModulator = 22,
    kPatchStaticModulator = 23,
    kPatchVoiceGroup = 24,
    kPatchModTable = 25,
};

// --- Writing ---------------------------------------------------------------

// "<Name version=\"0.60\">" (or the empty form "<Name version=\"0.60\"/>").
void writeVersionedTag(File& file, int depth, const char* element, uint16_t version, bool empty);
// "</Name>".
void writeCloseTag(File& file, int depth, const char* element);
// A plain line such as "<Parameters>" or "<Loops/>".
void writeTag(File& file, int depth, const char* text);

// "<V name=\"%s\" value=\"...\"/>" in the forms of the value kinds: "%d",
// "%.23g" of the float widened to double (reads back bit for bit), "yes" or
// "no", and text as given (the caller escapes what users typed).
void writeIntValue(File& file, int depth, const char* name, int value);
void writeFloatValue(File& file, int depth, const char* name, float value);
void writeFlagValue(File& file, int depth, const char* name, bool on);
void writeTextValue(File& file, int depth, const char* name, const char* text);
// The text escaped for a quoted value first.
void writeEscapedValue(File& file, int depth, const char* name, const char* text);
// A note value's length, written only while it is synced.
void writeSyncedLength(File& file, int depth, const char* name, const NoteValue& note);

// A copy of text with the characters that would end or confuse a quoted value
// replaced by entities (see String::escapeXml).
String escapedPatchText(const char* text);

// --- Reading ---------------------------------------------------------------

// "%hx.%hx" into major × 256 + minor; 0 for text without a leading hex
// number, and minor 0 when the point or the minor number is missing.
uint16_t parsePatchVersion(const char* text);

// Undoes the scanner's escapes of a quoted value: "&quot;", "&apos;",
// "&amp;", "&lt;" and "&#nnn;" (three decimal digits, taken modulo 256);
// any other ampersand stays, line feeds are dropped, and no more than
// kMaxPatchValueLength characters are kept.
String decodePatchValue(const char* text, size_t length);

// True exactly for "yes".
bool isPatchYes(const char* text);
// Whether name begins with prefix, ignoring ASCII case.
bool hasPrefixIgnoringCase(const char* name, const char* prefix);
// A run of decimal digits only (no sign, no blanks, nothing after) whose
// value lies below limit; false otherwise.
bool parseIndex(const char* text, int limit, int& index);

// One pair of an element as a reader looks at it. Each read* call answers
// whether the pair's name is the one asked for; only then, and only when the
// value converts, is the field changed.
class PatchPair {
public:
    explicit PatchPair(const PatchValue& pair)
        : mName(pair.name ? pair.name : ""), mText(pair.value) {}

    const char* name() const { return mName; }
    // The value text; "" when the pair carries none.
    const char* text() const { return mText ? mText : ""; }
    bool hasValue() const { return mText != nullptr; }
    bool is(const char* name) const;

    // C atoi rules (leading blanks, sign, digits; 0 without digits), clamped
    // to the 32-bit range. Narrow fields keep the low bits, as the stored
    // files expect.
    bool readInt(const char* name, int32_t& field) const;
    bool readInt16(const char* name, int16_t& field) const;
    bool readByte(const char* name, uint8_t& field) const;
    bool readSignedByte(const char* name, int8_t& field) const;
    // An index into a table of size entries, or -1 for none; a value outside
    // -1..size-1 reads as -1.
    bool readIndexOrNone(const char* name, int32_t& field, int32_t size) const;
    // readInt, then kept within lo..hi.
    bool readClampedInt(const char* name, int32_t& field, int32_t lo, int32_t hi) const;
    // C atof rules (0 without a number); a result that is not a finite float
    // leaves the field.
    bool readFloat(const char* name, float& field) const;
    // True only for "yes".
    bool readFlag(const char* name, uint8_t& field) const;
    bool readFlag(const char* name, bool& field) const;
    // A note value's length; synced exactly when the length exceeds 1e-9.
    bool readLength(const char* name, NoteValue& note) const;
    // The index i of words[i] equal to the value (null entries never match);
    // an unknown word leaves the field.
    bool readWord(const char* name, int32_t& field, const char* const* words, int count) const;

    // The value as a number, for readers with rules of their own.
    bool floatValue(float& value) const;
    int32_t intValue() const;

private:
    const char* mName;
    const char* mText;
};
