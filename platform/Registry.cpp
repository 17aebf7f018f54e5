#include "platform/Registry.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kHeader[] = "; Quellwerk registry hive, format 1";
// Copies of damaged files kept beside a hive before the last one is reused.
constexpr int kMaxDamagedCopies = 100;

struct HiveValue {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // Read or written by this process.
    bool used = false;
    // Set as what a reader took where the file held none: it goes onto
    // the file only where that still holds none.
    bool unlessStored = false;
};

struct HiveKey {
    std::string name;
    // The key's path as its line in the file spells it; 0 for the root.
    size_t pathBytes = 0;
    // Both maps are keyed by the folded name, so they also give the order
    // in which sub-keys are listed and written.
    std::map<std::string, std::unique_ptr<HiveKey>> children;
    std::map<std::string, HiveValue> values;
    // Opened, created or holding a value read or written by this process.
    bool used = false;
    // Created by this process since the file was last read or written.
    bool fresh = false;
};

// What identifies a file on disk as the one read: another process's save
// puts a new file in its place.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

struct Hive {
    HiveKey root;
    // The hive as the file held it when it was last read or written: what
    // differs from it is what this process changed, and only that goes
    // onto the file another process may have saved since.
    HiveKey base;
    // The keys below the root, and the bytes of the file a save would
    // write: a change past what a read takes is refused, so that whatever
    // the hive holds, its file reads back whole.
    size_t keys = 0;
    size_t bytes = sizeof kHeader; // the header line
    bool loaded = false;
    bool dirty = false;
    // The file was there but could not be read whole.
    bool damaged = false;
    // The file the read found.
    FileIdentity identity;
    // Where a damaged file goes before the first save replaces it, and
    // whether it went there.
    std::string damagedCopy;
    bool copyKept = false;
    // Until the next save, what this process has neither read nor written
    // goes when a change needs its room, and at that save.
    bool keepUsedOnly = false;
    // What stopped the last save, as the system words it; empty after one
    // that worked.
    std::string saveFault;
};

