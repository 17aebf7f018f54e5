#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An LM4 kit script: a text of comma-separated items naming a kit, its
// sample folder and one record of fourteen items per pad, ended by a record
// whose first item is -1. Line breaks are plain whitespace.

constexpr const char* kLm4Signature = "vst samples";
// The longest item kept; the rest of a longer item is dropped.
constexpr size_t kMaxLm4ItemLength = 1023;
constexpr int kLm4ItemsPerPad = 14;
constexpr int kMaxLm4VoiceGroup = 63;
constexpr int kMaxLm4Voices = 64;

// One pad as the build uses it, every value already in range.
struct Lm4Pad {
    int32_t rootKey = 0;
    int32_t lowKey = 0;
    int32_t highKey = 0;
    int32_t lowVelocity = 1;
    int32_t highVelocity = 127;
    int32_t voiceGroup = 0; // 0: none
    int32_t voicesAllowed = 1;
    std::string sampleFile;
};

struct Lm4Script {
    std::string kitName;
    std::string sampleFolder; // one folder below the script's; empty: the script's own
    std::vector<Lm4Pad> pads;
};

enum class Lm4ParseStatus {
    Ok,
    NotAScript, // the first item is not the signature
    BadPadList, // the pad list ends without its -1 record
};

// Reads items from a text that ends at its length or its first NUL byte.
class Lm4Reader {
public:
    Lm4Reader(const char* text, size_t length);

    // Whitespace skipped, then everything up to the next comma (whitespace
    // inside and at the end kept); the cursor moves past the comma.
    std::string field();
    // Whitespace skipped, then everything up to the next comma or
    // whitespace; the cursor moves past exactly that one delimiter.
    std::string token();
    bool atEnd() const { return mPosition >= mLength; }

private:
    void skipWhitespace();

    const char* mText;
    size_t mLength;
    size_t mPosition = 0;
};

// A decimal integer: optional sign, digits up to the first other character;
// no digits give 0, values beyond 32 bits are held at the limits.
int32_t lm4Number(const std::string& token);

// The header (signature, kit name, sample folder, an unused item) and every
// pad up to the -1 record.
Lm4ParseStatus parseLm4Script(const char* text, size_t length, Lm4Script& script);
