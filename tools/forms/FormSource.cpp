/*
 * Turns form source text into a FormSource tree in one forward pass that stops at the first error.
 * parseFormSource cuts the text at newlines, tokenize splits each line into typed values, and the
 * first word decides whether the line sets the form id, opens a control or becomes a property.
 * What carries over between lines is the haveForm flag and the tree itself, whose last control
 * receives the properties that follow. Refusals in parseFormSource go through fail, which fills
 * the SourceError; tokenize only supplies the reason, and its caller adds the line number.
 */
#include "FormSource.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

namespace formsource {

namespace {

// Carriage return counts as blank, so lines ending in CR LF read the same as lines ending in LF.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Hyphen and dot may continue a word but not start one: "nine-part" is one word, while a leading
// hyphen begins a number.
bool isWordChar(char c) { return isWordStart(c) || isDigit(c) || c == '-' || c == '.'; }

int hexDigit(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Callers test for a negative result before using the digit.
    return -1;
}

// Splits one line into values; false with a message for a malformed token.
bool tokenize(std::string_view line, std::vector<Value>& out, std::string& why)
{
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        // Reached only between tokens, so a '#' inside quotes is consumed by the text loop below
        // and stays part of the text.
        if (c == '#')
            break;
        // The leading word is in the list too, so a line may hold that word plus kMaxValues
        // values; with 65 entries stored, one more token is refused.
        if (out.size() > kMaxValues) {
            why = "more than " + std::to_string(kMaxValues) + " values on one line";
            return false;
        }
        Value v;
        if (c == '"') {
            v.type = Value::Text;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char ch = line[i++];
                if (ch == '"') {
                    closed = true;
                    break;
                }
                if (ch == '\\') {
                    // A backslash at the very end of the line leaves closed false, so it is
                    // reported as a missing closing quote.
                    if (i >= line.size())
                        break;
                    const char e = line[i++];
                    if (e == 'n')
                        ch = '\n';
                    else if (e == '"' || e == '\\')
                        ch = e;
                    else if (e == 'x' && i + 1 < line.size() && hexDigit(line[i]) >= 0 && hexDigit(line[i + 1]) >= 0) {
                        // Two hex digits make one byte: \x41 gives 4 * 16 + 1 = 65, the letter A.
                        // With fewer than two, the escape is refused as unknown.
                        ch = static_cast<char>(hexDigit(line[i]) * 16 + hexDigit(line[i + 1]));
                        i += 2;
                    } else {
                        why = std::string("unknown escape \\") + e;
                        return false;
                    }
                }
                // Counts bytes after escapes are decoded, so \x41 costs one, not four.
                if (v.text.size() >= kMaxTextBytes) {
                    why = "a text longer than " + std::to_string(kMaxTextBytes) + " bytes";
                    return false;
                }
                v.text.push_back(ch);
            }
            if (!closed) {
                why = "a text without its closing quote";
                return false;
            }
        } else if (isDigit(c) || c == '-' || c == '+') {
            // Takes everything up to a blank or '#', so "12px" is refused as a whole and quoted in
            // the message, not split into a number and a word.
            size_t end = i;
            while (end < line.size() && !isBlank(line[end]) && line[end] != '#')
                ++end;
            v.type = Value::Number;
            v.text = std::string(line.substr(i, end - i));
            i = end;
            // Hex takes no sign. "-0x10" and a bare "0x" go to the decimal branch, which stops at
            // the x and refuses them.
            const bool hex = v.text.size() > 2 && v.text[0] == '0' && (v.text[1] == 'x' || v.text[1] == 'X');
            bool good = v.text.size() <= 32;
            if (good && hex) {
                for (size_t k = 2; k < v.text.size(); ++k)
                    good = good && hexDigit(v.text[k]) >= 0;
                // Ten characters are the 0x prefix and eight digits, so the largest value is
                // 0xFFFFFFFF, which a double holds exactly.
                good = good && v.text.size() <= 10; // at most 32 bits
                if (good)
                    v.number = static_cast<double>(std::strtoull(v.text.c_str() + 2, nullptr, 16));
                v.integer = true;
            } else if (good) {
                // Sign, digits, and at most one fraction of digits.
                size_t k = (v.text[0] == '-' || v.text[0] == '+') ? 1 : 0;
                const size_t digitsStart = k;
                while (k < v.text.size() && isDigit(v.text[k]))
                    ++k;
                // At least one digit must follow the sign, so a lone "-" is refused.
                good = k > digitsStart;
                v.integer = true;
                if (good && k < v.text.size() && v.text[k] == '.') {
                    // Set by the dot, not by the value: "16.0" is not an integer, and integerIn
                    // refuses it.
                    v.integer = false;
                    const size_t fraction = ++k;
                    while (k < v.text.size() && isDigit(v.text[k]))
                        ++k;
                    // A dot needs a digit after it, so "12.5" passes and "12." does not.
                    good = k > fraction;
                }
                // Any character left over, as in "1.2.3" or "5-3", makes the token malformed.
                good = good && k == v.text.size();
                if (good)
                    v.number = std::strtod(v.text.c_str(), nullptr);
            }
            if (!good || !std::isfinite(v.number)) {
                why = "\"" + v.text.substr(0, 40) + "\" is not a number";
                return false;
            }
        } else if (isWordStart(c)) {
            size_t end = i;
            while (end < line.size() && isWordChar(line[end]))
                ++end;
            v.type = Value::Word;
            v.text = std::string(line.substr(i, end - i));
            i = end;
            // A word must end at a blank, a comment or the line's end, so text"abc" without a
            // space is an error.
            if (i < line.size() && !isBlank(line[i]) && line[i] != '#') {
                why = std::string("unexpected '") + line[i] + "' after " + v.text;
                return false;
            }
        } else {
            why = std::string("unexpected '") + c + "'";
            return false;
        }
        out.push_back(std::move(v));
    }
    return true;
}

