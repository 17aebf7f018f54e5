// The stored text forms of a location ('@' tokens and the ":::" form) and the
// builders and splitters of container and AKAI locations.

#include "gp/AkaiAccess.h"
#include "gp/CLocale.h"
#include "gp/LocationPath.h"
#include "gp/SaveFormatLevel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A decimal number in at most width characters from text[position]: an
// optional sign and digits, stopping at the first other character or at the
// end of the text. Too many digits to matter saturate.
int readNumber(const char* text, int length, int position, int width)
{
    // Callers add field widths to position without checking them, so it may lie past the end; end
    // is then length, the loop never runs and the answer is 0.
    const int end = position + width < length ? position + width : length;
    int i = position;
    bool negative = false;
    // The sign takes one of the width characters, so a five-character field reaches down to -9999
    // but up to 99999, which is where the encoded index limits come from.
    if (i < end && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once nine significant digits are in, further digits are consumed but ignored:
        // "123456789012" gives 123456789. The largest result is 999999999, so the cast to int
        // cannot overflow.
        if (value < 100000000)
            value = value * 10 + (text[i] - '0');
    }
    return static_cast<int>(negative ? -value : value);
}

// A length field of the '@' form; a negative length reads as none.
int readLength(const char* text, int length, int position)
{
    const int n = readNumber(text, length, position, 3);
    // Clamping to zero keeps the position arithmetic of the callers moving forward: a field such
    // as "-12" cannot pull the next position back.
    return n > 0 ? n : 0;
}

// Up to n characters from text[position], fewer when the text ends first.
String takeText(const char* text, int length, int position, int n)
{
    // A field cut off by the end of the text yields an empty name here rather than an absent one.
    if (position >= length)
        return String("");
    const int available = length - position;
    return String(std::string(text + position, static_cast<size_t>(n < available ? n : available)).c_str());
}

// The number in a name (decimal digits after an optional sign; 0 when there
// are none).
int numberIn(const String& name)
{
    // The whole name is the field, so leading zeros do no harm: "012" gives 12, and a name that
    // starts with a letter gives 0.
    return name.isNull() ? 0 : readNumber(name.text, name.length(), 0, name.length());
}

// Writes the name behind its three-digit length, so "Drums" becomes "005Drums". The length is what
// lets a name hold any letter or separator without escaping. A name that is too long fails before
// anything is added to out.
bool appendName(std::string& out, const String& name)
{
    const int n = name.length();
    if (n > kMaxEncodedName)
        return false;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", n);
    out += digits;
    out += name.c_str();
    return true;
}

LocationPathElement namedElement(int16_t kind, const String& name)
{
    LocationPathElement e;
    e.kind = kind;
    e.name = name;
    return e;
}

// The AKAI device root for an identification text: its first letter gives
// the subkind, the rest the name. False for a text without a known letter.
bool akaiRootFromId(const String& id, LocationPathElement& root)
{
    // The root is touched only after the letter has been recognised, so a false answer leaves the
    // caller's element as it was. An id of just the letter gives an empty name.
    if (id.isEmpty())
        return false;
    int16_t subkind = 0;
    switch (id.text[0]) {
    case 'd': subkind = kAkaiCdDrive; break;
    case 's': subkind = kAkaiScsiDevice; break;
    case 'i': subkind = kAkaiDiskImage; break;
    default: return false;
    }
    root.reset();
    root.kind = kElementAkaiRoot;
    root.subkind = subkind;
    root.name = String(id.text + 1);
    return true;
}

// Fills a fixed name field of an AKAI record. The buffer is zeroed first and at most room - 1
// bytes are copied, so the text is terminated; names longer than kAkaiNameLength are cut without
// notice. The room must be at least 1, or room - 1 wraps around.
void copyAkaiName(char* out, size_t room, const String& name)
{
    std::memset(out, 0, room);
    const size_t n = std::min<size_t>({static_cast<size_t>(name.length()), static_cast<size_t>(kAkaiNameLength), room - 1});
    std::memcpy(out, name.c_str(), n);
}

} // namespace

