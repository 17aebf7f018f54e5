#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The readable source of a form resource, as the form compiler reads it.
//
// One statement a line; '#' starts a comment outside quotes. Words, numbers
// (decimal, with an optional fraction, or 0x hexadecimal) and quoted texts
// (with \" \\ \n and \xHH escapes) are separated by blanks:
//
//     form 9000
//     size 640 400
//     background nine-part 1
//
//     control Label 1 16 12 330 32
//         text "Gustwhirler controls"
//         font 10
//
// "form <id>" comes first; "control <kind> <id> <x1> <y1> <x2> <y2>" starts a
// control (a kind with a blank in its name is quoted); every other line is
// a property with its values, of the form until the first control and of
// the latest control after it. What a property means is the form builder's
// business; this reader only checks the shape.
namespace formsource {

constexpr size_t kMaxSourceBytes = 4 * 1024 * 1024;
constexpr size_t kMaxControls = 4096;
constexpr size_t kMaxValues = 64;
constexpr size_t kMaxTextBytes = 64 * 1024;
constexpr int64_t kMaxCoordinate = 1 << 20;

struct Value {
    enum Type { Number, Text, Word };
    Type type = Word;
    double number = 0;    // Number
    bool integer = false; // Number without a fraction
    std::string text;     // Text, Word, and a Number as written
};

struct Property {
    std::string name;
    std::vector<Value> values;
    int line = 0;
};

struct ControlSource {
    std::string kind;
    int32_t id = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::vector<Property> properties;
    int line = 0;
};

struct FormSource {
    int32_t frmId = 0;
    std::vector<Property> properties;
    std::vector<ControlSource> controls;
};

// Where and why a source was refused.
struct SourceError {
    int line = 0; // 0 when no line is to blame
    std::string message;
    std::string text() const;
};

// False, with the error, for a source that does not have the shape above.
bool parseFormSource(std::string_view source, FormSource& out, SourceError& error);

} // namespace formsource