// Converts only after the range check, because casting a double that does not fit the integer type
// is undefined. On failure out keeps its old value.
bool integerIn(const Value& v, int64_t low, int64_t high, int64_t& out)
{
    if (v.type != Value::Number || !v.integer || v.number < double(low) || v.number > double(high))
        return false;
    out = static_cast<int64_t>(v.number);
    return true;
}

// Always returns false, so a caller can record the error and leave in one statement.
bool fail(SourceError& error, int line, std::string message)
{
    error.line = line;
    error.message = std::move(message);
    return false;
}

} // namespace

std::string SourceError::text() const
{
    return line > 0 ? "line " + std::to_string(line) + ": " + message : message;
}

bool parseFormSource(std::string_view source, FormSource& out, SourceError& error)
{
    // Cleared first, so nothing from an earlier parse remains. After a failure it may hold the
    // statements read before the faulty line.
    out = FormSource{};
    error = SourceError{};
    if (source.size() > kMaxSourceBytes)
        return fail(error, 0, "the source is larger than " + std::to_string(kMaxSourceBytes) + " bytes");
    bool haveForm = false;
    int lineNumber = 0;
    size_t start = 0;
    // One list for every line: it keeps its room from line to line.
    std::vector<Value> values;
    // The <= lets an empty source, or the empty piece after a final newline, pass as one blank
    // line; start then becomes size + 1 and the loop ends.
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos)
            end = source.size();
        const std::string_view line = source.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Checked on the raw line before splitting, so a NUL inside a comment is refused as well.
        if (line.find('\0') != std::string_view::npos)
            return fail(error, lineNumber, "a NUL byte");

        values.clear();
        std::string why;
        if (!tokenize(line, values, why))
            return fail(error, lineNumber, why);
        if (values.empty())
            continue;
        if (values[0].type != Value::Word)
            return fail(error, lineNumber, "a statement starts with a word");
        const std::string& head = values[0].text;

        if (head == "form") {
            int64_t id = 0;
            if (haveForm)
                return fail(error, lineNumber, "a second \"form\" line");
            if (values.size() != 2 || !integerIn(values[1], 1, 65535, id))
                return fail(error, lineNumber, "\"form\" takes one id from 1 to 65535");
            out.frmId = static_cast<int32_t>(id);
            haveForm = true;
            continue;
        }
        // Applies to controls and properties alike; only blank and comment lines may precede the
        // form line.
        if (!haveForm)
            return fail(error, lineNumber, "the source starts with \"form <id>\"");

        if (head == "control") {
            if (out.controls.size() >= kMaxControls)
                return fail(error, lineNumber, "more than " + std::to_string(kMaxControls) + " controls");
            // Seven values are the word "control", the kind, the id and four coordinates. The kind
            // may be quoted, hence the extra test for an empty one.
            if (values.size() != 7 || (values[1].type != Value::Word && values[1].type != Value::Text) ||
                values[1].text.empty())
                return fail(error, lineNumber, "\"control\" takes a kind, an id and four coordinates");
            ControlSource control;
            // Most controls set a few properties: room made once instead of
            // growing four times.
            control.properties.reserve(8);
            control.kind = values[1].text;
            control.line = lineNumber;
            // Slot 0 is the id and slots 1 to 4 are x1, y1, x2, y2, read from values[3] to
            // values[6]. For "control Label 1 16 12 330 32" the slots become 1, 16, 12, 330, 32.
            // The order of the corners is not checked.
            int64_t n[5] = {};
            if (!integerIn(values[2], INT32_MIN, INT32_MAX, n[0]))
                return fail(error, lineNumber, "the control id is not a 32-bit integer");
            for (int k = 1; k < 5; ++k)
                if (!integerIn(values[size_t(k) + 2], -kMaxCoordinate, kMaxCoordinate, n[k]))
                    return fail(error, lineNumber,
                                "a coordinate is not an integer within " + std::to_string(kMaxCoordinate));
            control.id = static_cast<int32_t>(n[0]);
            control.x1 = static_cast<int32_t>(n[1]);
            control.y1 = static_cast<int32_t>(n[2]);
            control.x2 = static_cast<int32_t>(n[3]);
            control.y2 = static_cast<int32_t>(n[4]);
            out.controls.push_back(std::move(control));
            continue;
        }

        // Any other leading word is accepted, with or without values. A repeated name adds another
        // entry in source order and replaces nothing.
        Property property;
        // A copy, since head refers to values[0]; only the entries after it are moved out below.
        property.name = head;
        property.line = lineNumber;
        // Moved, not copied: the line's list is emptied for the next line.
        property.values.assign(std::make_move_iterator(values.begin() + 1), std::make_move_iterator(values.end()));
        (out.controls.empty() ? out.properties : out.controls.back().properties).push_back(std::move(property));
    }
    // Reached with haveForm false only when the source held nothing but blanks and comments, so no
    // line is named.
    if (!haveForm)
        return fail(error, 0, "the source has no \"form <id>\" line");
    return true;
}

} // namespace formsource