// ---------------------------------------------------------------------------
// The '@' form

bool LocationPathElement::encodeToken(String& token) const
{
    // The token is built locally and handed over only at the end, so a false answer leaves the
    // caller's String unchanged.
    std::string out;
    switch (kind) {
    case kElementVolumeRoot:
        out = "v";
        if (!appendName(out, name))
            return false;
        break;
    case kElementDirectory:
        out = "d";
        if (!appendName(out, name))
            return false;
        break;
    // A parent is the bare letter; a name it might carry is not written.
    case kElementParent:
        out = "b";
        break;
    case kElementFile: {
        if (name.length() > kMaxEncodedName || altName.length() > kMaxEncodedName)
            return false;
        char head[32];
        // The newer token stores the entry index, the older one drops it. For "Kick" with index 12
        // and no partner they read "F00012004000Kick" and "f004000Kick". The index range matters
        // only for the newer one, because a sixth character would shift both length fields; -1 is
        // written as "-0001" and fits.
        if (saveFormatLevel.load() >= kSaveFormatLevel) {
            if (index < kMinEncodedIndex || index > kMaxEncodedIndex)
                return false;
            std::snprintf(head, sizeof head, "F%05d%03d%03d", static_cast<int>(index), name.length(), altName.length());
        } else {
            std::snprintf(head, sizeof head, "f%03d%03d", name.length(), altName.length());
        }
        out = head;
        out += name.c_str();
        out += altName.c_str();
        break;
    }
    case kElementSf2Root:
    case kElementMonolithRoot:
    case kElementGigaRoot:
        out.assign(1, kind == kElementSf2Root ? 's' : kind == kElementMonolithRoot ? 'm' : 'g');
        if (!appendName(out, name))
            return false;
        break;
    case kElementAkaiRoot:
        out = "a";
        // A subkind outside the three known ones is written as 'X', which decodeToken turns back
        // into subkind 0.
        out += subkind == kAkaiCdDrive ? 'd' : subkind == kAkaiScsiDevice ? 's' : subkind == kAkaiDiskImage ? 'i' : 'X';
        if (!appendName(out, name))
            return false;
        break;
    // Any other kind succeeds with an empty token, so such an element is missing from the encoded
    // text and does not come back on decoding.
    default:
        break;
    }
    token = String(out.c_str());
    return true;
}

