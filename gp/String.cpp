/*
 * Implements an owning 8-bit string in which null and empty text are different values, plus a
 * holder for one raw byte buffer. Operations that may change the length finish a new buffer first
 * and then hand it to adopt, which frees the old one, so their input may lie inside the current
 * text. Upper-casing and file-name cleaning overwrite bytes in place instead. The two shortening
 * functions leave the string alone and try candidates against a width callback from the caller.
 */
#include "gp/String.h"

#include "gp/CLocale.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Copies length bytes and adds the terminator itself, so text need not end at length; left and
// truncate rely on this to cut in the middle. The caller owns the result and frees it with
// delete[].
char* duplicate(const char* text, size_t length)
{
    char* buffer = new char[length + 1];
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return buffer;
}

// Null stays null, so copying a null String does not turn it into an empty one.
char* duplicate(const char* text)
{
    return text ? duplicate(text, std::strlen(text)) : nullptr;
}

} // namespace

String::String(const char* source) : text(duplicate(source)) {}

String::String(const String& other) : text(duplicate(other.text)) {}

// Leaves the source null, so its destructor has nothing to free.
String::String(String&& other) noexcept : text(std::exchange(other.text, nullptr)) {}

String::~String()
{
    delete[] text;
    text = nullptr;
}

// Takes ownership of a buffer made with new[]. The buffer must not be the current text, and
// whatever is still needed from the old text must be read before the call, which frees it.
void String::adopt(char* buffer)
{
    delete[] text;
    text = buffer;
}

String& String::operator=(const String& other)
{
    if (this != &other)
        adopt(duplicate(other.text));
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other)
        adopt(std::exchange(other.text, nullptr));
    return *this;
}

String String::fromChar(char c)
{
    String s;
    s.assignChar(c);
    return s;
}

String String::concat(const String& a, const String& b)
{
    String result(a);
    result.append(b);
    return result;
}

String& String::assignChar(char c)
{
    // A zero c gives an empty but non-null text.
    char* buffer = new char[2];
    buffer[0] = c;
    buffer[1] = 0;
    adopt(buffer);
    return *this;
}

String& String::append(const String& other)
{
    return appendText(other.text);
}

String& String::appendText(const char* other)
{
    if (!other)
        return *this;
    // Appending "" to a null String makes it empty rather than null, since a copy of other is
    // adopted even at length 0.
    if (!text) {
        adopt(duplicate(other));
        return *this;
    }
    const size_t a = std::strlen(text);
    const size_t b = std::strlen(other);
    char* buffer = new char[a + b + 1];
    std::memcpy(buffer, text, a);
    std::memcpy(buffer + a, other, b + 1); // other may be our own text: copy before release
    adopt(buffer);
    return *this;
}

int String::length() const
{
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

int String::charAt(int position) const
{
    if (!text)
        return 0;
    const int len = length();
    if (position == -1)
        return len > 0 ? static_cast<signed char>(text[len - 1]) : 0;
    // position == len is let through and reads the terminator, so it also gives 0. Bytes from 0x80
    // up come back negative: 0xE9 gives -23.
    if (position < 0 || position > len)
        return 0;
    return static_cast<signed char>(text[position]);
}

int String::find(const char* sub, int start) const
{
    if (!text || !sub)
        return -1;
    const int len = length();
    // start 4 searches from index 5, while start 0 and start -1 both search from index 0. A from
    // equal to len points at the terminator, where just an empty sub can match.
    const int from = start == 0 ? 0 : start + 1;
    if (from < 0 || from > len)
        return -1;
    const char* hit = std::strstr(text + from, sub);
    return hit ? static_cast<int>(hit - text) : -1;
}

String String::left(int count) const
{
    String result;
    if (text) {
        const int len = length();
        // Clamps to 0..len: on "abc", left(9) gives "abc" and left(-1) gives an empty, non-null
        // String.
        const int n = count < 0 ? 0 : (count < len ? count : len);
        result.text = duplicate(text, static_cast<size_t>(n));
    }
    return result;
}

void String::truncate(int count)
{
    if (!text)
        return;
    const int n = count < 0 ? 0 : count;
    if (length() <= n)
        return;
    adopt(duplicate(text, static_cast<size_t>(n)));
}

void String::toUpper()
{
    if (!text)
        return;
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF. Which bytes from 0x80 up change depends on the current C locale.
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

void String::makeFileNameSafe(bool alsoDot)
{
    if (!text)
        return;
    for (char* p = text; *p; ++p) {
        // Separators and the drive colon are replaced too, so this takes a single name, not a
        // path: "C:\a" becomes "C__a". The loop stops before the terminator, which strchr would
        // otherwise find in its set.
        if (std::strchr("\\/:*?\"<>|", *p) || (alsoDot && *p == '.'))
            *p = '_';
    }
}

// Works in two passes, one to size the buffer and one to fill it. '>' is left as it is, and an '&'
// of an existing entity is escaped again: "&amp;" becomes "&amp;amp;".
void String::escapeXml()
{
    if (!text)
        return;
    // Counts the growth per byte, the entity's length minus the one byte it replaces: "&quot;" has
    // 6 characters and adds 5. These figures must agree with the entities written below, or the
    // buffer overflows.
    size_t extra = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        switch (*p) {
        case '"':
        case '\'': extra += 5; break;
        case '&': extra += 4; break;
        case '<': extra += 3; break;
        default:
            if (*p >= 0x80)
                extra += 5;
        }
    }
    if (extra == 0)
        return;

    const size_t len = std::strlen(text);
    char* buffer = new char[len + extra + 1];
    char* out = buffer;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        default: break;
        }
        if (entity) {
            const size_t n = std::strlen(entity);
            std::memcpy(out, entity, n);
            out += n;
        } else if (*p >= 0x80) {
            // Values 128 to 255 have three digits, so this writes 6 characters and a terminator, 7
            // in all. The next output overwrites that terminator.
            out += std::snprintf(out, 7, "&#%03d;", *p);
        } else {
            *out++ = static_cast<char>(*p);
        }
    }
    *out = 0;
    adopt(buffer);
}

