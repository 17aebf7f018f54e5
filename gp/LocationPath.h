#pragma once

#include "gp/String.h"

#include <cstdint>
#include <vector>

struct AkaiLocation;
struct AkaiSampleInfo;
struct AkaiProgramInfo;

// Kinds of path elements. Values are stored in files; never renumber.
enum LocationElementKind : int16_t {
    kElementNone = 0,
    kElementVolumeRoot = 1,
    kElementDirectory = 2,
    kElementParent = 3,
    kElementFile = 4,
    kElementSf2Root = 6,
    kElementMonolithRoot = 7,
    kElementGigaRoot = 8,
    kElementAkaiRoot = 9,
};

// Subkinds of an AKAI device root.
enum AkaiDeviceKind : int16_t {
    kAkaiCdDrive = 1,
    kAkaiScsiDevice = 2,
    kAkaiDiskImage = 3,
};

// What a path locates, decided by its first container or device root.
enum LocationClass {
    kClassEmpty = 0,
    kClassFileSystem = 1,
    kClassSf2 = 2,
    kClassMonolith = 3,
    kClassGiga = 4,
    kClassAkai = 5,
};

// Separator styles of the path texts. Any other value is itself the
// separator character.
//
// On this system native paths are POSIX paths. Style 0 is the native style:
// it renders POSIX text (a volume root is "/", separators are '/', a folder's
// text ends in '/'), and it parses POSIX texts as well as Windows texts from
// older or foreign patches: '\' and '/' both separate, "C:\" or "C:/" is a
// volume root (the upper-cased letter is kept as its name, yet every volume
// root stands for the one root "/"), "\\server\share" starts at the root and
// "..\" is a parent. The price is that a POSIX name holding a backslash is
// split there. Style 2 parses and renders like style 0. Style 1 is the
// classic Mac OS colon form. Windows text itself is rendered by passing '\\'
// as the style.
enum PathStyle : int {
    kStyleNative = 0,
    kStyleColon = 1,
    kStyleSlash = 2,
};

struct LocationPathElement {
    int16_t kind = kElementNone;
    int16_t subkind = 0;      // AkaiDeviceKind for an AKAI device root, else 0
    int32_t index = -1;       // entry index inside a container; -1 none
    String name;              // absent and empty are different values
    String altName;           // partner sample of a stereo pair; absent otherwise

    LocationPathElement() = default;
    LocationPathElement(int16_t elementKind, const String& elementName)
        : kind(elementKind), name(elementName) {}

    void reset();
    // The key by which the AKAI disk interface finds a device: "d" and the
    // upper-cased drive letter, "s" and the SCSI text, or "i" and the image
    // name; null for anything else.
    String deviceKey() const;
    // All five fields equal; names compared byte for byte, or ignoring ASCII
    // case without caseSensitive. An absent name equals only an absent one.
    bool equals(const LocationPathElement& other, bool caseSensitive) const;

    // The element's token of the '@' form (empty for kinds without one);
    // false when a name is longer than kMaxEncodedName or the index of a
    // file element does not fit its five characters.
    bool encodeToken(String& token) const;
    // Fills this element (which the caller has reset) from the token at
    // text[position]; answers the characters consumed, at least 1 while
    // position lies inside the text. Never reads past length.
    int decodeToken(const char* text, int length, int position);
};

// Limits of the '@' form: three digits for a name's length, five characters
// for an index.
constexpr int kMaxEncodedName = 999;
constexpr int kMinEncodedIndex = -9999;
constexpr int kMaxEncodedIndex = 99999;

// The one path type of the system: a plain file or folder, an entry inside a
// SoundFont 2, monolith or GigaStudio container, or an item on an AKAI disk,
// as an ordered list of elements. A file element is normally the last one.
class LocationPath {
public:
    LocationPath() = default;
    LocationPath(const LocationPath&) = default;
    LocationPath(LocationPath&&) noexcept = default;
    LocationPath& operator=(const LocationPath&) = default;
    LocationPath& operator=(LocationPath&&) noexcept = default;
    ~LocationPath() = default;

    // A one-element path: a directory with asDirectory, else a file; empty
    // for an absent or empty name.
    static LocationPath fromName(const String& name, bool asDirectory);

    void assign(const LocationPath& other) { *this = other; }
    void clear() { mElements.clear(); }          // keeps the storage
    void destroyElements();                      // frees the storage too

    // Element access for the builders and the encoded forms.
    int elementCount() const { return static_cast<int>(mElements.size()); }
    bool isEmpty() const { return mElements.empty(); }
    const LocationPathElement& element(int i) const { return mElements[static_cast<size_t>(i)]; }
    LocationPathElement& element(int i) { return mElements[static_cast<size_t>(i)]; }
    void appendElement(const LocationPathElement& e) { mElements.push_back(e); }
    void appendElement(LocationPathElement&& e) { mElements.push_back(std::move(e)); }

    bool isFile() const;
    // Starts with a volume root or an AKAI device root.
    bool isAbsolute() const;
    int locationClass() const;
    // Index of the trailing file element; 0 when the path does not end in one.
    int fileIndex() const;
    // Copy of element i's name; null when i is out of range.
    String elementName(int i) const;
    // Text after the last '.' of the trailing file's name; null when the path
    // does not end in a file or the name has no '.'.
    String extension() const;
    // The first element's name when the path is absolute, else null; with
    // driveC a name longer than one character reads "C".
    String rootName(bool driveC) const;
    // A volume root named by rootName(driveC); empty when that name is empty.
    LocationPath rootPath(bool driveC) const;
    bool equals(const LocationPath& other, bool caseSensitive) const;