int LocationPathElement::decodeToken(const char* text, int length, int position)
{
    int consumed = 0;
    // Index prefixes belong to the token that follows them.
    while (position + consumed < length && text[position + consumed] == 'x') {
        // The prefix is 'x' and five characters. With several prefixes the last one counts, and a
        // following 'F' token overwrites the value with its own index.
        index = readNumber(text, length, position + consumed + 1, 5);
        consumed += 6;
    }
    const int at = position + consumed;
    // The text ended inside or right after a prefix. The kind stays unset, and the answer is cut
    // to what is left so that the caller's position does not pass the end.
    if (at >= length)
        return consumed > length - position ? length - position : consumed;

    // An unknown letter consumes this one character and leaves the kind unset, so decoding goes on
    // with the character after it.
    int used = 1;
    switch (text[at]) {
    case 'v': {
        const int n = readLength(text, length, at + 1);
        kind = kElementVolumeRoot;
        // A zero length leaves a volume root's name absent, whereas the other named kinds below
        // get an empty name. LocationPathElement::equals treats the two as different.
        if (n > 0)
            name = takeText(text, length, at + 4, n);
        used = n + 4;
        break;
    }
    case 'd':
    case 's':
    case 'm':
    case 'g': {
        const int n = readLength(text, length, at + 1);
        kind = text[at] == 'd' ? kElementDirectory
             : text[at] == 's' ? kElementSf2Root
             : text[at] == 'm' ? kElementMonolithRoot
                               : kElementGigaRoot;
        name = takeText(text, length, at + 4, n);
        // One letter and three length digits precede the name, hence the 4; the AKAI root has a
        // second letter for its subkind and uses 5.
        used = n + 4;
        break;
    }
    case 'b':
        kind = kElementParent;
        break;
    case 'a': {
        const char letter = at + 1 < length ? text[at + 1] : 0;
        subkind = letter == 'd' ? kAkaiCdDrive : letter == 's' ? kAkaiScsiDevice : letter == 'i' ? kAkaiDiskImage : 0;
        const int n = readLength(text, length, at + 2);
        kind = kElementAkaiRoot;
        name = takeText(text, length, at + 5, n);
        used = n + 5;
        break;
    }
    case 'f':
    case 'F': {
        int p = at + 1;
        // The letter alone decides whether an index field follows. The current save level plays no
        // part, so both generations of file tokens can be read at any time.
        if (text[at] == 'F') {
            index = readNumber(text, length, p, 5);
            p += 5;
        }
        // Both lengths stand before both names. In "F00012004000Kick" at position 0 the index ends
        // at 6, a is 4 and b is 0, the names start at p = 12, and used becomes 12 + 4 + 0 = 16.
        const int a = readLength(text, length, p);
        const int b = readLength(text, length, p + 3);
        p += 6;
        kind = kElementFile;
        name = takeText(text, length, p, a);
        // Without a partner length altName stays absent, which marks a sample that is not part of
        // a stereo pair.
        if (b > 0 && p + a < length)
            altName = takeText(text, length, p + a, b);
        used = p - at + a + b;
        break;
    }
    default:
        break;
    }
    consumed += used;
    // The lengths come from the text and may promise more than it holds; a name of 999 in a short
    // text just moves to the end.
    return consumed > length - position ? length - position : consumed;
}

String LocationPath::encode() const
{
    // Tokens need no separator since each one tells its own length. A folder "Snd" and a file
    // "Kick" without an index give "@d003SndF-0001004000Kick" at the newer save level.
    std::string out = "@";
    for (const LocationPathElement& e : mElements) {
        String token;
        // One element that cannot be written voids the whole text, so a caller never stores a
        // shortened path. An empty path is different: it gives "@".
        if (!e.encodeToken(token))
            return String();
        out += token.c_str();
    }
    return String(out.c_str());
}

void LocationPath::decode(const char* text)
{
    // The old elements go before the text is checked, so a null or foreign text also ends in an
    // empty path.
    mElements.clear();
    if (!text || text[0] != '@')
        return;
    const int length = static_cast<int>(std::strlen(text));
    int position = 1;
    while (position < length) {
        // A new element for each token, because decodeToken sets only the fields its token
        // mentions and relies on the defaults for the rest.
        LocationPathElement e;
        const int used = e.decodeToken(text, length, position);
        mElements.push_back(std::move(e));
        // At least one character is passed each round, which guarantees that the loop ends on any
        // input.
        position += used > 0 ? used : 1;
    }
}

// ---------------------------------------------------------------------------
// The ":::" form

namespace {

// The inner part of a ":::" text: a native text whose leading root, when it
// has one, only marks where the inner path starts.
LocationPath innerFromText(const std::string& text, int style)
{
    // With this, "/s/Kick" and "s/Kick" give the same two elements, so the text after a container
    // may start with a separator.
    LocationPath inner;
    inner.parseNative(text.c_str(), style);
    if (inner.isAbsolute())
        inner = inner.withoutFirst(1);
    return inner;
}

} // namespace