void foldInto(std::string_view text, std::string& out)
{
    out.assign(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

std::string fold(std::string_view text)
{
    std::string out;
    foldInto(text, out);
    return out;
}

// Splits a backslash-separated path into its names; empty names are skipped.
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

// ---- the hive file's text form -------------------------------------------
//
//   ; Quellwerk registry hive, format 1
//   [Software\Quellwerk\ZVL Gustwhirler]
//   "width"=dword:000003e8
//   "folder"=sz:"/home/me/Samples"
//   "odd"=hex(3):01,02
//
// Bytes below 0x20, 0x7f, '%' and '"' inside names and texts are written as
// %XX, and so is a backslash inside a key's name, where a plain one would
// separate two keys.

enum class Escape { Text, KeyName };

// The bytes escaped in every name and text.
bool escapedByWriter(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

bool escaped(unsigned char c, Escape kind)
{
    return escapedByWriter(c) || c == '%' || c == '"' || (c == '\\' && kind == Escape::KeyName);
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

bool hasRoom(const Hive& hive, size_t keys, size_t bytes)
{
    return keys <= kRegistryMaxKeys - hive.keys && bytes <= kRegistryMaxFileBytes - hive.bytes;
}

// The keys that a path adds below its last existing key, counted before
// any of them is made.
struct NewKeys {
    // The next name of the path: the first one below existing, each later
    // one below the one before.
    void add(const HiveKey& existing, std::string_view name)
    {
        pathBytes = childPathBytes(count == 0 ? existing.pathBytes : pathBytes, name);
        bytes += keyLineBytes(pathBytes);
        ++count;
    }
    size_t count = 0;
    size_t bytes = 0;
    size_t pathBytes = 0;
};

// Adds a key below parent; the caller has made sure that there is room.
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

// Sets a value of key, or replaces the one of its name, when the file has
// room for it.
bool putValue(Hive& hive, HiveKey& key, HiveValue value)
{
    std::string folded = fold(value.name);
    auto it = key.values.find(folded);
    const size_t replaced = it != key.values.end() ? valueLineBytes(it->second) : 0;
    const size_t rootLine = &key == &hive.root && key.values.empty() ? keyLineBytes(0) : 0;
    const size_t size = valueLineBytes(value) + rootLine;
    if (size > kRegistryMaxFileBytes - (hive.bytes - replaced))
        return false;
    hive.bytes = hive.bytes - replaced + size;
    if (it != key.values.end())
        it->second = std::move(value);
    else
        key.values.emplace(std::move(folded), std::move(value));
    return true;
}

void eraseValue(Hive& hive, HiveKey& key, std::map<std::string, HiveValue>::iterator value)
{
    hive.bytes -= valueLineBytes(value->second);
    key.values.erase(value);
    if (&key == &hive.root && key.values.empty())
        hive.bytes -= keyLineBytes(0);
}

// Erases a sub-key that has none of its own, with its values.
void eraseLeaf(Hive& hive, HiveKey& parent, std::map<std::string, std::unique_ptr<HiveKey>>::iterator leaf)
{
    HiveKey& key = *leaf->second;
    while (!key.values.empty())
        eraseValue(hive, key, key.values.begin());
    hive.bytes -= keyLineBytes(key.pathBytes);
    --hive.keys;
    parent.children.erase(leaf);
}

// Erases a sub-key with everything below it.
void eraseTree(Hive& hive, HiveKey& parent, std::map<std::string, std::unique_ptr<HiveKey>>::iterator key)
{
    HiveKey& doomed = *key->second;
    while (!doomed.children.empty())
        eraseTree(hive, doomed, doomed.children.begin());
    eraseLeaf(hive, parent, key);
}

// The keys and values of a tree, without what this process knows of them.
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

void recount(Hive& hive)
{
    hive.root.pathBytes = 0;
    hive.keys = 0;
    hive.bytes = sizeof kHeader + (hive.root.values.empty() ? 0 : keyLineBytes(0));
    recount(hive, hive.root);
}

// Forgets what this process did to the tree: it now is as the file holds it.
void markSaved(HiveKey& key)
{
    key.fresh = false;
    for (auto& [folded, child] : key.children)
        markSaved(*child);
}

// Drops the values and keys below key that this process has neither read
// nor written; true when anything went.
bool dropUnusedBelow(HiveKey& key)
{
    const size_t before = key.values.size() + key.children.size();
    std::erase_if(key.values, [](const auto& value) { return !value.second.used; });
    std::erase_if(key.children, [](const auto& child) { return !child.second->used; });
    bool dropped = key.values.size() + key.children.size() != before;
    for (auto& [folded, child] : key.children)
        dropped = dropUnusedBelow(*child) || dropped;
    return dropped;
}

// What a save puts onto the file as it stands: the values and keys this
// process changed since the file was last read or written (mine against
// base, its counterpart then, null where there was none) go onto onDisk, a
// key of the hive read from the file; the rest of the file stays as
// another process may have left it. A key this process removed and made
// anew replaces the file's whole. False where the file has no room for it.
bool putChanges(Hive& disk, HiveKey& onDisk, const HiveKey* base, const HiveKey& mine);

// Puts a copy of the tree mine below onDisk.
bool putTree(Hive& disk, HiveKey& onDisk, const HiveKey& mine)
{
    return putChanges(disk, onDisk, nullptr, mine);
}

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
                    eraseTree(disk, onDisk, there);
    return true;
}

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

// The names of a backslash-separated path in turn, empty ones skipped,
// unescaped into one buffer: no text is made per name.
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

// The key a "[path]" line names, created on the way; null for a line that
// names no valid key, and for one whose new keys the hive has no room for
// (past kRegistryMaxKeys, or a file past kRegistryMaxFileBytes), which sets
// full. The path is read twice: once to check every name and count what
// it would add, once to add it.
HiveKey* keyOfLine(std::string_view line, Hive& hive, bool& full)
{
    if (line.size() < 2 || line.back() != ']')
        return nullptr;
    const std::string_view path = line.substr(1, line.size() - 2);
    std::string name;
    std::string folded;
    std::string_view raw;
    HiveKey* key = &hive.root;
    size_t count = 0;
    NewKeys added;
    for (PathNames names(path); names.next(raw);) {
        if (++count > static_cast<size_t>(kRegistryMaxDepth) || !unescape(raw, name) || name.empty())
            return nullptr;
        if (added.count == 0) {
            foldInto(name, folded);
            auto it = key->children.find(folded);
            if (it != key->children.end()) {
                key = it->second.get();
                continue;
            }
        }
        added.add(*key, name);
    }
    if (!hasRoom(hive, added.count, added.bytes)) {
        full = true;
        return nullptr;
    }
    PathNames names(path);
    for (size_t i = 0; i < count && names.next(raw); ++i) {
        if (i < count - added.count)
            continue;
        unescape(raw, name);
        key = addChild(hive, *key, name);
    }
    return key;
}

// Fills the hive from the file's text, line by line, up to the first value
// line that is not valid. A key line that is not valid is skipped with its
// values, so that the keys after it survive the next save; a key or value
// the hive has no room for ends the read. True when every line was valid.
bool parseHive(std::string_view text, Hive& hive)
{
    HiveKey* current = nullptr;
    bool full = false;
    bool skippingKey = false;
    bool skippedAny = false;
    bool first = true;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        if (newline == std::string_view::npos)
            return false; // a last line without its end was cut off
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (first) {
            if (line != kHeader)
                return false;
            first = false;
            continue;
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            current = keyOfLine(line, hive, full);
            if (full)
                return false;
            skippingKey = current == nullptr;
            skippedAny = skippedAny || skippingKey;
            continue;
        }
        if (skippingKey)
            continue;
        HiveValue value;
        if (!current || !parseValue(line, value) || !putValue(hive, *current, std::move(value)))
            return false;
    }
    // A file without even its header line holds nothing the registry wrote.
    return !first && !skippedAny;
}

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

// ---- files ---------------------------------------------------------------

// Makes the folder and the ones above it that are missing; the errno of
// the step that failed, or 0. Where something other than a folder stands
// on the way, blocker names it.
int makeFolders(const std::string& folder, mode_t mode, std::string& blocker)
{
    // Almost always there already: one look instead of a make per level.
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return 0;
    std::filesystem::path built;
    for (const auto& part : std::filesystem::path(folder)) {
        built /= part;
        if (::mkdir(built.c_str(), mode) == 0)
            continue;
        if (errno != EEXIST)
            return errno;
        if (::stat(built.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            blocker = built.string();
            return ENOTDIR;
        }
    }
    return 0;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes text to a new file beside the hive's and syncs it; the errno of
// the step that failed, or 0.
int writeTemporary(const std::string& temporary, const std::string& text, mode_t mode)
{
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    errno = 0;
    int error = writeAll(fd, text) && ::fsync(fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

// Removes the temporary files beside the hive's file that saves of
// processes now gone left behind (killed between their write and their
// rename). One of a live process may be written at this moment; one of
// this process is left by no save of it now, the hive's lock held.
void removeLeftTemporaries(const std::string& file)
{
    const std::filesystem::path path(file);
    const std::string prefix = path.filename().string() + ".tmp-";
    std::error_code error;
    std::filesystem::directory_iterator it(path.parent_path(), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        const bool gone = pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
        if (gone || pid == ::getpid())
            ::unlink(it->path().c_str());
    }
}

// Whether path still names the file open at fd: a save's lock file that
// another save removed while it held it does not.
bool namesOpenFile(const std::string& path, int fd)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}

// Removes the lock file that a save of a process now gone left behind
// (killed while it held it): one that nobody holds. It is taken first, as a
// save takes it and for the same reason removes it while holding it.
void removeLeftLock(const std::string& lockFile)
{
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesOpenFile(lockFile, fd))
        ::unlink(lockFile.c_str());
    ::close(fd);
}

bool folderWritable(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::error_code error;
    std::filesystem::path path(folder);
    while (!std::filesystem::exists(path, error)) {
        if (!path.has_relative_path())
            return false;
        path = path.parent_path();
    }
    return std::filesystem::is_directory(path, error) && ::access(path.c_str(), W_OK) == 0;
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

// How a hive's file was found.
enum class FileState { Missing, Valid, Damaged };

// Reads the hive's file into hive as far as it is valid. Plain file calls:
// making a file stream, with its buffer, cost more than reading a small
// hive. Opened without waiting, so that a named pipe or a device there
// cannot hold anyone up; what was opened is then asked what it is, as a
// look before the open could be overtaken. A file that is there and cannot
// be read, or is no regular file, is damaged.
FileState readHiveFile(const std::string& path, Hive& hive, FileIdentity& identity)
{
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
    while (text.size() <= kRegistryMaxFileBytes) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        readFault = n < 0;
        if (n <= 0)
            break;
        text.append(piece, static_cast<size_t>(n));
    }
    ::close(fd);
    const bool tooLarge = text.size() > kRegistryMaxFileBytes;
    if (tooLarge)
        text.resize(kRegistryMaxFileBytes);
    return !parseHive(text, hive) || tooLarge || readFault ? FileState::Damaged : FileState::Valid;
}

// Whether the file at path is still the one identity was taken of.
bool sameFile(const std::string& path, const FileIdentity& identity)
{
    struct stat info {};
    return identity.known && ::stat(path.c_str(), &info) == 0 && info.st_dev == identity.device
           && info.st_ino == identity.inode && info.st_size == identity.size
           && info.st_mtim.tv_sec == identity.modified.tv_sec && info.st_mtim.tv_nsec == identity.modified.tv_nsec;
}

// The advisory lock beside a hive's file that keeps the saves of two
// processes apart: each reads the file, puts its changes onto it and
// renames the result over it with the lock held, so that neither undoes
// the other's. The lock's file goes again when the save is done; a process
// that dies lets go of the lock, and its file goes with the next save.
class SaveLock {
public:
    SaveLock() = default;
    ~SaveLock()
    {
        if (mFd < 0)
            return;
        // Removed while held: whoever waits on this file finds it gone
        // once it has the lock, and takes the lock of a new one.
        ::unlink(mPath.c_str());
        ::close(mFd);
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    // Takes the lock of path, waiting a while for another process's save;
    // the errno of the failure (ETIMEDOUT when the wait ran out), or 0.
    int take(const std::string& path, mode_t mode)
    {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
            if (fd < 0)
                return errno;
            if (const int error = lockWithin(fd, start); error != 0) {
                ::close(fd);
                return error;
            }
            if (namesOpenFile(path, fd)) {
                mFd = fd;
                mPath = path;
                return 0;
            }
            ::close(fd); // removed by the save that held it: the next one
        }
    }

    // A save takes milliseconds; one held much longer belongs to a process
    // that is stopped or hangs.
    static constexpr std::chrono::seconds kWait{5};

private:
    static int lockWithin(int fd, std::chrono::steady_clock::time_point start)
    {
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return errno;
            if (std::chrono::steady_clock::now() - start >= kWait)
                return ETIMEDOUT;
            ::usleep(kPollMicroseconds);
        }
        return 0;
    }

    static constexpr useconds_t kPollMicroseconds = 10000;
    int mFd = -1;
    std::string mPath;
};

// ---- the process-wide registry ---------------------------------------------

class Registry {
public:
    std::mutex mutex;

    Hive& hive(RegistryHive which)
    {
        Hive& h = mHives[static_cast<int>(which)];
        if (!h.loaded) {
            load(which, h);
            h.loaded = true;
        }
        return h;
    }

    const RegistryLocation& location()
    {
        if (!mLocationSet) {
            mLocation = defaultRegistryLocation();
            mLocationSet = true;
        }
        return mLocation;
    }

    void setLocation(const RegistryLocation& location)
    {
        mLocation = location;
        mLocationSet = true;
        ++mGeneration;
        for (Hive& h : mHives)
            h = Hive();
    }

    uint64_t generation() const { return mGeneration; }

    const std::string& folder(RegistryHive which)
    {
        return which == RegistryHive::User ? location().userFolder : location().machineFolder;
    }

    std::string file(RegistryHive which)
    {
        const std::string& f = folder(which);
        if (f.empty())
            return {};
        return f + (which == RegistryHive::User ? "/user.reg" : "/machine.reg");
    }

    // The user's own hive is always writable in memory; a folder that cannot
    // take the file shows when the hive is saved.
    bool writable(RegistryHive which)
    {
        if (which == RegistryHive::User)
            return true;
        return !location().machineReadOnly && folderWritable(folder(which));
    }

    // A save puts what this process changed onto the file as it stands,
    // with the lock beside it held: a temporary file, synced, renamed over
    // it once. A kill at any moment leaves the old file or the new one.
    RegistryStatus save(RegistryHive which)
    {
        Hive& h = hive(which);
        if (!h.dirty)
            return kRegistryOk;
        // Settings are private to the user; the machine's are for everyone to read.
        const bool user = which == RegistryHive::User;
        const std::string& dir = folder(which);
        const std::string target = file(which);
        if (dir.empty()) {
            h.saveFault = "no folder is set for the file";
            return kRegistryWriteFault;
        }
        if (h.keepUsedOnly)
            dropUnused(h);
        std::string blocker;
        if (const int error = makeFolders(dir, user ? 0700 : 0755, blocker); error != 0) {
            // Named as the system words it, with what stands in the way.
            h.saveFault = (blocker.empty() ? dir : blocker) + ": " + std::system_category().message(error);
            return kRegistryWriteFault;
        }
        SaveLock lock;
        const std::string lockFile = target + ".lock";
        if (const int error = lock.take(lockFile, user ? 0600 : 0644); error != 0) {
            h.saveFault = error == ETIMEDOUT ? "another process holding " + lockFile + " did not let go of it within "
                                                   + std::to_string(SaveLock::kWait.count()) + " seconds"
                                             : lockFile + ": " + std::system_category().message(error);
            return kRegistryWriteFault;
        }

        // The file as it stands now, which another process may have saved
        // since it was read. A damaged file is never written over: the
        // save keeps it whole beside the new one, which holds the hive.
        Hive disk;
        FileIdentity identity;
        const bool readDamaged = h.damaged && !h.copyKept && sameFile(target, h.identity);
        const bool keepAside = readDamaged || readHiveFile(target, disk, identity) == FileState::Damaged;
        if (!keepAside && !putChanges(disk, disk.root, &h.base, h.root)) {
            h.saveFault = "the file would be larger than a read takes";
            return kRegistryQuotaLimit;
        }
        const Hive& saved = keepAside ? h : disk;
        std::string text = std::string(kHeader) + "\n";
        std::string path;
        writeKey(saved.root, path, true, text);
        // Every change was checked against the bound; a file the read would
        // call damaged is never written all the same.
        if (text.size() > kRegistryMaxFileBytes) {
            h.saveFault = "the file would be larger than a read takes";
            return kRegistryQuotaLimit;
        }
        const std::string temporary = target + ".tmp-" + std::to_string(::getpid());
        if (const int error = writeTemporary(temporary, text, user ? 0600 : 0644); error != 0)
            return fault(h, error);
        // A damaged file is the user's only copy of what could not be read:
        // it keeps a second name before the new file takes its place, so
        // that the one rename below replaces it. Where no second name can be
        // made (a folder there), it moves aside.
        if (keepAside) {
            if (!readDamaged)
                h.damagedCopy = freeCopyName(target);
            if (const int error = keepDamagedCopy(h, target); error != 0) {
                ::unlink(temporary.c_str());
                return fault(h, error);
            }
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return fault(h, error);
        }
        syncFolder(dir);
        // The hive now is what the file holds, another process's changes
        // with this one's.
        if (!keepAside) {
            h.root = std::move(disk.root);
            h.keys = disk.keys;
            h.bytes = disk.bytes;
        }
        markSaved(h.root);
        copyTree(h.root, h.base);
        h.copyKept = true;
        h.keepUsedOnly = false;
        h.dirty = false;
        h.saveFault.clear();
        return kRegistryOk;
    }

    // Drops all the hive holds but the key at path and the keys below it;
    // the keys on the way there keep no values. Of what stays, what this
    // process neither reads nor writes before the next save goes then.
    void keepOnly(RegistryHive which, const std::vector<std::string>& names)
    {
        Hive& h = hive(which);
        if (names.empty())
            return;
        const size_t keysBefore = h.keys;
        const size_t bytesBefore = h.bytes;
        keepOnlyTree(h.root, names);
        recount(h);
        h.keepUsedOnly = true;
        h.dirty = h.dirty || h.keys != keysBefore || h.bytes != bytesBefore;
    }

    // Drops what this process has neither read nor written, to make room
    // for a change or before a save; true when anything went.
    static bool dropUnused(Hive& h)
    {
        if (!dropUnusedBelow(h.root))
            return false;
        recount(h);
        h.dirty = true;
        return true;
    }

    void markDamaged(RegistryHive which)
    {
        Hive& h = hive(which);
        const std::string path = file(which);
        std::error_code error;
        if (h.damaged || path.empty() || !std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            return;
        h.damaged = true;
        h.damagedCopy = freeCopyName(path);
    }

private:
    static RegistryStatus fault(Hive& h, int error)
    {
        h.saveFault = std::system_category().message(error != 0 ? error : EIO);
        return kRegistryWriteFault;
    }

    // Gives the damaged file at target the hive's copy name as a second
    // name, or moves it there where it can have none (a folder); the errno
    // of the failure, or 0 (also when there is no file to keep).
    static int keepDamagedCopy(Hive& h, const std::string& target)
    {
        int error = ::link(target.c_str(), h.damagedCopy.c_str()) == 0 ? 0 : errno;
        if (error == EEXIST) { // a copy made since the file was read
            h.damagedCopy = freeCopyName(target);
            error = ::link(target.c_str(), h.damagedCopy.c_str()) == 0 ? 0 : errno;
        }
        if (error == 0 || error == ENOENT)
            return 0;
        if (error == EEXIST)
            return error;
        if (::rename(target.c_str(), h.damagedCopy.c_str()) == 0 || errno == ENOENT)
            return 0;
        return errno;
    }

    // Keeps of the tree only the key at names with the keys below it, and
    // the keys on the way there without their values.
    static void keepOnlyTree(HiveKey& root, const std::vector<std::string>& names)
    {
        std::vector<std::unique_ptr<HiveKey>> way;
        HiveKey* key = &root;
        for (const std::string& name : names) {
            auto it = key->children.find(fold(name));
            if (it == key->children.end())
                break;
            key = it->second.get();
            way.push_back(std::make_unique<HiveKey>());
            way.back()->name = key->name;
            way.back()->used = key->used;
            way.back()->fresh = key->fresh;
            if (way.size() == names.size()) {
                way.back()->values = std::move(key->values);
                way.back()->children = std::move(key->children);
            }
        }
        root.children.clear();
        root.values.clear();
        if (way.size() != names.size())
            return;
        for (size_t i = way.size() - 1; i > 0; --i)
            way[i - 1]->children.emplace(fold(way[i]->name), std::move(way[i]));
        root.children.emplace(fold(way[0]->name), std::move(way[0]));
    }

    void load(RegistryHive which, Hive& h)
    {
        const std::string path = file(which);
        if (path.empty())
            return;
        removeLeftTemporaries(path);
        removeLeftLock(path + ".lock");
        h.damaged = readHiveFile(path, h, h.identity) == FileState::Damaged;
        if (h.damaged)
            h.damagedCopy = freeCopyName(path);
        copyTree(h.root, h.base);
    }

    // The first of "<file>.damaged", "<file>.damaged-2", ... that is not
    // taken, so that an older copy is never overwritten.
    static std::string freeCopyName(const std::string& path)
    {
        const std::string base = path + ".damaged";
        std::error_code error;
        for (int n = 1; n < kMaxDamagedCopies; ++n) {
            const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
            if (!std::filesystem::exists(std::filesystem::symlink_status(name, error)))
                return name;
        }
        return base + "-" + std::to_string(kMaxDamagedCopies);
    }

    RegistryLocation mLocation;
    bool mLocationSet = false;
    uint64_t mGeneration = 1;
    Hive mHives[2];
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// The key at the folded path, each key on the way marked as used.
HiveKey* walk(HiveKey& root, const std::vector<std::string>& folded)
{
    HiveKey* key = &root;
    for (const auto& name : folded) {
        auto it = key->children.find(name);
        if (it == key->children.end())
            return nullptr;
        key = it->second.get();
        key->used = true;
    }
    return key;
}

// Finds the key an open handle names, with the registry's lock held.
RegistryStatus resolveKey(Registry& r, bool open, unsigned access, unsigned needed, uint64_t generation, RegistryHive hive,
                          const std::vector<std::string>& path, HiveKey*& key)
{
    if (!open)
        return kRegistryInvalidHandle;
    if ((access & needed) != needed)
        return kRegistryAccessDenied;
    if (generation != r.generation())
        return kRegistryKeyDeleted;
    key = walk(r.hive(hive).root, path);
    return key ? kRegistryOk : kRegistryKeyDeleted;
}

} // namespace

RegistryLocation defaultRegistryLocation()
{
    RegistryLocation location;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string userBase = configHome && configHome[0] == '/' ? std::string(configHome) : homeFolder() + "/.config";
    location.userFolder = userBase + "/Quellwerk";

    std::string machineBase = "/etc/xdg";
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs && dirs[0] == '/') {
        const std::string list(dirs);
        machineBase = list.substr(0, list.find(':'));
    }
    location.machineFolder = machineBase + "/Quellwerk";
    return location;
}

RegistryLocation registryLocation()
{
    std::lock_guard lock(registry().mutex);
    return registry().location();
}

void setRegistryLocation(const RegistryLocation& location)
{
    std::lock_guard lock(registry().mutex);
    registry().setLocation(location);
}

std::string registryHiveFile(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().file(hive);
}

bool registryHiveWritable(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().writable(hive);
}

bool registryHiveDamaged(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().hive(hive).damaged;
}

std::string registryHiveDamagedCopy(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    const Hive& h = registry().hive(hive);
    return h.damaged ? h.damagedCopy : std::string();
}

void markRegistryHiveDamaged(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    registry().markDamaged(hive);
}

RegistryStatus flushRegistryHive(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().save(hive);
}

std::string registryHiveSaveFault(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().hive(hive).saveFault;
}

void keepOnlyRegistryKeyTree(RegistryHive hive, std::string_view path)
{
    std::vector<std::string> names;
    if (!splitPath(path, names))
        return;
    std::lock_guard lock(registry().mutex);
    registry().keepOnly(hive, names);
}

// ---- RegistryKey -----------------------------------------------------------

RegistryKey::~RegistryKey()
{
    close();
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : mHive(other.mHive), mPath(std::move(other.mPath)), mAccess(other.mAccess), mGeneration(other.mGeneration),
      mOpen(std::exchange(other.mOpen, false))
{
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept
{
    if (this != &other) {
        close();
        mHive = other.mHive;
        mPath = std::move(other.mPath);
        mAccess = other.mAccess;
        mGeneration = other.mGeneration;
        mOpen = std::exchange(other.mOpen, false);
    }
    return *this;
}

RegistryStatus RegistryKey::create(RegistryHive hive, std::string_view path)
{
    return openAt(hive, {}, 0, path, kRegistryAllAccess, true);
}

RegistryStatus RegistryKey::create(const RegistryKey& parent, std::string_view path)
{
    if (!parent.mOpen)
        return kRegistryInvalidHandle;
    return openAt(parent.mHive, parent.mPath, parent.mGeneration, path, kRegistryAllAccess, true);
}

RegistryStatus RegistryKey::open(RegistryHive hive, std::string_view path, unsigned access)
{
    return openAt(hive, {}, 0, path, access, false);
}

RegistryStatus RegistryKey::open(const RegistryKey& parent, std::string_view path, unsigned access)
{
    if (!parent.mOpen)
        return kRegistryInvalidHandle;
    return openAt(parent.mHive, parent.mPath, parent.mGeneration, path, access, false);
}

RegistryStatus RegistryKey::openAt(RegistryHive hive, std::vector<std::string> path, uint64_t parentGeneration,
                                   std::string_view sub, unsigned access, bool create)
{
    // The parent may be this very handle: its path is already a copy.
    std::string subCopy(sub);
    close();

    std::vector<std::string> names;
    if (!splitPath(subCopy, names) || path.size() + names.size() > static_cast<size_t>(kRegistryMaxDepth))
        return kRegistryInvalidParameter;
    if (access == 0 || (access & ~unsigned(kRegistryAllAccess)) != 0)
        return kRegistryInvalidParameter;

    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (parentGeneration != 0 && parentGeneration != r.generation())
        return kRegistryKeyDeleted;
    if ((create || (access & kRegistryWrite)) && !r.writable(hive))
        return kRegistryAccessDenied;
    Hive& h = r.hive(hive);
    HiveKey* key = walk(h.root, path);
    if (!key)
        return kRegistryKeyDeleted;
    size_t found = 0;
    for (; found < names.size(); ++found) {
        HiveKey* child = findChild(*key, names[found]);
        if (!child)
            break;
        key = child;
        key->used = true;
        path.push_back(fold(names[found]));
    }
    if (found < names.size()) {
        if (!create)
            return kRegistryNotFound;
        // All the missing keys or none. What goes to make room is never on
        // this path, which is marked as used.
        NewKeys added;
        for (size_t i = found; i < names.size(); ++i)
            added.add(*key, names[i]);
        if (!hasRoom(h, added.count, added.bytes)
            && !(h.keepUsedOnly && Registry::dropUnused(h) && hasRoom(h, added.count, added.bytes)))
            return kRegistryQuotaLimit;
        for (size_t i = found; i < names.size(); ++i) {
            path.push_back(fold(names[i]));
            key = addChild(h, *key, std::move(names[i]));
            key->used = true;
            key->fresh = true;
        }
        h.dirty = true;
    }
    mHive = hive;
    mPath = std::move(path);
    mAccess = access;
    mGeneration = r.generation();
    mOpen = true;
    return kRegistryOk;
}

void RegistryKey::close()
{
    if (!mOpen)
        return;
    mOpen = false;
    mPath.clear();
    mAccess = 0;
}

RegistryStatus RegistryKey::queryValue(std::string_view name, RegistryValue& value) const
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryRead, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    auto it = key->values.find(fold(name));
    if (it == key->values.end())
        return kRegistryNotFound;
    it->second.used = true;
    value.type = it->second.type;
    value.data = it->second.data;
    return kRegistryOk;
}

RegistryStatus RegistryKey::setValue(std::string_view name, uint32_t type, const void* data, size_t size)
{
    return putValueOf(name, type, data, size, false);
}

RegistryStatus RegistryKey::setValueUnlessStored(std::string_view name, uint32_t type, const void* data, size_t size)
{
    return putValueOf(name, type, data, size, true);
}

RegistryStatus RegistryKey::putValueOf(std::string_view name, uint32_t type, const void* data, size_t size,
                                       bool unlessStored)
{
    if (size > 0 && !data)
        return kRegistryInvalidParameter;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryWrite, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    HiveValue value;
    value.name = std::string(name);
    value.type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    value.data.assign(bytes, bytes + size);
    value.used = true;
    // Over a value this process holds otherwise, it is a change as any.
    if (unlessStored) {
        const auto held = key->values.find(fold(name));
        value.unlessStored = held == key->values.end() || held->second.unlessStored;
    }
    Hive& h = r.hive(mHive);
    // A refused put leaves the value as it was; the key, marked as used,
    // stays where room is made.
    if (!putValue(h, *key, value) && !(h.keepUsedOnly && Registry::dropUnused(h) && putValue(h, *key, value)))
        return kRegistryQuotaLimit;
    h.dirty = true;
    return kRegistryOk;
}

RegistryStatus RegistryKey::setDword(std::string_view name, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return setValue(name, kRegistryDword, bytes, 4);
}

RegistryStatus RegistryKey::setString(std::string_view name, std::string_view text)
{
    std::string withZero(text);
    withZero.push_back(0);
    return setValue(name, kRegistryString, withZero.data(), withZero.size());
}

RegistryStatus RegistryKey::deleteValue(std::string_view name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryWrite, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    auto it = key->values.find(fold(name));
    if (it == key->values.end())
        return kRegistryNotFound;
    Hive& h = r.hive(mHive);
    eraseValue(h, *key, it);
    h.dirty = true;
    return kRegistryOk;
}

RegistryStatus RegistryKey::enumSubKey(int index, std::string& name) const
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryRead, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    if (index < 0 || static_cast<size_t>(index) >= key->children.size())
        return kRegistryNoMoreItems;
    name = std::next(key->children.begin(), index)->second->name;
    return kRegistryOk;
}

RegistryStatus RegistryKey::deleteSubKey(std::string_view name)
{
    std::vector<std::string> names;
    if (!splitPath(name, names) || names.empty())
        return kRegistryInvalidParameter;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryWrite, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        key = findChild(*key, names[i]);
        if (!key)
            return kRegistryNotFound;
    }
    auto it = key->children.find(fold(names.back()));
    if (it == key->children.end())
        return kRegistryNotFound;
    if (!it->second->children.empty())
        return kRegistryAccessDenied;
    Hive& h = r.hive(mHive);
    eraseLeaf(h, *key, it);
    h.dirty = true;
    return kRegistryOk;
}

RegistryStatus RegistryKey::flush()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!mOpen)
        return kRegistryInvalidHandle;
    if (mGeneration != r.generation())
        return kRegistryKeyDeleted;
    return r.save(mHive);
}

} // namespace platform
