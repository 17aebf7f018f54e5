#include "platform/RegistryHive.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::hives {

namespace {

void foldInto(std::string_view text, std::string& out)
{
    out.assign(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

} // namespace

std::string fold(std::string_view text)
{
    std::string out;
    foldInto(text, out);
    return out;
}

bool splitPath(std::string_view path, std::vector<std::string>& names)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            names.emplace_back(path.substr(start, end - start));
        if (names.size() > static_cast<size_t>(kRegistryMaxDepth))
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

// ---- the hive file's text form -------------------------------------------
//
//   ; Quellwerk registry hive, format 1
//   [Software\Quellwerk\ZVL Gustwhirler]
//   "width"=dword:000003e8
//   "folder"=sz:"/home/me/Samples"
//   "odd"=hex(3):01,02
//
// Bytes below 0x20, 0x7f, '%' and '"' inside names and texts are written as
// %XX, and so are a backslash inside a key's name, where a plain one would
// separate two keys, and its brackets, so that "][" inside a key's line
// shows the lines of two keys joined.

enum class Escape { Text, KeyName };

// The bytes escaped in every name and text.
bool escapedByWriter(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

bool escaped(unsigned char c, Escape kind)
{
    return escapedByWriter(c) || c == '%' || c == '"'
           || (kind == Escape::KeyName && (c == '\\' || c == '[' || c == ']'));
}

void escape(std::string_view text, std::string& out, Escape kind = Escape::Text)
{
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : text) {
        if (escaped(c, kind)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

size_t escapedSize(std::string_view text, Escape kind = Escape::Text)
{
    size_t size = text.size();
    for (unsigned char c : text)
        if (escaped(c, kind))
            size += 2; // %XX for one byte
    return size;
}

enum class ValueForm { Dword, Text, Hex };

// A string with one zero, at its end, is written as text; a word of 4 bytes
// as a dword; everything else as its bytes.
ValueForm formOf(const HiveValue& value)
{
    const auto& d = value.data;
    if (value.type == kRegistryDword && d.size() == 4)
        return ValueForm::Dword;
    if (value.type == kRegistryString && !d.empty() && d.back() == 0 && std::find(d.begin(), d.end() - 1, 0) == d.end() - 1)
        return ValueForm::Text;
    return ValueForm::Hex;
}

size_t decimalDigits(uint32_t number)
{
    size_t digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}

// The bytes of the value's line, as writeValue writes it.
size_t valueLineBytes(const HiveValue& value)
{
    const size_t named = escapedSize(value.name) + 4; // "name"= and the newline
    const size_t bytes = value.data.size();
    switch (formOf(value)) {
    case ValueForm::Dword:
        return named + 14; // dword:01234567
    case ValueForm::Text:
        return named + 5
               + escapedSize(std::string_view(reinterpret_cast<const char*>(value.data.data()), bytes - 1)); // sz:""
    case ValueForm::Hex:
        return named + 6 + decimalDigits(value.type) + (bytes > 0 ? 3 * bytes - 1 : 0); // hex(type):01,02
    }
    return named;
}

// The bytes of a key's line: [path] and the newline. The root's line, [],
// is written while the root holds values.
size_t keyLineBytes(size_t pathBytes)
{
    return pathBytes + 3;
}

size_t childPathBytes(size_t parentPathBytes, std::string_view name)
{
    return parentPathBytes + (parentPathBytes > 0 ? 1 : 0) + escapedSize(name, Escape::KeyName);
}

} // namespace

bool hasRoom(const Hive& hive, size_t keys, size_t bytes)
{
    return keys <= hive.maxKeys - hive.keys && bytes <= hive.maxBytes - hive.bytes;
}

void NewKeys::add(const HiveKey& existing, std::string_view name)
{
    pathBytes = childPathBytes(count == 0 ? existing.pathBytes : pathBytes, name);
    bytes += keyLineBytes(pathBytes);
    ++count;
}

HiveKey* addChild(Hive& hive, HiveKey& parent, std::string name)
{
    auto child = std::make_unique<HiveKey>();
    child->pathBytes = childPathBytes(parent.pathBytes, name);
    std::string folded = fold(name);
    child->name = std::move(name);
    ++hive.keys;
    hive.bytes += keyLineBytes(child->pathBytes);
    return parent.children.emplace(std::move(folded), std::move(child)).first->second.get();
}

HiveKey* findChild(HiveKey& key, std::string_view name)
{
    auto it = key.children.find(fold(name));
    return it != key.children.end() ? it->second.get() : nullptr;
}

namespace {

// Puts value under its folded name where the file has room for it; both are
// moved from only then.
bool putFolded(Hive& hive, HiveKey& key, HiveValue& value, std::string& folded)
{
    auto it = key.values.find(folded);
    const size_t replaced = it != key.values.end() ? valueLineBytes(it->second) : 0;
    const size_t rootLine = &key == &hive.root && key.values.empty() ? keyLineBytes(0) : 0;
    const size_t size = valueLineBytes(value) + rootLine;
    if (size > hive.maxBytes - (hive.bytes - replaced))
        return false;
    hive.bytes = hive.bytes - replaced + size;
    if (it != key.values.end())
        it->second = std::move(value);
    else
        key.values.emplace(std::move(folded), std::move(value));
    return true;
}

} // namespace

bool putValue(Hive& hive, HiveKey& key, HiveValue value)
{
    std::string folded = fold(value.name);
    return putFolded(hive, key, value, folded);
}

void eraseValue(Hive& hive, HiveKey& key, std::map<std::string, HiveValue>::iterator value)
{
    hive.bytes -= valueLineBytes(value->second);
    key.values.erase(value);
    if (&key == &hive.root && key.values.empty())
        hive.bytes -= keyLineBytes(0);
}

void eraseLeaf(Hive& hive, HiveKey& parent, std::map<std::string, std::unique_ptr<HiveKey>>::iterator leaf)
{
    HiveKey& key = *leaf->second;
    while (!key.values.empty())
        eraseValue(hive, key, key.values.begin());
    hive.bytes -= keyLineBytes(key.pathBytes);
    --hive.keys;
    parent.children.erase(leaf);
}

namespace {

// Erases a sub-key with everything below it.
void eraseTree(Hive& hive, HiveKey& parent, std::map<std::string, std::unique_ptr<HiveKey>>::iterator key)
{
    HiveKey& doomed = *key->second;
    while (!doomed.children.empty())
        eraseTree(hive, doomed, doomed.children.begin());
    eraseLeaf(hive, parent, key);
}

// Erases from a key of the file what read holds of it (what this process
// read of the key before it removed it), and the key itself once nothing
// else is left in it: what another process put there since stays.
void eraseRead(Hive& hive, HiveKey& parent, std::map<std::string, std::unique_ptr<HiveKey>>::iterator key,
               const HiveKey& read)
{
    HiveKey& there = *key->second;
    for (const auto& [folded, value] : read.values)
        if (auto it = there.values.find(folded); it != there.values.end())
            eraseValue(hive, there, it);
    for (const auto& [folded, child] : read.children)
        if (auto it = there.children.find(folded); it != there.children.end())
            eraseRead(hive, there, it, *child);
    if (there.values.empty() && there.children.empty())
        eraseLeaf(hive, parent, key);
}

bool sameValue(const HiveValue& a, const HiveValue& b)
{
    return a.type == b.type && a.data == b.data;
}

// Whether two trees hold the same keys and values (names compared folded).
bool sameTree(const HiveKey& a, const HiveKey& b)
{
    if (a.values.size() != b.values.size() || a.children.size() != b.children.size())
        return false;
    for (auto va = a.values.begin(), vb = b.values.begin(); va != a.values.end(); ++va, ++vb)
        if (va->first != vb->first || !sameValue(va->second, vb->second))
            return false;
    for (auto ka = a.children.begin(), kb = b.children.begin(); ka != a.children.end(); ++ka, ++kb)
        if (ka->first != kb->first || !sameTree(*ka->second, *kb->second))
            return false;
    return true;
}

// Counts the keys and the bytes of the file anew, for a tree changed
// without them.
void recount(Hive& hive, HiveKey& key)
{
    for (const auto& [folded, value] : key.values)
        hive.bytes += valueLineBytes(value);
    for (auto& [folded, child] : key.children) {
        child->pathBytes = childPathBytes(key.pathBytes, child->name);
        ++hive.keys;
        hive.bytes += keyLineBytes(child->pathBytes);
        recount(hive, *child);
    }
}

} // namespace

void copyTree(const HiveKey& from, HiveKey& to)
{
    to.name = from.name;
    to.pathBytes = from.pathBytes;
    to.values.clear();
    to.children.clear();
    for (const auto& [folded, value] : from.values)
        to.values.emplace(folded, HiveValue{value.name, value.type, value.data});
    for (const auto& [folded, child] : from.children)
        copyTree(*child, *to.children.emplace(folded, std::make_unique<HiveKey>()).first->second);
}

void recount(Hive& hive)
{
    hive.root.pathBytes = 0;
    hive.keys = 0;
    hive.bytes = sizeof kHeader + (hive.root.values.empty() ? 0 : keyLineBytes(0));
    recount(hive, hive.root);
}

void markSaved(HiveKey& key)
{
    key.fresh = false;
    for (auto& [folded, child] : key.children)
        markSaved(*child);
}

HiveKey* keyAt(HiveKey& key, const std::vector<std::string>& folded)
{
    HiveKey* at = &key;
    for (const std::string& name : folded) {
        auto it = at->children.find(name);
        if (it == at->children.end())
            return nullptr;
        at = it->second.get();
    }
    return at;
}

namespace {

// Puts a value or key moved out of the tree into what is passed over,
// over what that holds of the same name: the tree's is the newer.
void mergeInto(HiveKey& aside, HiveKey&& key)
{
    for (auto& [folded, value] : key.values)
        aside.values.insert_or_assign(folded, HiveValue{value.name, value.type, std::move(value.data)});
    for (auto& [folded, child] : key.children) {
        auto& there = aside.children[folded];
        if (!there) {
            there = std::make_unique<HiveKey>();
            there->name = child->name;
        }
        mergeInto(*there, std::move(*child));
    }
}

// Moves what below mine is neither read nor written aside, and takes it
// out of read (what the file held of mine, or null).
bool moveUnusedBelow(HiveKey& mine, HiveKey* read, HiveKey& aside)
{
    bool moved = false;
    for (auto it = mine.values.begin(); it != mine.values.end();) {
        if (it->second.used) {
            ++it;
            continue;
        }
        if (read)
            read->values.erase(it->first);
        HiveValue& value = it->second;
        aside.values.insert_or_assign(it->first, HiveValue{value.name, value.type, std::move(value.data)});
        it = mine.values.erase(it);
        moved = true;
    }
    for (auto it = mine.children.begin(); it != mine.children.end();) {
        HiveKey* readChild = nullptr;
        if (read)
            if (auto was = read->children.find(it->first); was != read->children.end())
                readChild = was->second.get();
        auto& asideChild = aside.children[it->first];
        if (!asideChild) {
            asideChild = std::make_unique<HiveKey>();
            asideChild->name = it->second->name;
        }
        if (it->second->used) {
            moved = moveUnusedBelow(*it->second, readChild, *asideChild) || moved;
            if (asideChild->values.empty() && asideChild->children.empty())
                aside.children.erase(it->first);
            ++it;
            continue;
        }
        if (read)
            read->children.erase(it->first);
        mergeInto(*asideChild, std::move(*it->second));
        it = mine.children.erase(it);
        moved = true;
    }
    return moved;
}

// Puts mine back to what read holds, keeping marked as read what this
// process read of it.
void restoreBelow(HiveKey& mine, const HiveKey& read)
{
    std::map<std::string, HiveValue> values;
    for (const auto& [folded, value] : read.values) {
        HiveValue copy{value.name, value.type, value.data};
        if (auto was = mine.values.find(folded); was != mine.values.end())
            copy.used = was->second.used;
        values.emplace(folded, std::move(copy));
    }
    mine.values = std::move(values);
    std::map<std::string, std::unique_ptr<HiveKey>> children;
    for (const auto& [folded, child] : read.children) {
        auto was = mine.children.find(folded);
        std::unique_ptr<HiveKey> kept
            = was != mine.children.end() ? std::move(was->second) : std::make_unique<HiveKey>();
        kept->name = child->name;
        restoreBelow(*kept, *child);
        children.emplace(folded, std::move(kept));
    }
    mine.children = std::move(children);
    mine.fresh = false;
}

} // namespace

bool moveUnusedAside(Hive& hive)
{
    if (!hive.passedOver)
        hive.passedOver = std::make_unique<Hive>();
    if (!moveUnusedBelow(hive.root, &hive.base, hive.passedOver->root))
        return false;
    recount(hive);
    return true;
}

void restoreFromBase(Hive& hive)
{
    restoreBelow(hive.root, hive.base);
    recount(hive);
}

namespace {

// Puts a copy of the tree mine below onDisk.
bool putTree(Hive& disk, HiveKey& onDisk, const HiveKey& mine)
{
    return putChanges(disk, onDisk, nullptr, mine);
}

} // namespace

bool putChanges(Hive& disk, HiveKey& onDisk, const HiveKey* base, const HiveKey& mine)
{
    if (mine.fresh && base) {
        if (sameTree(*base, mine))
            return true;
        while (!onDisk.values.empty())
            eraseValue(disk, onDisk, onDisk.values.begin());
        while (!onDisk.children.empty())
            eraseTree(disk, onDisk, onDisk.children.begin());
        return putTree(disk, onDisk, mine);
    }
    for (const auto& [folded, value] : mine.values) {
        if (base)
            if (auto was = base->values.find(folded); was != base->values.end() && sameValue(was->second, value))
                continue;
        if (value.unlessStored && onDisk.values.count(folded))
            continue;
        if (!putValue(disk, onDisk, HiveValue{value.name, value.type, value.data}))
            return false;
    }
    if (base)
        for (const auto& [folded, value] : base->values)
            if (!mine.values.count(folded))
                if (auto there = onDisk.values.find(folded); there != onDisk.values.end())
                    eraseValue(disk, onDisk, there);
    for (const auto& [folded, child] : mine.children) {
        const HiveKey* baseChild = nullptr;
        if (base)
            if (auto was = base->children.find(folded); was != base->children.end())
                baseChild = was->second.get();
        auto there = onDisk.children.find(folded);
        HiveKey* diskChild = there != onDisk.children.end() ? there->second.get() : nullptr;
        if (!diskChild) {
            // Removed from the file since, and not changed here: it stays removed.
            if (baseChild && sameTree(*baseChild, *child))
                continue;
            if (!hasRoom(disk, 1, keyLineBytes(childPathBytes(onDisk.pathBytes, child->name))))
                return false;
            diskChild = addChild(disk, onDisk, child->name);
        }
        if (!putChanges(disk, *diskChild, baseChild, *child))
            return false;
    }
    if (base)
        for (const auto& [folded, child] : base->children)
            if (!mine.children.count(folded))
                if (auto there = onDisk.children.find(folded); there != onDisk.children.end())
                    eraseRead(disk, onDisk, there, *child);
    return true;
}

namespace {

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

bool hexByte(std::string_view text, size_t at, uint8_t& byte)
{
    if (at + 2 > text.size())
        return false;
    const int hi = hexDigit(text[at]);
    const int lo = hexDigit(text[at + 1]);
    if (hi < 0 || lo < 0)
        return false;
    byte = static_cast<uint8_t>(hi << 4 | lo);
    return true;
}

// Fails on a byte that only damage puts there raw: a name with a control
// byte inside would be read as a new name, and the value that the name
// held would silently fall back to its default.
bool unescape(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (escapedByWriter(static_cast<unsigned char>(text[i])))
            return false;
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        uint8_t byte = 0;
        if (!hexByte(text, i + 1, byte))
            return false;
        out += static_cast<char>(byte);
        i += 2;
    }
    return true;
}

// Reads a quoted text from the front of rest and moves rest past it.
bool takeQuoted(std::string_view& rest, std::string& out)
{
    if (rest.empty() || rest[0] != '"')
        return false;
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos || !unescape(rest.substr(1, close - 1), out))
        return false;
    rest.remove_prefix(close + 1);
    return true;
}

bool takePrefix(std::string_view& rest, std::string_view prefix)
{
    if (rest.substr(0, prefix.size()) != prefix)
        return false;
    rest.remove_prefix(prefix.size());
    return true;
}

bool parseValue(std::string_view line, HiveValue& value)
{
    if (!takeQuoted(line, value.name) || !takePrefix(line, "="))
        return false;
    if (takePrefix(line, "dword:")) {
        if (line.size() != 8)
            return false;
        uint32_t word = 0;
        for (char c : line) {
            const int d = hexDigit(c);
            if (d < 0)
                return false;
            word = word << 4 | static_cast<uint32_t>(d);
        }
        value.type = kRegistryDword;
        value.data = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
        return true;
    }
    if (takePrefix(line, "sz:")) {
        std::string text;
        if (!takeQuoted(line, text) || !line.empty())
            return false;
        value.type = kRegistryString;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return true;
    }
    if (takePrefix(line, "hex(")) {
        const size_t close = line.find("):");
        if (close == 0 || close == std::string_view::npos || close > 10)
            return false;
        uint64_t type = 0;
        for (char c : line.substr(0, close)) {
            if (c < '0' || c > '9')
                return false;
            type = type * 10 + static_cast<uint64_t>(c - '0');
        }
        if (type > 0xffffffffu)
            return false;
        line.remove_prefix(close + 2);
        value.type = static_cast<uint32_t>(type);
        value.data.clear();
        for (size_t i = 0; i < line.size(); i += 3) {
            uint8_t byte = 0;
            if (!hexByte(line, i, byte) || (i + 2 < line.size() && line[i + 2] != ','))
                return false;
            value.data.push_back(byte);
        }
        return line.empty() || line.back() != ',';
    }
    return false;
}

// The names of a backslash-separated path in turn, empty ones skipped.
class PathNames {
public:
    explicit PathNames(std::string_view path) : mRest(path) {}
    // The next name's raw text, or false at the end.
    bool next(std::string_view& raw)
    {
        while (mAt <= mRest.size()) {
            size_t end = mRest.find('\\', mAt);
            if (end == std::string_view::npos)
                end = mRest.size();
            raw = mRest.substr(mAt, end - mAt);
            mAt = end + 1;
            if (!raw.empty())
                return true;
        }
        return false;
    }

private:
    std::string_view mRest;
    size_t mAt = 0;
};

// The names of the key a "[path]" line names, unescaped into names (whose
// texts are reused from line to line); false for a line that names no
// valid key.
bool namesOfKeyLine(std::string_view line, std::vector<std::string>& names)
{
    size_t count = 0;
    std::string_view raw;
    for (PathNames path(line.substr(1, line.size() - 2)); path.next(raw);) {
        if (++count > static_cast<size_t>(kRegistryMaxDepth))
            return false;
        if (names.size() < count)
            names.emplace_back();
        if (!unescape(raw, names[count - 1]) || names[count - 1].empty())
            return false;
    }
    names.resize(count);
    return true;
}

// The key of the names, created on the way; null for one whose new keys
// the hive has no room for (past kRegistryMaxKeys, or a file past
// kRegistryMaxFileBytes), which sets full.
HiveKey* keyOfNames(const std::vector<std::string>& names, Hive& hive, bool& full)
{
    HiveKey* key = &hive.root;
    size_t found = 0;
    std::string folded;
    for (; found < names.size(); ++found) {
        foldInto(names[found], folded);
        auto it = key->children.find(folded);
        if (it == key->children.end())
            break;
        key = it->second.get();
    }
    NewKeys added;
    for (size_t i = found; i < names.size(); ++i)
        added.add(*key, names[i]);
    if (!hasRoom(hive, added.count, added.bytes)) {
        full = true;
        return nullptr;
    }
    for (size_t i = found; i < names.size(); ++i)
        key = addChild(hive, *key, names[i]);
    return key;
}

int compareFolded(std::string_view a, std::string_view b)
{
    const auto folded = [](char c) {
        return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (folded(a[i]) != folded(b[i]))
            return folded(a[i]) < folded(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Whether the key line of next can come right after that of before in a
// file as the writer writes it: a key's line, then its sub-keys' in the
// order of their folded names, each followed by the lines below it. The
// root's line, where there is one, comes first.
bool followsInWriterOrder(const std::vector<std::string>& before, const std::vector<std::string>& next)
{
    if (next.empty() || next.size() - 1 > before.size())
        return false;
    const size_t parent = next.size() - 1;
    for (size_t i = 0; i < parent; ++i)
        if (compareFolded(before[i], next[i]) != 0)
            return false;
    return parent == before.size() || compareFolded(next[parent], before[parent]) > 0;
}

// How the text's lines end. The writer ends them with a line feed, and
// escapes every CR inside names and texts; an editor may end them with CR
// LF, or, in a text whose first line ends in a lone CR, with CR alone.
enum class LineEnds { LineFeed, AnyBreak };

LineEnds lineEndsOf(std::string_view text)
{
    const size_t end = text.find_first_of("\n\r");
    return end != std::string_view::npos && text[end] == '\r' && text.substr(end + 1, 1) != "\n" ? LineEnds::AnyBreak
                                                                                                  : LineEnds::LineFeed;
}

// Takes the next line off the front of text: up to a line feed, with the
// CRs before it taken off, or in a text of CR line ends up to a CR, a line
// feed or both. A CR inside a line of line feeds is damage, which the line
// then holds. A NUL, which no line of the writer's holds, ends the line
// before it cut short, as the end of the text does (but for a CR LF text
// cut between its last CR and LF); what follows it is a line of its own.
// False for a line cut short.
bool takeLine(std::string_view& text, std::string_view& line, LineEnds ends)
{
    const std::string_view stops = ends == LineEnds::AnyBreak ? std::string_view("\n\r\0", 3)
                                                              : std::string_view("\n\0", 2);
    const size_t end = text.find_first_of(stops);
    const char ending = end == std::string_view::npos ? '\0' : text[end];
    line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (ending == '\r' && !text.empty() && text[0] == '\n')
        text.remove_prefix(1);
    const bool crLfCut
        = end == std::string_view::npos && ends == LineEnds::LineFeed && !line.empty() && line.back() == '\r';
    if (ending == '\n' || crLfCut)
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    return ending != '\0' || crLfCut;
}

// Whether a line that is neither a key's line nor a value's holds what is
// left of a key's line: its start, or its end after a cut (also where the
// line end between it and a value's line was lost). That part holds only
// bytes a key's line holds, and CRs, which damage may put inside a line; a
// line of just "[" or "]" says too little to tell.
bool leftOfAKeyLine(std::string_view line)
{
    std::string_view part;
    if (!line.empty() && line.front() == '[') {
        const size_t close = line.find(']');
        part = close == std::string_view::npos ? line : line.substr(0, close + 1);
    } else if (!line.empty() && line.back() == ']') {
        const size_t open = line.rfind('[');
        part = open == std::string_view::npos ? line : line.substr(open);
    }
    if (part.size() < 2)
        return false;
    for (char c : part)
        if ((escapedByWriter(static_cast<unsigned char>(c)) && c != '\r') || c == '"')
            return false;
    return true;
}

// What lies past the bounds is read as far as it is passed over.
constexpr size_t kHiveReadBytes = kRegistryMaxFileBytes + kRegistryMaxPassedOverBytes;

// What an editor that saves "UTF-8 with BOM" writes in front of the text.
constexpr char kByteOrderMark[] = "\xef\xbb\xbf";

// Fills a hive from its file's text, line by line. A byte-order mark in
// front is read as nothing; a header line that is damaged or missing loses
// only itself. A line that is neither a valid key nor a valid value (junk,
// a line cut short, raw control bytes) is passed over; a line cut short is
// never read, as a value cut after a byte of its list would look whole.
// Such a line may have been a value's line, whose key's values then go on
// after it, or a key's line, whose values belong to no key that is known:
// no value may go into another key than its own. The writer lists a key's
// values together, in the order of their folded names, and its keys in
// the order followsInWriterOrder checks. So the values after a bad line go
// on into the key before it only where they keep that order (each after
// the last before it, and none that the key already holds) up to the next
// key's line, and that line keeps the order of the keys; elsewhere, and
// after what is left of a key's line or a key line that is not valid,
// the values up to the next valid key line are passed over. A line that
// holds the lines of two keys whose line end was lost is read as both.
// From the first key or value the hive has no room for on, the lines go to
// what it passes over, and one that has no room there either ends the read.
class HiveReader {
public:
    explicit HiveReader(Hive& hive) : mHive(hive), mInto(&hive) {}

    // False where the read ended before the end of the text.
    bool read(std::string_view text)
    {
        if (text.substr(0, sizeof kByteOrderMark - 1) == kByteOrderMark)
            text.remove_prefix(sizeof kByteOrderMark - 1);
        const LineEnds ends = lineEndsOf(text);
        bool first = true;
        while (!text.empty()) {
            std::string_view line;
            const bool whole = takeLine(text, line, ends);
            if (first) {
                first = false;
                if (whole && line == kHeader)
                    continue;
                mDamaged = true;
            }
            if (whole && (line.empty() || line[0] == ';'))
                continue;
            HiveValue value;
            const bool taken = whole && line.size() > 1 && line.front() == '[' && line.back() == ']'
                                  ? keyLines(line)
                                  : (whole && parseValue(line, value) ? valueLine(std::move(value)) : badLine(line));
            if (!taken)
                return false;
        }
        // A file without even its header line holds nothing the registry wrote.
        mDamaged = mDamaged || first;
        return endSection(nullptr);
    }

    // Whether a line was not valid, or the header line was not there.
    bool damaged() const { return mDamaged; }

private:
    bool keyLines(std::string_view line)
    {
        for (size_t join; (join = line.find("][")) != std::string_view::npos; line.remove_prefix(join + 1)) {
            mDamaged = true;
            if (!keyLine(line.substr(0, join + 1)))
                return false;
        }
        return keyLine(line);
    }

    bool keyLine(std::string_view line)
    {
        const bool valid = namesOfKeyLine(line, mLineNames);
        if (!endSection(valid ? &mLineNames : nullptr))
            return false;
        mCurrent = nullptr;
        if (!valid) {
            mDamaged = true;
            return true;
        }
        bool full = false;
        HiveKey* key = keyOfNames(mLineNames, *mInto, full);
        if (full && (!passOver() || !(key = keyOfNames(mLineNames, *mInto, full))))
            return false;
        mCurrent = key;
        mCurrentNames.swap(mLineNames);
        return true;
    }

    bool valueLine(HiveValue value)
    {
        if (!mCurrent) {
            mDamaged = true;
            return true;
        }
        foldInto(value.name, mFolded);
        if (mDoubt) {
            if ((mAnyValue && mFolded <= mLast) || mCurrent->values.count(mFolded)) {
                // The bad line was the line of another key.
                mPending.clear();
                mCurrent = nullptr;
                return true;
            }
            mPending.push_back(std::move(value));
        } else if (!store(value, std::string(mFolded))) {
            return false;
        }
        mLast.swap(mFolded);
        mAnyValue = true;
        return true;
    }

    bool badLine(std::string_view line)
    {
        mDamaged = true;
        if (!mCurrent)
            return true;
        if (!leftOfAKeyLine(line)) {
            mDoubt = true;
            return true;
        }
        if (!endSection(nullptr))
            return false;
        mCurrent = nullptr;
        return true;
    }

    // Ends the values of the current key, at the line of the key of next
    // (null for no valid key line): those after a bad line go into it
    // where the key order holds.
    bool endSection(const std::vector<std::string>* next)
    {
        const bool keep = !mDoubt || !next || followsInWriterOrder(mCurrentNames, *next);
        bool stored = true;
        for (size_t i = 0; keep && stored && i < mPending.size(); ++i)
            stored = store(mPending[i], fold(mPending[i].name));
        mPending.clear();
        mDoubt = false;
        mAnyValue = false;
        mLast.clear();
        return stored;
    }

    bool store(HiveValue& value, std::string folded)
    {
        if (putFolded(*mInto, *mCurrent, value, folded))
            return true;
        bool full = false;
        return passOver() && (mCurrent = keyOfNames(mCurrentNames, *mInto, full))
               && putFolded(*mInto, *mCurrent, value, folded);
    }

    // From here on the lines go to what is passed over; false where they
    // already did.
    bool passOver()
    {
        if (mInto != &mHive)
            return false;
        mHive.passedOver = std::make_unique<Hive>(kRegistryMaxPassedOverKeys, kRegistryMaxPassedOverBytes);
        mInto = mHive.passedOver.get();
        return true;
    }

    Hive& mHive;
    Hive* mInto;
    // Null where the values that follow belong to no key that is known.
    HiveKey* mCurrent = nullptr;
    // The names of the line of the key current is (to find it again among
    // what is passed over), and of the key line being read.
    std::vector<std::string> mCurrentNames;
    std::vector<std::string> mLineNames;
    // The folded name of the last value line of the current key, and of the
    // value line being read.
    std::string mLast;
    std::string mFolded;
    bool mAnyValue = false;
    // A bad line came since the current key's line: the values after it
    // wait in pending for the next key line.
    bool mDoubt = false;
    std::vector<HiveValue> mPending;
    bool mDamaged = false;
};

void writeValue(const HiveValue& value, std::string& out)
{
    out += '"';
    escape(value.name, out);
    out += "\"=";
    const auto& d = value.data;
    char buffer[32];
    const ValueForm form = formOf(value);
    if (form == ValueForm::Dword) {
        std::snprintf(buffer, sizeof buffer, "dword:%08x", uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24);
        out += buffer;
    } else if (form == ValueForm::Text) {
        out += "sz:\"";
        escape(std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1), out);
        out += '"';
    } else {
        std::snprintf(buffer, sizeof buffer, "hex(%u):", value.type);
        out += buffer;
        for (size_t i = 0; i < d.size(); ++i) {
            std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", d[i]);
            out += buffer;
        }
    }
    out += '\n';
}

// Writes key and the keys below it; path holds the key's path on the way
// in and out, each child's appended and taken off again.
void writeKey(const HiveKey& key, std::string& path, bool isRoot, std::string& out)
{
    if (!isRoot || !key.values.empty()) {
        out += '[';
        out += path;
        out += "]\n";
    }
    for (const auto& [folded, value] : key.values)
        writeValue(value, out);
    const size_t length = path.size();
    for (const auto& [folded, child] : key.children) {
        if (!isRoot)
            path += '\\';
        escape(child->name, path, Escape::KeyName);
        writeKey(*child, path, false, out);
        path.resize(length);
    }
}

} // namespace

std::string hiveText(const HiveKey& root)
{
    std::string text = std::string(kHeader) + "\n";
    std::string path;
    writeKey(root, path, true, text);
    return text;
}

// Reads the hive's file into hive but for its damaged lines. Plain file calls:
// making a file stream, with its buffer, cost more than reading a small
// hive. Opened without waiting, so that a named pipe or a device there
// cannot hold anyone up; what was opened is then asked what it is, as a
// look before the open could be overtaken. A file that is there and cannot
// be read, or is no regular file, is damaged.
FileState readHiveFile(const std::string& path, Hive& hive, FileIdentity& identity)
{
    hive.pastBounds = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        std::error_code error;
        return std::filesystem::exists(path, error) ? FileState::Damaged : FileState::Missing;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return FileState::Damaged;
    }
    identity = {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileState::Damaged;
    }
    std::string text;
    char piece[16384];
    bool readFault = false;
    while (text.size() <= kHiveReadBytes) {
        int error = 0;
        const size_t n = readFile(fd, piece, sizeof piece, error);
        text.append(piece, n);
        readFault = error != 0;
        if (n < sizeof piece)
            break;
    }
    ::close(fd);
    const FileState state = readHiveText(text, hive);
    hive.pastBounds = hive.pastBounds && !readFault;
    return readFault ? FileState::Damaged : state;
}

FileState readHiveText(std::string_view text, Hive& hive)
{
    HiveReader reader(hive);
    const bool whole
        = reader.read(text.substr(0, kHiveReadBytes)) && text.size() <= kHiveReadBytes && !reader.damaged();
    const bool pastBounds = hive.passedOver || text.size() > kRegistryMaxFileBytes;
    hive.pastBounds = whole && pastBounds;
    return whole && !pastBounds ? FileState::Valid : FileState::Damaged;
}

bool sameFile(const std::string& path, const FileIdentity& identity)
{
    struct stat info {};
    return identity.known && ::stat(path.c_str(), &info) == 0 && info.st_dev == identity.device
           && info.st_ino == identity.inode && info.st_size == identity.size
           && info.st_mtim.tv_sec == identity.modified.tv_sec && info.st_mtim.tv_nsec == identity.modified.tv_nsec;
}

} // namespace platform::hives