void LocationPath::setFromText(const char* text, int style)
{
    if (!text || !text[0])
        return;
    if (std::strncmp(text, ":::", 3) != 0) {
        parseNative(text, style);
        return;
    }
    const int length = static_cast<int>(std::strlen(text));
    const char form = length > 3 ? text[3] : 0;

    if (form == 'e' || form == 'g' || form == 'm') {
        // The layout is the form letter, three digits for the length of the container's text, that
        // text, then the inner path. ":::e008/a/b.sf2/s/Kick" has its container at 7 to 15,
        // "/a/b.sf2", and the inner text "/s/Kick". Both bounds are clamped, so a short text gives
        // a shorter container.
        const int n = readLength(text, length, 4);
        const int containerStart = 7 < length ? 7 : length;
        const int containerEnd = containerStart + n < length ? containerStart + n : length;
        LocationPath container;
        container.parseNative(std::string(text + containerStart, text + containerEnd).c_str(), style);
        // The last element is about to become the container root, so parents are resolved first.
        container.normalize();
        const LocationPath inner = innerFromText(std::string(text + containerEnd), style);

        LocationPath result;
        if (form == 'm') {
            result.makeMonolithLocation(container, inner);
        } else if (inner.elementCount() <= 1) {
            // With no inner element, or only the entry letter without a name, the text stands for
            // the container itself.
            if (form == 'e')
                result.makeSf2Location(container, String(), String(), String());
            else
                result.makeGigaLocation(container, String(), String(), -1, -1);
        } else if (form == 'e') {
            // Only the first character of the first inner name counts. A sample may be followed by
            // its partner as a third element, which the builder stores as altName of the one file
            // element.
            const char entry = static_cast<char>(inner.elementName(0).charAt(0));
            if (entry == 's' && inner.elementCount() == 3)
                result.makeSf2Location(container, inner.elementName(1), inner.elementName(2), String());
            else if (entry == 's' && inner.elementCount() == 2)
                result.makeSf2Location(container, inner.elementName(1), String(), String());
            else if (entry == 'p')
                result.makeSf2Location(container, String(), String(), inner.elementName(1));
            else
                return;
        } else {
            // A GigaStudio item carries its number in the first five characters of the name:
            // "00012Piano" is number 12 and name "Piano". The number ends up in the file element's
            // index.
            const String item = inner.elementName(1);
            const int32_t number = readNumber(item.c_str(), item.length(), 0, 5);
            const String name(item.length() > 5 ? item.text + 5 : "");
            const char entry = static_cast<char>(inner.elementName(0).charAt(0));
            if (entry == 's')
                result.makeGigaLocation(container, name, String(), number, -1);
            else if (entry == 'p')
                result.makeGigaLocation(container, String(), name, -1, number);
            else
                return;
        }
        *this = std::move(result);
        return;
    }

    if (form == 'd' || form == 'i' || form == 's') {
        std::string key;
        int rest = length;
        // The key must have the shape that LocationPathElement::deviceKey produces. In
        // ":::dE/A/001/s/KICK" it is "dE" and the inner path starts at 5, giving partition 0,
        // volume 1 and the sample "KICK".
        if (form == 'd') {
            key = "d";
            if (length > 4)
                key += text[4];
            rest = 5;
        } else if (form == 'i') {
            key = std::string(text + 3, text + (length < 7 ? length : 7));
            rest = 7;
        } else {
            // This key has no fixed width, so its length stands in front of it as in the container
            // forms.
            const int n = readLength(text, length, 4);
            const int start = 7 < length ? 7 : length;
            const int end = start + n < length ? start + n : length;
            key.assign(1, 's');
            key.append(text + start, text + end);
            rest = end;
        }
        const LocationPath inner = innerFromText(std::string(text + (rest < length ? rest : length)), style);

        // A location on a device that is not there names nothing; taking
        // some other disk instead would load the wrong samples.
        const int device = akaiFindDevice(key.c_str());
        if (device < 0)
            return;
        const int count = inner.elementCount();
        // A level that is not given becomes -1, at which makeAkaiLocation stops. "C" gives
        // partition 2 and "012" gives volume 12.
        const int partition = count > 0 ? inner.elementName(0).charAt(0) - 'A' : -1;
        const int volume = count > 1 ? numberIn(inner.elementName(1)) : -1;

        LocationPath result;
        // Partition, volume, entry letter and name make four elements. With three, the letter has
        // no name behind it and the location is the volume alone.
        if (count > 3) {
            const char entry = static_cast<char>(inner.elementName(2).charAt(0));
            if (entry == 's' && count == 4)
                result.makeAkaiLocation(device, partition, volume, inner.elementName(3), String(), String());
            else if (entry == 's')
                result.makeAkaiLocation(device, partition, volume, inner.elementName(3), inner.elementName(4), String());
            else if (entry == 'p')
                result.makeAkaiLocation(device, partition, volume, String(), String(), inner.elementName(3));
            else
                return;
        } else {
            result.makeAkaiLocation(device, partition, volume, String(), String(), String());
        }
        *this = std::move(result);
    }
}

