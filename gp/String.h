#pragma once

#include <cstddef>
#include <functional>

// The program's text type: one heap byte string, or null when no text was
// ever given. Copies are deep; every change builds a buffer of the exact size.
// Text is 8-bit and lengths count bytes.
class String {
public:
    String() = default;
    String(const char* text);
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;

    static String fromChar(char c);
    static String concat(const String& a, const String& b);

    String& assignChar(char c);
    String& append(const String& other);
    String& appendText(const char* text);

    bool isNull() const { return text == nullptr; }
    bool isEmpty() const { return text == nullptr || text[0] == 0; }
    int length() const;
    const char* c_str() const { return text ? text : ""; }

    // Byte at position (sign-extended); -1 reads the last byte. 0 for a null
    // String or a position outside the text.
    int charAt(int position) const;
    // Index of the first occurrence of sub, searching from 0 when start is 0
    // and from start + 1 otherwise; -1 when not found.
    int find(const char* sub, int start = 0) const;
    String left(int count) const;

    void truncate(int count);
    void toUpper();
    void makeFileNameSafe(bool alsoDot);
    void escapeXml();
    // printf-style formatting in the "C" locale; the arguments may point into
    // this String's own text.
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void formatFrequency(float hz);

    using Measure = std::function<int(const char* text)>;
    // A copy shortened to "abc...tail" so that measure() fits maxWidth.
    String ellipsize(const Measure& measure, int maxWidth) const;
    // A path shortened in the middle so that it fits: as much of its start as
    // fits, "...", and its file name whole ("/home/mu.../Piano C4.wav"); a
    // name too long even alone is shortened as ellipsize does, which keeps
    // its end (the extension).
    String ellipsizePath(const Measure& measure, int maxWidth) const;

    bool operator==(const String& other) const;
    bool operator==(const char* other) const;

    char* text = nullptr;

private:
    void adopt(char* buffer);
};

// The holder of one heap byte buffer (allocated with new[]).
class OwnedBuffer {
public:
    OwnedBuffer() = default;
    explicit OwnedBuffer(unsigned char* buffer) : mBuffer(buffer) {}
    ~OwnedBuffer() { delete[] mBuffer; }
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;

    unsigned char* reset(unsigned char* buffer);
    unsigned char* release();
    unsigned char* get() const { return mBuffer; }

private:
    unsigned char* mBuffer = nullptr;
};
