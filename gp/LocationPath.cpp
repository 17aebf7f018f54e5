/*
 * Represents a location as a list of typed elements: roots, directories, parent steps and a file,
 * where the location may go on inside a container. Text is split into elements by parseNative()
 * and joined again by toText(); the operations between them work on elements and do not touch the
 * disk. Many methods depend on position: only the first element can make a path absolute, and only
 * the last is looked at to see whether it names a file. A container root in the middle splits the
 * list into an outer and an inner path. The linked list at the end owns the paths it is given.
 */
#include "gp/LocationPath.h"

#include "gp/CLocale.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A null name equals only another null name, not an empty one. Without caseSensitive the names are
// compared character by character through lowerAscii().
bool namesEqual(const String& a, const String& b, bool caseSensitive)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    if (caseSensitive)
        return std::strcmp(a.text, b.text) == 0;
    const char* p = a.text;
    const char* q = b.text;
    for (; *p && *q; ++p, ++q) {
        if (lowerAscii(*p) != lowerAscii(*q))
            return false;
    }
    // The loop stops at the end of the shorter name, so both must have ended: "ab" and "abc"
    // differ here.
    return *p == 0 && *q == 0;
}

// The range need not be terminated, so it goes through a std::string that supplies the final zero.
String fromRange(const char* begin, size_t length)
{
    return String(std::string(begin, length).c_str());
}

// The name cut at its last '.', the '.' removed; unchanged without a '.'.
String cutAtLastDot(const String& name)
{
    // The search runs before the null test, so c_str() has to give readable text for a null name
    // as well.
    const char* dot = std::strrchr(name.c_str(), '.');
    if (name.isNull() || !dot)
        return name;
    // The offset is measured from name.text, which must be the same buffer that c_str() gave.
    // "a.b.wav" has its last dot at 3 and becomes "a.b".
    return name.left(static_cast<int>(dot - name.text));
}

// First keep characters of name followed by "~".
String shortenedWithTilde(const String& name, int keep)
{
    String result = name.left(keep < 0 ? 0 : keep);
    result.appendText("~");
    return result;
}

LocationPathElement makeElement(int16_t kind, const String& name = String())
{
    LocationPathElement e;
    e.kind = kind;
    e.name = name;
    return e;
}

bool isWindowsOrPosixSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

void LocationPathElement::reset()
{
    kind = kElementNone;
    subkind = 0;
    index = -1;
    name = String();
    altName = String();
}

// Builds a text from a type letter and the name: a CD drive named "e:" gives "dE", as only the
// first character is used, in upper case. SCSI devices and disk images keep the whole name after
// "s" or "i". Other elements and subkinds give an empty key.
String LocationPathElement::deviceKey() const
{
    if (kind != kElementAkaiRoot)
        return String();
    switch (subkind) {
    case kAkaiCdDrive: {
        String key("d");
        if (!name.isEmpty()) {
            const char letter[2] = {upperAscii(name.text[0]), 0};
            key.appendText(letter);
        }
        return key;
    }
    case kAkaiScsiDevice: return String::concat(String("s"), name);
    case kAkaiDiskImage: return String::concat(String("i"), name);
    default: return String();
    }
}

// All five fields count, so two elements with the same name but a different index or altName are
// not equal.
bool LocationPathElement::equals(const LocationPathElement& other, bool caseSensitive) const
{
    return kind == other.kind && subkind == other.subkind && index == other.index
        && namesEqual(name, other.name, caseSensitive) && namesEqual(altName, other.altName, caseSensitive);
}

// The name is stored as it is and not split at separators; an empty one gives an empty path.
LocationPath LocationPath::fromName(const String& name, bool asDirectory)
{
    LocationPath path;
    if (!name.isEmpty())
        path.mElements.push_back(makeElement(asDirectory ? kElementDirectory : kElementFile, name));
    return path;
}

void LocationPath::destroyElements()
{
    // Swapping with an empty vector also releases the storage, which clear() would keep.
    std::vector<LocationPathElement>().swap(mElements);
}

bool LocationPath::isFile() const
{
    return !mElements.empty() && mElements.back().kind == kElementFile;
}

bool LocationPath::isAbsolute() const
{
    return !mElements.empty()
        && (mElements.front().kind == kElementVolumeRoot || mElements.front().kind == kElementAkaiRoot);
}