// ---------------------------------------------------------------------------
// Builders

bool LocationPath::makeContainerLocation(const LocationPath& container, const LocationPath& inner, int locationClass)
{
    int16_t rootKind;
    // An unknown class returns before the receiver is touched, while an empty container clears it.
    switch (locationClass) {
    case kClassSf2: rootKind = kElementSf2Root; break;
    case kClassMonolith: rootKind = kElementMonolithRoot; break;
    case kClassGiga: rootKind = kElementGigaRoot; break;
    default: return false;
    }
    if (container.isEmpty()) {
        clear();
        return false;
    }
    // Working on a copy lets a caller pass the receiver itself as container or inner.
    LocationPath result(container);
    // The container's last element keeps its name and only changes its kind: "b.sf2" in "/a/b.sf2"
    // turns from a file into the root of its contents. This has to precede append, which refuses a
    // path that ends in a file. containerPath makes the reverse change.
    result.mElements.back().kind = rootKind;
    result.append(inner);
    *this = std::move(result);
    return true;
}

bool LocationPath::makeMonolithLocation(const LocationPath& container, const LocationPath& inner)
{
    return makeContainerLocation(container, inner, kClassMonolith);
}

bool LocationPath::makeSf2Location(const LocationPath& container, const String& sample, const String& partner,
                                   const String& preset)
{
    // From here on the old elements are gone, so the name arguments must not refer to names inside
    // this path. The later failure leaves the bare container location behind.
    if (!makeContainerLocation(container, LocationPath(), kClassSf2))
        return false;
    if (sample.isNull() && preset.isNull())
        return true;
    // A sample takes precedence when a preset is given as well. The folder "s" or "p" in front of
    // the file is the entry letter that splitSf2Location reads back.
    if (!sample.isNull()) {
        mElements.push_back(namedElement(kElementDirectory, "s"));
        LocationPathElement file = namedElement(kElementFile, sample);
        // An empty partner is treated like a missing one, so that equal mono samples also compare
        // equal in altName.
        if (!partner.isEmpty())
            file.altName = partner;
        mElements.push_back(std::move(file));
        return true;
    }
    if (!partner.isNull())
        return false;
    mElements.push_back(namedElement(kElementDirectory, "p"));
    mElements.push_back(namedElement(kElementFile, preset));
    return true;
}

bool LocationPath::makeGigaLocation(const LocationPath& container, const String& sample, const String& program,
                                    int32_t sampleNumber, int32_t programNumber)
{
    if (!makeContainerLocation(container, LocationPath(), kClassGiga))
        return false;
    if (sample.isNull() && program.isNull())
        return true;
    const bool isSample = !sample.isNull();
    mElements.push_back(namedElement(kElementDirectory, isSample ? "s" : "p"));
    LocationPathElement file = namedElement(kElementFile, isSample ? sample : program);
    // Only the number belonging to the chosen name is kept; the other one is ignored. As with
    // SoundFonts, a sample goes before a program.
    file.index = isSample ? sampleNumber : programNumber;
    mElements.push_back(std::move(file));
    return true;
}