    // Appends copies of a relative path's elements; false (nothing changes)
    // when other is absolute or this path ends in a file.
    bool append(const LocationPath& other);
    // A trailing file element becomes a directory: 2; otherwise nothing: 0.
    int fileToDirectory();
    // Removes the last n elements unless the path ends in a file.
    void removeLast(int n);
    LocationPath head(int n) const;
    LocationPath withoutFirst(int n) const;
    // Without a trailing file element.
    LocationPath directory() const;
    // Only the trailing file element; empty when there is none.
    LocationPath fileName() const;
    // The elements up to the container root, the root turned into a file
    // element (an AKAI device root stays); empty for plain locations.
    LocationPath containerPath() const;
    // The elements after the container root; empty for plain locations.
    LocationPath innerPath() const;

    // Resolves parent elements against the element before them. A parent
    // right after a root is dropped; leading parents of a relative path and
    // parents after parents stay.
    void normalize();
    // Rewrites an absolute path relative to an absolute base folder; the
    // path stays as it is when that cannot be done.
    void makeRelativeTo(LocationPath base);

    void sanitizeNames(bool alsoDots);
    bool shortenNames(int maxLength);
    LocationPath withoutExtension() const;
    bool appendExtension(const char* extension, int maxLength);
    bool replaceExtension(const char* extension, int maxLength);
    void clearAltNames();

    // Replaces the path by the one a native text describes; never fails.
    void parseNative(const char* text, int style);
    // The general entry for location text: the ":::" form of container
    // entries and AKAI items, or a native text for parseNative. An absent or
    // empty text, and a ":::" text that names nothing the builders accept,
    // change nothing.
    void setFromText(const char* text, int style);
    String toText(int style) const;
    // The text the operating system opens.
    String toNativeText() const { return toText(kStyleNative); }

    // The '@' form: "@" and one token per element. The file token follows
    // saveFormatLevel. A null String when the path cannot be written in this
    // form (a name longer than kMaxEncodedName, an index out of range).
    String encode() const;
    // Replaces the path by the one an '@' text describes; a text that does
    // not begin with "@" gives an empty path.
    void decode(const char* text);

    // Builders of container and AKAI locations. Each replaces the receiver
    // and answers true on success. A null name counts as not given.
    bool makeSf2Location(const LocationPath& container, const String& sample, const String& partner,
                         const String& preset);
    bool makeGigaLocation(const LocationPath& container, const String& sample, const String& program,
                          int32_t sampleNumber, int32_t programNumber);
    bool makeMonolithLocation(const LocationPath& container, const LocationPath& inner);
    // For the classes kClassSf2, kClassMonolith and kClassGiga; any other
    // class answers false and leaves the receiver as it was.
    bool makeContainerLocation(const LocationPath& container, const LocationPath& inner, int locationClass);
    // Partition or volume -1 ends the location before that level. A failure
    // after the device root leaves what was built so far.
    bool makeAkaiLocation(int deviceIndex, int partition, int volume, const String& sample, const String& partner,
                          const String& program);

    // Splitters. The outputs are cleared first; the entry letter is 's'
    // (sample), 'p' (preset or program) or 0 (the container or volume alone).
    bool splitMonolithLocation(LocationPath& container, LocationPath& inner) const;
    bool splitSf2Location(LocationPath& container, char& entry, String& sample, String& partner,
                          String& preset) const;
    bool splitGigaLocation(LocationPath& container, char& entry, String& sample, String& program,
                           int32_t& sampleNumber, int32_t& programNumber) const;
    // Finds the AKAI device and fills the volume's record, the entry letter
    // and the names of the records given (each may be null); with read it
    // also looks every level up on the disk and fails when a lookup fails.
    bool resolveAkai(int& deviceIndex, AkaiLocation& location, char& entry, AkaiSampleInfo* sample,
                     AkaiSampleInfo* partner, AkaiProgramInfo* program, bool read) const;

private:
    std::vector<LocationPathElement> mElements;
};

// A singly linked chain of owned paths.
struct LocationPathListNode {
    LocationPath* path = nullptr;
    LocationPathListNode* next = nullptr;

    LocationPathListNode() = default;
    explicit LocationPathListNode(LocationPath* owned) : path(owned) {}
    // Deletes the path and the rest of the chain (iteratively, so long chains
    // cannot exhaust the stack).
    ~LocationPathListNode();
    LocationPathListNode(const LocationPathListNode&) = delete;
    LocationPathListNode& operator=(const LocationPathListNode&) = delete;
};

class LocationPathList {
public:
    LocationPathList() = default;
    ~LocationPathList() { clear(); }
    LocationPathList(const LocationPathList&) = delete;
    LocationPathList& operator=(const LocationPathList&) = delete;

    // Takes ownership of path and appends it at the end.
    void append(LocationPath* path);
    int count() const;
    LocationPathListNode* first() const { return mFirst; }
    void clear();

private:
    LocationPathListNode* mFirst = nullptr;
    LocationPathListNode* mLast = nullptr;
};