// The first element whose kind is kElementSf2Root or above decides; the elements before it only
// lead there. containerRootIndex() uses the same rule, so the two must change together.
int LocationPath::locationClass() const
{
    if (mElements.empty())
        return kClassEmpty;
    for (const LocationPathElement& e : mElements) {
        if (e.kind < kElementSf2Root)
            continue;
        switch (e.kind) {
        case kElementSf2Root: return kClassSf2;
        case kElementMonolithRoot: return kClassMonolith;
        case kElementGigaRoot: return kClassGiga;
        case kElementAkaiRoot: return kClassAkai;
        default: return kClassFileSystem;
        }
    }
    return kClassFileSystem;
}

int LocationPath::fileIndex() const
{
    return isFile() ? mElements.back().index : 0;
}

String LocationPath::elementName(int i) const
{
    if (i < 0 || i >= elementCount())
        return String();
    return mElements[static_cast<size_t>(i)].name;
}

String LocationPath::extension() const
{
    if (!isFile())
        return String();
    // Only the last element is searched, so a dot in a directory name does not count. "a.tar.gz"
    // gives "gz", and "name." gives an empty text.
    const String& name = mElements.back().name;
    const char* dot = std::strrchr(name.c_str(), '.');
    if (name.isNull() || !dot)
        return String();
    return String(dot + 1);
}

// With driveC a name longer than one character, such as a volume label, is replaced by "C"; a
// single letter or an empty name is returned as it is.
String LocationPath::rootName(bool driveC) const
{
    if (!isAbsolute())
        return String();
    const String& name = mElements.front().name;
    if (driveC && name.length() > 1)
        return String("C");
    return name;
}

LocationPath LocationPath::rootPath(bool driveC) const
{
    LocationPath path;
    const String name = rootName(driveC);
    // A root without a name, as parseNative() makes for "/a", gives an empty path here.
    if (!name.isEmpty())
        path.mElements.push_back(makeElement(kElementVolumeRoot, name));
    return path;
}

bool LocationPath::equals(const LocationPath& other, bool caseSensitive) const
{
    if (mElements.size() != other.mElements.size())
        return false;
    // Last element first: locations in one folder or container differ there.
    for (size_t i = mElements.size(); i-- > 0;) {
        if (!mElements[i].equals(other.mElements[i], caseSensitive))
            return false;
    }
    return true;
}

bool LocationPath::append(const LocationPath& other)
{
    // An absolute path cannot follow anything, and nothing can follow a file. Appending to an
    // empty path is allowed.
    if (other.isAbsolute() || isFile())
        return false;
    if (&other == this) {
        // Inserting a vector's own range into itself is not allowed, as growing it would
        // invalidate the source iterators; hence the copy.
        const std::vector<LocationPathElement> copy = other.mElements;
        mElements.insert(mElements.end(), copy.begin(), copy.end());
    } else {
        mElements.insert(mElements.end(), other.mElements.begin(), other.mElements.end());
    }
    return true;
}

// Changes only the kind of the last element, so the file's name and other fields stay. Gives 0
// when there was no file to convert.
int LocationPath::fileToDirectory()
{
    if (!isFile())
        return 0;
    mElements.back().kind = kElementDirectory;
    return 2;
}

// A path that ends in a file is left alone; directory() gives the part before the file. Asking for
// more elements than there are empties the path.
void LocationPath::removeLast(int n)
{
    if (isFile() || n <= 0)
        return;
    const int count = elementCount();
    mElements.resize(static_cast<size_t>(n >= count ? 0 : count - n));
}

// A count of zero or less gives an empty path, one beyond the end the whole path.
LocationPath LocationPath::head(int n) const
{
    LocationPath path;
    if (n > 0) {
        const size_t take = std::min(static_cast<size_t>(n), mElements.size());
        path.mElements.assign(mElements.begin(), mElements.begin() + static_cast<ptrdiff_t>(take));
    }
    return path;
}

// The counterpart of head(): zero or less gives the whole path, a count at or beyond the end an
// empty one.
LocationPath LocationPath::withoutFirst(int n) const
{
    LocationPath path;
    if (n < elementCount()) {
        const size_t skip = n > 0 ? static_cast<size_t>(n) : 0;
        path.mElements.assign(mElements.begin() + static_cast<ptrdiff_t>(skip), mElements.end());
    }
    return path;
}

LocationPath LocationPath::directory() const
{
    if (!isFile())
        return *this;
    return head(elementCount() - 1);
}

LocationPath LocationPath::fileName() const
{
    LocationPath path;
    if (isFile())
        path.mElements.push_back(mElements.back());
    return path;
}