bool LocationPath::makeAkaiLocation(int deviceIndex, int partition, int volume, const String& sample,
                                    const String& partner, const String& program)
{
    // The receiver is emptied even when the device turns out to be unusable. The name arguments
    // must therefore not refer to this path's own elements.
    clear();
    if (deviceIndex == -1)
        return false;
    String id;
    LocationPathElement root;
    if (akaiDeviceId(id, deviceIndex) != 0 || !akaiRootFromId(id, root))
        return false;
    mElements.push_back(std::move(root));

    if (partition == -1)
        return true;
    // Partitions are the letters "A" to "Z"; a location that a later
    // resolve would refuse is not built.
    if (partition < 0 || partition >= kAkaiPartitionCount)
        return false;
    // Partition 0 is "A" and 25 is "Z"; resolveAkai makes the opposite step.
    mElements.push_back(namedElement(kElementDirectory, String::fromChar(static_cast<char>('A' + partition))));

    if (volume == -1)
        return true;
    char digits[16];
    // Volumes are padded to three digits, so 7 becomes "007", which numberIn reads as 7 again.
    std::snprintf(digits, sizeof digits, "%03d", volume);
    mElements.push_back(namedElement(kElementDirectory, digits));

    // Unlike the container builders, this one refuses a sample together with a program. Device,
    // partition and volume are already in place then and stay.
    if (!sample.isNull() && !program.isNull())
        return false;
    if (!sample.isNull()) {
        mElements.push_back(namedElement(kElementDirectory, "s"));
        LocationPathElement file = namedElement(kElementFile, sample);
        if (!partner.isNull())
            file.altName = partner;
        mElements.push_back(std::move(file));
        return true;
    }
    if (!partner.isNull())
        return false;
    if (program.isNull())
        return true;
    mElements.push_back(namedElement(kElementDirectory, "p"));
    mElements.push_back(namedElement(kElementFile, program));
    return true;
}

// ---------------------------------------------------------------------------
// Splitters

bool LocationPath::splitMonolithLocation(LocationPath& container, LocationPath& inner) const
{
    // Outputs are cleared before the path is examined, so the receiver itself must not be passed
    // as one of them.
    container.clear();
    inner.clear();
    if (locationClass() != kClassMonolith)
        return false;
    container = containerPath();
    inner = innerPath();
    return true;
}

bool LocationPath::splitSf2Location(LocationPath& container, char& entry, String& sample, String& partner,
                                    String& preset) const
{
    container.clear();
    entry = 0;
    sample = String();
    partner = String();
    preset = String();
    if (locationClass() != kClassSf2)
        return false;
    container = containerPath();
    const LocationPath inner = innerPath();
    // The first inner element sets the entry letter and the later ones are filed under it. The
    // letter is checked only when another element follows, so a lone "s" succeeds with a null
    // sample, and an empty inner path succeeds with entry 0. A false answer can leave some outputs
    // filled.
    for (int i = 0; i < inner.elementCount(); ++i) {
        const LocationPathElement& e = inner.element(i);
        if (e.name.isEmpty())
            return false;
        if (i == 0) {
            entry = e.name.text[0];
        } else if (entry == 's') {
            sample = e.name;
            // The partner comes from the same file element as the sample, not from an element of
            // its own.
            partner = e.altName;
        } else if (entry == 'p') {
            preset = e.name;
        } else {
            return false;
        }
    }
    return true;
}