void String::format(const char* fmt, ...)
{
    CLocaleScope cLocale;
    // Most texts fit the stack buffer; longer ones get an exact heap buffer
    // instead of being cut or overflowing.
    char small[1024];
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);

    char* buffer;
    // A formatting error gives an empty text, not a null one.
    if (needed < 0) {
        buffer = duplicate("");
    } else if (static_cast<size_t>(needed) < sizeof small) {
        // needed leaves out the terminator, so 1023 characters still fit here and 1024 take the
        // heap path.
        buffer = duplicate(small, static_cast<size_t>(needed));
    } else {
        buffer = new char[static_cast<size_t>(needed) + 1];
        std::vsnprintf(buffer, static_cast<size_t>(needed) + 1, fmt, again);
    }
    va_end(again);
    adopt(buffer);
}

// The width of 5 pads on the left: 1500 gives "  1.5k", 440 gives "440.0" and 0.5 gives " 0.50".
void String::formatFrequency(float hz)
{
    if (hz >= 1000.0f)
        format("%5.1fk", static_cast<double>(hz) * 0.001);
    else if (hz >= 1.0f)
        format("%5.1f", static_cast<double>(hz));
    else
        format("%5.2f", static_cast<double>(hz));
}

String String::ellipsize(const Measure& measure, int maxWidth) const
{
    if (!text)
        return String();
    if (measure(text) <= maxWidth)
        return *this;
    const int len = length();
    // Below 5 bytes there is nothing to gain from the dots, so the text comes back whole even if
    // it is too wide.
    if (len < 5)
        return *this;

    String head = left(3);
    head.appendText("...");
    const int headWidth = measure(head.text);
    if (headWidth >= maxWidth)
        return *this;

    // Grows the tail leftwards while it fits beside the head. With every character 1 wide and
    // maxWidth 9, "abcdefghij" leaves room 3 and becomes "abc...hij". The last byte is kept
    // without being measured, and k stops at 4 so that at least one byte is dropped.
    const int room = maxWidth - headWidth;
    int tailStart = len - 1;
    for (int k = len - 2; k > 3; --k) {
        if (measure(text + k) > room)
            break;
        tailStart = k;
    }
    head.appendText(text + tailStart);
    return head;
}

String String::ellipsizePath(const Measure& measure, int maxWidth) const
{
    if (!text || measure(text) <= maxWidth)
        return *this;
    const std::string_view path(text);
    const size_t separator = path.find_last_of("/\\");
    if (separator == std::string_view::npos)
        return ellipsize(measure, maxWidth);
    // The separator stays with the name, so the cut shows as ".../name".
    const std::string name(path.substr(separator));
    // Drops one byte at a time from the end of the directory part, so the first fit keeps the
    // longest start. At 1 per character and maxWidth 15, "/home/music/a.wav" becomes
    // "/home/.../a.wav".
    for (size_t keep = separator; keep > 0; --keep) {
        const std::string candidate = std::string(path.substr(0, keep)) + "..." + name;
        if (measure(candidate.c_str()) <= maxWidth)
            return String(candidate.c_str());
    }
    const std::string nameOnly = "..." + name;
    if (measure(nameOnly.c_str()) <= maxWidth)
        return String(nameOnly.c_str());
    // The + 1 skips the separator, so the bare name is what gets shortened.
    return String(name.c_str() + 1).ellipsize(measure, maxWidth);
}

bool String::operator==(const String& other) const
{
    return *this == other.text;
}

// Null equals null but not "".
bool String::operator==(const char* other) const
{
    if (!text || !other)
        return !text && !other;
    return std::strcmp(text, other) == 0;
}

// Passing the buffer already held keeps it instead of freeing it.
unsigned char* OwnedBuffer::reset(unsigned char* buffer)
{
    if (buffer != mBuffer)
        delete[] mBuffer;
    mBuffer = buffer;
    return buffer;
}

// Ownership passes to the caller, who must delete[] the result.
unsigned char* OwnedBuffer::release()
{
    return std::exchange(mBuffer, nullptr);
}