namespace {

// Position of the element that decides the class; -1 for plain locations.
int containerRootIndex(const std::vector<LocationPathElement>& elements)
{
    for (size_t i = 0; i < elements.size(); ++i) {
        const int16_t kind = elements[i].kind;
        if (kind >= kElementSf2Root)
            return kind <= kElementAkaiRoot ? static_cast<int>(i) : -1;
    }
    return -1;
}

} // namespace

// The outer part, up to and including the container root. With a volume root, directory "banks",
// SF2 root "x.sf2" and file "p", the result ends in "x.sf2" and innerPath() holds only "p".
LocationPath LocationPath::containerPath() const
{
    const int root = containerRootIndex(mElements);
    if (root < 0)
        return LocationPath();
    LocationPath path = head(root + 1);
    LocationPathElement& last = path.mElements.back();
    // Seen from outside the container is an ordinary file, so isFile() and extension() work on the
    // result. An Akai root keeps its kind, which isAbsolute() and deviceKey() depend on.
    if (last.kind != kElementAkaiRoot)
        last.kind = kElementFile;
    return path;
}

LocationPath LocationPath::innerPath() const
{
    const int root = containerRootIndex(mElements);
    if (root < 0)
        return LocationPath();
    return withoutFirst(root + 1);
}

// Removes each parent step together with the element before it. For a, b, .., .., c the first step
// removes b and the second a, which leaves c. Parent steps at the front of a relative path stay,
// as nothing before them can be cancelled.
void LocationPath::normalize()
{
    size_t i = 0;
    while (i < mElements.size()) {
        if (mElements[i].kind != kElementParent || i == 0) {
            ++i;
            continue;
        }
        const int16_t before = mElements[i - 1].kind;
        if (before == kElementVolumeRoot || before == kElementAkaiRoot) {
            // Nothing lies above a root.
            mElements.erase(mElements.begin() + static_cast<ptrdiff_t>(i));
        } else if (before == kElementParent) {
            // The step before could not be cancelled either, so this one has to stay as well.
            ++i;
        } else {
            mElements.erase(mElements.begin() + static_cast<ptrdiff_t>(i - 1),
                            mElements.begin() + static_cast<ptrdiff_t>(i + 1));
            // The elements moved down by two, so i - 1 is the next one to look at. It cannot go
            // below zero because i was at least 1.
            --i;
        }
    }
}

// Rewrites the path as steps from base, which is counted as a directory whatever its last element
// is. Unless both are absolute and have the same root name, nothing changes.
void LocationPath::makeRelativeTo(LocationPath base)
{
    if (!isAbsolute() || !base.isAbsolute())
        return;
    if (!(rootName(false) == base.rootName(false)))
        return;
    // Whole elements are compared with case, so "Samples" and "samples" end the shared part.
    size_t common = 0;
    while (common < mElements.size() && common < base.mElements.size()
           && base.mElements[common].equals(mElements[common], true))
        ++common;

    // Base lies above this path or is equal to it, so cutting off the shared part is enough. A
    // path equal to base becomes empty.
    if (common == base.mElements.size()) {
        mElements.erase(mElements.begin(), mElements.begin() + static_cast<ptrdiff_t>(common));
        return;
    }
    // A path that does not even share the root cannot be expressed from the
    // base; it stays absolute.
    if (common == 0)
        return;
    // One parent step for each element of base past the shared part. From C, a, c to C, a, b,
    // x.wav two elements are shared, so the result is .., b, x.wav.
    std::vector<LocationPathElement> result(base.mElements.size() - common, makeElement(kElementParent));
    result.insert(result.end(), mElements.begin() + static_cast<ptrdiff_t>(common), mElements.end());
    mElements.swap(result);
}

void LocationPath::sanitizeNames(bool alsoDots)
{
    for (LocationPathElement& e : mElements) {
        // Parent steps and container roots are left out, as their names are not those of a plain
        // volume, directory or file.
        if (e.kind == kElementVolumeRoot || e.kind == kElementDirectory || e.kind == kElementFile)
            e.name.makeFileNameSafe(alsoDots);
    }
}