bool LocationPath::splitGigaLocation(LocationPath& container, char& entry, String& sample, String& program,
                                     int32_t& sampleNumber, int32_t& programNumber) const
{
    container.clear();
    entry = 0;
    sample = String();
    program = String();
    // -1 matches the default index of an element, so it stands for no number both here and in a
    // path without one.
    sampleNumber = -1;
    programNumber = -1;
    if (locationClass() != kClassGiga)
        return false;
    container = containerPath();
    const LocationPath inner = innerPath();
    for (int i = 0; i < inner.elementCount(); ++i) {
        const LocationPathElement& e = inner.element(i);
        if (e.name.isEmpty())
            return false;
        if (i == 0) {
            entry = e.name.text[0];
        } else if (entry == 's') {
            sample = e.name;
            sampleNumber = e.index;
        } else if (entry == 'p') {
            program = e.name;
            programNumber = e.index;
        } else {
            return false;
        }
    }
    return true;
}

bool LocationPath::resolveAkai(int& deviceIndex, AkaiLocation& location, char& entry, AkaiSampleInfo* sample,
                               AkaiSampleInfo* partner, AkaiProgramInfo* program, bool read) const
{
    // The loop below uses these -1 values to tell which level comes next, so they must be set
    // before it starts.
    location.partition = -1;
    location.volume = -1;
    // Without read nothing below changes these fields again, so -1 then shows that a record holds
    // a name but was not looked up.
    for (AkaiSampleInfo* info : {sample, partner}) {
        if (info) {
            info->partition = -1;
            info->volume = -1;
        }
    }
    if (program) {
        program->partition = -1;
        program->volume = -1;
    }
    entry = 0;
    deviceIndex = -1;
    if (locationClass() != kClassAkai)
        return false;

    const LocationPath container = containerPath();
    // An AKAI location has its device root in front and nothing before it; any other shape is
    // refused.
    if (container.elementCount() != 1 || container.element(0).kind != kElementAkaiRoot)
        return false;
    const String key = container.element(0).deviceKey();
    deviceIndex = akaiFindDevice(key.c_str());
    if (deviceIndex < 0)
        return false;
    const LocationPath inner = innerPath();
    // The device alone is a complete answer and is given without selecting it.
    if (inner.isEmpty())
        return true;
    // The lookups below take no device argument, so the device has to be selected before the first
    // of them, and it is selected even without read.
    if (akaiSelectDevice(deviceIndex) != 0)
        return false;

    bool sampleDone = false;
    bool programDone = false;
    // Each element fills the first level still open: for "A", "001", "s", "KICK" these are
    // partition 0, volume 1, the entry letter and the sample name. The path may stop after any
    // level, and the levels not reached keep -1 or 0.
    for (int i = 0; i < inner.elementCount(); ++i) {
        const LocationPathElement& e = inner.element(i);
        if (e.name.isEmpty())
            return false;
        if (location.partition == -1) {
            const char letter = upperAscii(e.name.text[0]);
            if (letter < 'A' || letter > 'Z')
                return false;
            location.partition = letter - 'A';
        } else if (location.volume == -1) {
            location.volume = numberIn(e.name);
            // The volume's record is filled here and handed to the sample and program lookups, so
            // this must succeed before them.
            if (read && akaiGetVolume(location.partition, location.volume, location) != 0)
                return false;
        } else if (entry == 0) {
            entry = e.name.text[0];
        } else if (entry == 's') {
            // Both records are required even for a mono sample, and a second name after the first
            // is an error.
            if (!sample || !partner || sampleDone)
                return false;
            sampleDone = true;
            copyAkaiName(sample->name, sizeof sample->name, e.name);
            if (read && akaiFindSample(location, sample->name, *sample) != 0)
                return false;
            // Without a partner its record keeps the caller's old name; only the -1 fields tell
            // that it was not filled.
            if (!e.altName.isEmpty()) {
                copyAkaiName(partner->name, sizeof partner->name, e.altName);
                if (read && akaiFindSample(location, partner->name, *partner) != 0)
                    return false;
            }
        } else if (entry == 'p') {
            // Reached for each element after "p", so a further element behind the program name
            // fails as well.
            if (!program || programDone)
                return false;
            programDone = true;
            copyAkaiName(program->name, sizeof program->name, e.name);
            if (read && akaiReadProgram(location, program->name, *program) != 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}