// Cuts names of volumes, directories and files that are longer than maxLength and marks the cut
// with "~". Gives true when at least one name was cut; a limit below 1 changes nothing.
bool LocationPath::shortenNames(int maxLength)
{
    if (maxLength < 1)
        return false;
    bool changed = false;
    for (LocationPathElement& e : mElements) {
        if (e.name.length() <= maxLength)
            continue;
        if (e.kind == kElementVolumeRoot || e.kind == kElementDirectory) {
            e.name = shortenedWithTilde(e.name, maxLength - 1);
            changed = true;
        } else if (e.kind == kElementFile) {
            const char* dot = std::strrchr(e.name.c_str(), '.');
            const String ext(dot ? dot + 1 : "");
            if (ext.isEmpty()) {
                e.name = shortenedWithTilde(e.name, maxLength - 1);
            } else {
                String stem = cutAtLastDot(e.name);
                if (!e.altName.isEmpty())
                    e.altName = cutAtLastDot(e.altName);
                // The 2 stands for "~" and the dot. With a limit of 12, "longfilename.wav" keeps
                // 12 - 3 - 2 = 7 characters and becomes "longfil~.wav", which is exactly 12 long.
                const int keep = maxLength - ext.length() - 2;
                stem = stem.left(keep < 0 ? 0 : keep);
                stem.appendText("~.");
                stem.append(ext);
                e.name = stem;
            }
            changed = true;
        }
    }
    return changed;
}

// Works on a copy and cuts both names at their last dot. A path that does not end in a file gives
// an empty path, not a copy of itself.
LocationPath LocationPath::withoutExtension() const
{
    if (!isFile())
        return LocationPath();
    LocationPath path(*this);
    LocationPathElement& last = path.mElements.back();
    last.name = cutAtLastDot(last.name);
    if (!last.altName.isEmpty())
        last.altName = cutAtLastDot(last.altName);
    return path;
}

bool LocationPath::appendExtension(const char* extension, int maxLength)
{
    if (!isFile() || !extension)
        return false;
    LocationPathElement& last = mElements.back();
    if (maxLength > 0) {
        // What is left for the name and the dot. With a limit of 12 and "wav" this is 9, so the
        // name may have 8 characters; a longer one keeps 7 and gets "~", and 8 + 1 + 3 makes 12. A
        // leading dot in extension is counted too, which leaves one character less.
        const int room = maxLength - static_cast<int>(std::strlen(extension));
        if (room - 1 <= 0)
            return false;
        if (last.name.length() > room - 1)
            last.name = shortenedWithTilde(last.name, room - 2);
        if (last.altName.length() > room - 1)
            last.altName = shortenedWithTilde(last.altName, room - 2);
    }
    last.name.appendText(".");
    // The dot has already been added, so both "wav" and ".wav" are accepted.
    last.name.appendText(extension[0] == '.' ? extension + 1 : extension);
    return true;
}

bool LocationPath::replaceExtension(const char* extension, int maxLength)
{
    *this = withoutExtension();
    return appendExtension(extension, maxLength);
}

void LocationPath::clearAltNames()
{
    for (LocationPathElement& e : mElements)
        e.altName = String();
}

// Replaces the path with the elements read from text. The start of the text decides about a root;
// after that, a piece followed by a separator is a directory and the last piece is a file.
// "C:\a\..\b.wav" in native style gives volume C, directory a, a parent step and file b.wav;
// collapsing the step is left to normalize().
void LocationPath::parseNative(const char* text, int style)
{
    mElements.clear();
    if (!text || !text[0])
        return;
    const size_t length = std::strlen(text);
    size_t pos = 0;

    const bool slashy = style == kStyleNative || style == kStyleSlash;
    // Styles other than the named ones are separator characters themselves: the style value is the
    // character.
    const char otherSeparator = static_cast<char>(style);
    auto isSeparator = [&](char c) {
        if (slashy)
            return isWindowsOrPosixSeparator(c);
        if (style == kStyleColon)
            return c == ':';
        return c == otherSeparator;
    };

    if (slashy) {
        if (isSeparator(text[0])) {
            mElements.push_back(makeElement(kElementVolumeRoot));
            pos = 1;
        } else if (text[0] == '.' && isSeparator(text[1])) {
            // A leading "./" names the current folder and adds no element.
            pos = 2;
        } else if (length >= 3 && text[1] == ':' && isSeparator(text[2])) {
            // The drive letter is stored in upper case, so "c:\" and "C:\" give equal roots even
            // when case counts.
            const char letter[2] = {upperAscii(text[0]), 0};
            mElements.push_back(makeElement(kElementVolumeRoot, String(letter)));
            pos = 3;
        }
    } else if (style == kStyleColon) {
        // In colon style a leading colon marks a relative path. Without it the first piece is the
        // volume, and a text with no colon at all is only a volume name.
        if (text[0] == ':') {
            pos = 1;
        } else {
            const char* colon = std::strchr(text, ':');
            const size_t end = colon ? static_cast<size_t>(colon - text) : length;
            mElements.push_back(makeElement(kElementVolumeRoot, fromRange(text, end)));
            pos = colon ? end + 1 : length;
        }
    }

    while (pos < length) {
        // The separator after the previous piece has already been consumed, so a colon found here
        // is a second one in a row and means one folder up.
        if (style == kStyleColon && text[pos] == ':') {
            mElements.push_back(makeElement(kElementParent));
            ++pos;
            continue;
        }
        // The tests run from left to right and stop at the final zero, so looking ahead does not
        // read past the text. A ".." at the very end has no separator after it and is read as a
        // file name.
        if (slashy && text[pos] == '.' && text[pos + 1] == '.' && isSeparator(text[pos + 2])) {
            mElements.push_back(makeElement(kElementParent));
            pos += 3;
            continue;
        }
        size_t end = pos;
        while (end < length && !isSeparator(text[end]))
            ++end;
        if (end < length) {
            // Two separators in a row in slash style give a directory with an empty range as its
            // name; they are not merged.
            mElements.push_back(makeElement(kElementDirectory, fromRange(text + pos, end - pos)));
            pos = end + 1;
        } else {
            // Only text without a separator after it gets here, so "a/b/" ends in a directory and
            // "a/b" in a file.
            mElements.push_back(makeElement(kElementFile, fromRange(text + pos, end - pos)));
            pos = length;
        }
    }
}

String LocationPath::toText(int style) const
{
    const bool slashy = style == kStyleNative || style == kStyleSlash;
    // Native and slash style are both written with '/', although parseNative() accepts '\' as well
    // for them. The volume name is therefore lost: C, a, x.wav gives "/a/x.wav".
    const char separator = slashy ? '/' : style == kStyleColon ? ':' : static_cast<char>(style);
    const char sep[2] = {separator, 0};

    std::string out;
    for (const LocationPathElement& e : mElements) {
        switch (e.kind) {
        case kElementVolumeRoot:
            if (slashy) {
                // Every volume stands for the one root of the file system.
                out += '/';
            } else if (style == kStyleColon) {
                out += e.name.isEmpty() ? "C" : e.name.c_str();
                out += ':';
            } else {
                // This form has room for one drive letter, so an empty or longer volume name is
                // written as "C".
                out += e.name.length() == 1 ? e.name.c_str() : "C";
                out += ':';
                out += separator;
            }
            break;
        case kElementDirectory:
            out += e.name.c_str();
            out += sep;
            break;
        case kElementParent:
            if (style != kStyleColon)
                out += "..";
            out += sep;
            break;
        case kElementFile:
            // No separator follows a file, which is how parseNative() tells it from a directory.
            out += e.name.c_str();
            break;
        case kElementSf2Root:
        case kElementMonolithRoot:
        case kElementGigaRoot:
        case kElementAkaiRoot:
            // The angle brackets set a container root apart from a directory in the text.
            // parseNative() does not interpret them and would read such a piece as a directory.
            out += '<';
            out += e.name.c_str();
            out += '>';
            out += sep;
            break;
        default:
            break;
        }
    }
    return String(out.c_str());
}

// Deletes the node's path and the whole chain behind it. Each following node is detached before it
// is deleted, so its own destructor finds no next and a long list does not recurse node by node.
LocationPathListNode::~LocationPathListNode()
{
    delete path;
    LocationPathListNode* node = next;
    next = nullptr;
    while (node) {
        LocationPathListNode* after = node->next;
        node->next = nullptr;
        delete node;
        node = after;
    }
}

// The list takes ownership of path, so it must come from new and must not be deleted by the
// caller. mLast makes adding at the end independent of the length.
void LocationPathList::append(LocationPath* path)
{
    auto* node = new LocationPathListNode(path);
    if (mLast)
        mLast->next = node;
    else
        mFirst = node;
    mLast = node;
}

int LocationPathList::count() const
{
    int n = 0;
    for (const LocationPathListNode* node = mFirst; node; node = node->next)
        ++n;
    return n;
}

void LocationPathList::clear()
{
    // Deleting the first node destroys all of them. Both pointers must then be reset, or the next
    // append() would write into a deleted node.
    delete mFirst;
    mFirst = nullptr;
    mLast = nullptr;
}
