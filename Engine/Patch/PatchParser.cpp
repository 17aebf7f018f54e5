/*
 * Pulls patch text through an input callback, splits it into tokens and reads it by recursive
 * descent with one token of look-ahead. Each grammar method starts with its first token already in
 * mToken and leaves the token after its element there; mWord and mText hold what the latest word
 * or string carried. Name and value pairs gather in borrowed lists and go to the actions object in
 * document order, between begin and end calls. Damage inside a value list is reported and skipped,
 * while an error elsewhere throws Abort, which parse() turns into a failed result.
 */
#include "Engine/Patch/PatchParser.h"

#include "Engine/Patch/PatchText.h"
#include "gp/CLocale.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace {

// Every word the patch text knows. A run of letters, digits and underscores
// scans as the longest of these it begins with.
constexpr std::string_view kKeywords[] = {
    "xml", "QwSS_Bank", "QwSS_Program", "QwSS_Group", "QwSS_Zone", "QwSS_IntMod", "QwSS_ExtMod", "QwSS_StatMod",
    "QwSS_Preset", "Loop", "name", "index", "type", "groupIdx", "version", "value", "V", "Parameters", "Sample",
    "SendLevels", "Groups", "Zones", "Loops", "Polyphony", "GroupStart", "IntModulators", "ExtModulators",
    "StatModulators", "PlayPosOffset", "LoopOffset", "Filter", "Grain", "StartCriteria", "VoiceGroup",
    "FXCompressor", "FXInverter", "FXLoFi", "FXShaper", "FXStereo", "FXFilter", "FXDistortion", "FXDelay",
    "FXChorus", "FXFlanger", "FXPhaser", "FXReverb", "LFO", "Envelope", "Arpegg", "EnvFollow", "Glide", "XSync",
    "ModTable", "Automation", "AutObj", "TambrelPatch", "volume", "SampleSlot", "label", "pan", "output",
    "muteGroup", "midiChannel", "rootKey", "status", "lowKey", "highKey", "vattack", "vhold", "vdecay", "vsustain",
    "vrelease", "pdecay1", "pdecay2", "pbreak", "pamount", "pitch", "fxstart", "fxlength", "fxcount", "sstart",
    "fxstartUnit", "fxlengthUnit", "sstartUnit", "tuningUnit", "masterAmount", "modPresetName", "modSrc0",
    "modSrc1", "modSrc2", "modSrc3", "modSrc4", "modSrc5", "modSrc6", "modSrc7", "modDest0", "modDest1", "modDest2",
    "modDest3", "modDest4", "modDest5", "modDest6", "modDest7", "modAmt0", "modAmt1", "modAmt2", "modAmt3",
    "modAmt4", "modAmt5", "modAmt6", "modAmt7", "waveshaper", "bitreduction", "file", "lowVelo", "highVelo",
    "layerVolume",
};

// The keywords by their first character, longest first, so that the first
// one a run begins with is the longest match.
class KeywordTable {
public:
    // Indexing by first character relies on each keyword being non-empty and starting with a byte
    // below 128, since there are only 128 lists.
    KeywordTable()
    {
        for (std::string_view k : kKeywords)
            mByFirst[static_cast<unsigned char>(k[0])].push_back(k);
        // Without this order "fxstart" could match before "fxstartUnit", and the rest of the word
        // would scan as separate tokens.
        for (auto& list : mByFirst)
            std::stable_sort(list.begin(), list.end(), [](auto a, auto b) { return a.size() > b.size(); });
    }
    // The longest keyword run begins with; empty when none.
    std::string_view longestPrefix(const char* run, size_t length) const
    {
        // The caller must pass at least one byte, and that byte must be below 128. scan() ensures
        // both by testing isWordByte() first.
        for (std::string_view k : mByFirst[static_cast<unsigned char>(run[0])]) {
            // The size test comes first so that memcmp never reads past the end of a short run.
            if (k.size() <= length && std::memcmp(k.data(), run, k.size()) == 0)
                return k;
        }
        // An empty view is a clear "no match", because the table holds no empty keyword.
        return {};
    }

private:
    std::vector<std::string_view> mByFirst[128];
};

const KeywordTable& keywords()
{
    // Built on the first call and shared from then on by all parsers.
    static const KeywordTable table;
    return table;
}

// An upper bound on keyword length; the longest in the table now has 14 characters. A keyword
// longer than the run buffer in scan() could never match, so raise this when adding one.
constexpr size_t kLongestKeyword = 16;

bool isWordByte(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The bytes a skip to the next tag stops at: "<", a quote, a line feed and
// the bytes that end the input. One look-up per byte skipped.
constexpr auto kTagSkipStops = [] {
    // Indexed by byte value, so it needs all 256 entries; a char that may be negative must be
    // converted to unsigned first.
    std::array<bool, 256> stops{};
    stops['<'] = stops['"'] = stops['\n'] = true;
    for (int c = 0x80; c < 0x100; ++c)
        stops[c] = true;
    return stops;
}();

bool isTagSkipStop(unsigned char c)
{
    return kTagSkipStops[c];
}

// The slot attributes of a kit's SampleSlot element.
bool isSlotAttribute(std::string_view word)
{
    // A name listed here must also be in kKeywords, or the scanner never yields it as a word.
    // "index" is left out on purpose of the grammar: kit() reads it before the other attributes,
    // and a second one fails.
    static const std::unordered_set<std::string_view> names = {
        "label", "volume", "pan", "output", "muteGroup", "midiChannel", "rootKey", "status", "lowKey", "highKey",
        "vattack", "vhold", "vdecay", "vsustain", "vrelease", "pdecay1", "pdecay2", "pbreak", "pamount", "pitch",
        "fxstart", "fxlength", "fxcount", "sstart", "fxstartUnit", "fxlengthUnit", "sstartUnit", "tuningUnit",
        "masterAmount", "modPresetName", "modSrc0", "modSrc1", "modSrc2", "modSrc3", "modSrc4", "modSrc5", "modSrc6",
        "modSrc7", "modDest0", "modDest1", "modDest2", "modDest3", "modDest4", "modDest5", "modDest6", "modDest7",
        "modAmt0", "modAmt1", "modAmt2", "modAmt3", "modAmt4", "modAmt5", "modAmt6", "modAmt7", "waveshaper",
        "bitreduction",
    };
    return names.count(word) != 0;
}

// The module elements of a QwSS_IntMod.
const std::initializer_list<std::string_view> kModuleElements = {"LFO",  "Envelope", "Arpegg",
                                                                  "EnvFollow", "Glide", "XSync"};

// How an element that carries one value list opens, before its ">".
enum ElementAttributes : unsigned {
    kNoAttributes = 0,
    kIndexAttribute = 1,         // index="n"
    // Presence is decided by looking at the current token, so the index can only stand directly
    // after the element name.
    kOptionalIndexAttribute = 2, // index="n" where written
    kVersionAttribute = 4,       // version="x.y"
    // After the version, the empty forms "<E .../>" and "<E ...></E>" stand
    // for no list.
    kEmptyForms = 8,
    // Elements with this set may be written without any items; the others must hold at least one.
    kSettingsAttributes = kVersionAttribute | kEmptyForms,
};

} // namespace

// An element of one value list: its name, what the actions are told it is,
// and its attributes.
struct PatchListForm {
    // Must be a keyword, because it is compared with scanned words both at the opening and at the
    // closing tag.
    std::string_view element;
    int kind;
    unsigned attributes;
};

namespace {

using ListElementForm = PatchListForm;

// Has no version attribute; the callers pass down the version of the bank, program, group or zone
// around it.
constexpr ListElementForm kParametersForm{"Parameters", kPatchParameters, kNoAttributes};
constexpr ListElementForm kVoiceGroupForm{"VoiceGroup", kPatchVoiceGroup, kIndexAttribute | kVersionAttribute};
// The index is optional because the same form serves entries inside GroupStart and a single
// element standing directly in a group.
constexpr ListElementForm kStartCriteriaForm{"StartCriteria", kPatchStartCriteria,
                                             kOptionalIndexAttribute | kSettingsAttributes};
constexpr ListElementForm kStaticModulatorForm{"QwSS_StatMod", kPatchStaticModulator,
                                               kIndexAttribute | kVersionAttribute};
// Used for a preset that holds a table alone. The table inside an external modulator is read by
// externalModulator() itself.
constexpr ListElementForm kModTableForm{"ModTable", kPatchModTable, kVersionAttribute};
constexpr ListElementForm kSampleForm{"Sample", kPatchSample, kNoAttributes};
constexpr ListElementForm kLoopForm{"Loop", kPatchLoop, kIndexAttribute | kVersionAttribute};

// The settings elements: a versioned list that may be empty.
constexpr ListElementForm kSendForms[] = {
    {"FXDelay", kPatchDelay, kSettingsAttributes},     {"FXChorus", kPatchChorus, kSettingsAttributes},
    {"FXFlanger", kPatchFlanger, kSettingsAttributes}, {"FXPhaser", kPatchPhaser, kSettingsAttributes},
    {"FXReverb", kPatchReverb, kSettingsAttributes},
};
// group() requires all three in exactly this order, so reordering the array changes the accepted
// grammar.
constexpr ListElementForm kHeadForms[] = {
    {"PlayPosOffset", kPatchPlayPosOffset, kSettingsAttributes},
    {"LoopOffset", kPatchLoopOffset, kSettingsAttributes},
    {"SendLevels", kPatchSendLevels, kSettingsAttributes},
};
constexpr ListElementForm kCompressorForm{"FXCompressor", kPatchCompressor, kSettingsAttributes};
// In both programs and groups this may follow the compressor or be left out.
constexpr ListElementForm kInverterForm{"FXInverter", kPatchInverter, kSettingsAttributes};
// Programs and groups read these in array order. The preset table picks them by position, so an
// entry added here must be added there too.
constexpr ListElementForm kInsertForms[] = {
    {"FXLoFi", kPatchLoFi, kSettingsAttributes},
    {"FXShaper", kPatchShaper, kSettingsAttributes},
    {"FXStereo", kPatchStereo, kSettingsAttributes},
};
constexpr ListElementForm kDistortionForm{"FXDistortion", kPatchDistortion, kSettingsAttributes};
constexpr ListElementForm kGrainForm{"Grain", kPatchGrain, kSettingsAttributes};
constexpr ListElementForm kFilterForm{"Filter", kPatchFilter, kSettingsAttributes};
// What a module preset may hold besides FXFilter, QwSS_IntMod and ModTable.
constexpr ListElementForm kPresetModuleForms[] = {
    kCompressorForm, kInverterForm, kInsertForms[0], kInsertForms[1], kInsertForms[2], kDistortionForm, kSendForms[0],
    kSendForms[1],   kSendForms[2], kSendForms[3],   kSendForms[4],   kGrainForm,      kFilterForm,
};

} // namespace

// The pairs of one value list, their texts in one block of characters.
struct PatchParser::ValueList {
    // Names and values lie back to back, each ended by a zero byte so that it can be handed out as
    // a C string.
    std::string text;
    // Start positions of each name and its value. Positions are kept instead of pointers because
    // text may move when it grows.
    std::vector<std::pair<uint32_t, uint32_t>> offsets;
    // Rebuilt by values(); its pointers go stale as soon as text changes.
    std::vector<PatchValue> views;

    // Leaves views alone, since values() refills them before they are handed out again.
    void clear()
    {
        text.clear();
        offsets.clear();
    }
    // Adding "a" and "12" to an empty list stores offsets 0 and 2 and leaves five characters in
    // text, so the next name starts at 5.
    void add(const std::string& name, const std::string& value)
    {
        const uint32_t n = static_cast<uint32_t>(text.size());
        text.append(name).push_back('\0');
        const uint32_t v = static_cast<uint32_t>(text.size());
        text.append(value).push_back('\0');
        offsets.emplace_back(n, v);
    }
    void append(const ValueList& other)
    {
        // The other list's offsets count from its own start, so they shift by the size text had
        // before the append. With 5 characters here, its pair (0, 2) becomes (5, 7).
        const uint32_t base = static_cast<uint32_t>(text.size());
        text.append(other.text);
        for (const auto& [n, v] : other.offsets)
            offsets.emplace_back(n + base, v + base);
    }
    // Turns the offsets into pointers once the list is complete. The result holds until the list
    // is changed, cleared or asked for its values again; for an empty list only count() tells that
    // there is nothing to read.
    const PatchValue* values()
    {
        views.clear();
        for (const auto& [n, v] : offsets)
            views.push_back({text.c_str() + n, text.c_str() + v});
        return views.data();
    }
    int count() const { return static_cast<int>(offsets.size()); }
};

// A value list borrowed from the parser's spares for one element.
class ListScope {
public:
    // Borrowing in the constructor and returning in the destructor keeps the list owned even when
    // Abort unwinds through a half-read element.
    explicit ListScope(PatchParser& parser) : mParser(parser), mList(parser.takeList()) {}
    ~ListScope() { mParser.giveList(mList); }
    // A copy would return the same list twice, and two later elements would then write into one
    // list.
    ListScope(const ListScope&) = delete;
    ListScope& operator=(const ListScope&) = delete;
    PatchParser::ValueList& operator*() const { return *mList; }

private:
    PatchParser& mParser;
    PatchParser::ValueList* mList;
};

// Keeps only a view, so the characters must outlive the returned input. Ten bytes read four at a
// time come back as 4, 4, 2 and then 0, and fill() takes the 0 as the end.
PatchInput patchTextInput(std::string_view text)
{
    return [text, at = size_t{0}](char* buffer, size_t count) mutable {
        const size_t n = std::min(count, text.size() - at);
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    };
}

// The buffer starts uninitialised; only bytes below mEnd have been filled in, and reading stays
// below that mark.
PatchParser::PatchParser(PatchInput input, PatchTextActions& actions)
    : mInput(std::move(input)), mActions(actions),
      mBuffer(std::make_unique_for_overwrite<char[]>(kReadSize)), mCapacity(kReadSize)
{
}

// Frees the spare lists only. Borrowed ones are back among them by now, because each ListScope
// ends within the parse call that opened it.
PatchParser::~PatchParser()
{
    for (ValueList* list : mFreeLists)
        delete list;
}

PatchParser::ValueList* PatchParser::takeList()
{
    if (mFreeLists.empty())
        return new ValueList;
    // The most recently returned list is reused first. It is cleared here and not on return, so a
    // spare list may still hold old pairs.
    ValueList* list = mFreeLists.back();
    mFreeLists.pop_back();
    list->clear();
    return list;
}

void PatchParser::giveList(ValueList* list)
{
    mFreeLists.push_back(list);
}

// --- Scanner -----------------------------------------------------------------

bool PatchParser::fill()
{
    // Once the input has reported its end it is not asked again, so callers may call this
    // repeatedly.
    if (mInputEnded)
        return false;
    // Keep what is still unread at the front.
    if (mPos > 0) {
        // The two ranges can overlap, hence memmove. This shifts the buffer even when the read
        // below brings nothing, so callers must keep distances from mPos across a call, not
        // pointers or absolute positions.
        std::memmove(mBuffer.get(), mBuffer.get() + mPos, mEnd - mPos);
        mEnd -= mPos;
        mPos = 0;
    }
    // Keeps room for a full read behind the unread bytes. If 10 bytes are unread in a buffer of
    // kReadSize, the new one holds kReadSize + 10.
    if (mCapacity - mEnd < kReadSize) {
        auto larger = std::make_unique_for_overwrite<char[]>(mEnd + kReadSize);
        std::memcpy(larger.get(), mBuffer.get(), mEnd);
        mBuffer = std::move(larger);
        mCapacity = mEnd + kReadSize;
    }
    const size_t got = mInput ? mInput(mBuffer.get() + mEnd, kReadSize) : 0;
    // A count larger than was asked for cannot be a valid read, so it ends the input just as 0
    // does.
    if (got == 0 || got > kReadSize) {
        mInputEnded = true;
        return false;
    }
    mEnd += got;
    return true;
}

// Looks without consuming. The unsigned conversion keeps real bytes in 0 to 255, so -1 can only
// mean the end.
int PatchParser::peekByte()
{
    if (mPos >= mEnd && !fill())
        return -1;
    return static_cast<unsigned char>(mBuffer[mPos]);
}

// Leaves exactly one token in mToken, plus mWord for a word or mText for a string. Blanks and line
// feeds between tokens yield none.
void PatchParser::scan()
{
    for (;;) {
        const int c = peekByte();
        if (c < 0) {
            mToken = Token::End;
            return;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++mPos;
            continue;
        }
        if (c == '\n') {
            ++mPos;
            // Reports the number of the line that now begins: parse() starts at 1, so the first
            // line feed reports 2.
            mActions.lineRead(++mLine);
            continue;
        }
        if (c == '"') {
            ++mPos;
            scanString();
            return;
        }
        // The byte is consumed before looking at the next one, since that look may refill and
        // shift the buffer; c is already a copy.
        ++mPos;
        const int next = peekByte();
        switch (c) {
        case '<':
            // The two characters must touch. "< /" gives Lt and then a separate token, which the
            // grammar does not accept as a closing tag.
            if (next == '?' || next == '/') {
                ++mPos;
                mToken = next == '?' ? Token::LtQuestion : Token::LtSlash;
            } else {
                mToken = Token::Lt;
            }
            return;
        case '?':
        case '/':
            if (next == '>') {
                ++mPos;
                mToken = c == '?' ? Token::QuestionGt : Token::SlashGt;
            } else {
                mToken = Token::Other;
            }
            return;
        case '>':
            mToken = Token::Gt;
            return;
        case '=':
            mToken = Token::Equals;
            return;
        default:
            break;
        }
        if (c >= 0x80) {
            // Outside a value a byte of 128 or more ends the input.
            mToken = Token::End;
            return;
        }
        // Single punctuation marks with no role in the grammar become Other, which no rule expects
        // and which therefore raises an error.
        if (!isWordByte(c)) {
            mToken = Token::Other;
            return;
        }
        // The run of word characters, up to the longest keyword; then the
        // longest keyword it begins with.
        char run[kLongestKeyword + 1];
        // Bytes are copied ahead through start while mPos stays put, so whatever follows the
        // matched keyword remains unread.
        size_t length = 0;
        run[length++] = static_cast<char>(c);
        size_t start = mPos;
        while (length < kLongestKeyword + 1) {
            if (start >= mEnd) {
                // Make sure the rest of the word is in the buffer.
                const size_t offset = start - mPos;
                // fill() moves the unread bytes to the front and resets mPos, so start has to be
                // worked out again from its distance. If the input ends here, the run gathered so
                // far is still matched.
                if (!fill())
                    break;
                start = mPos + offset;
            }
            const int b = static_cast<unsigned char>(mBuffer[start]);
            if (!isWordByte(b))
                break;
            run[length++] = static_cast<char>(b);
            ++start;
        }
        const std::string_view keyword = keywords().longestPrefix(run, length);
        // Only the first byte has been consumed, so "foo" yields three Other tokens, and "xname"
        // yields Other followed by the word "name".
        if (keyword.empty()) {
            mToken = Token::Other;
            return;
        }
        // The first byte was consumed above, hence the minus one. For "value2" the word is
        // "value", and the "2" is scanned next as Other.
        mPos += keyword.size() - 1;
        mToken = Token::Word;
        // The view refers to the constant keyword text, not the read buffer, so names returned by
        // open() stay valid while scanning goes on.
        mWord = keyword;
        return;
    }
}

// Passes the bytes before the next stop byte to take, in several pieces when the run crosses a
// refill. On success mPos rests on the stop byte, which the caller must consume. The pointers
// given to take are good only during that call, since the next fill() may move the buffer.
template <class Stop, class Take>
bool PatchParser::runUntil(Stop stop, Take take)
{
    for (;;) {
        if (mPos >= mEnd && !fill()) {
            mToken = Token::End;
            return false;
        }
        const char* begin = mBuffer.get() + mPos;
        const char* end = mBuffer.get() + mEnd;
        const char* p = begin;
        while (p < end && !stop(static_cast<unsigned char>(*p)))
            ++p;
        take(begin, p);
        mPos += static_cast<size_t>(p - begin);
        // Reaching the end of the buffer is not a stop, so the loop refills and carries on with
        // the same run.
        if (p != end)
            return true;
    }
}

// Expects the opening quote to be consumed already. Entities are decoded into mText, and line
// feeds are dropped without advancing mLine, so a value broken over two lines reads as one.
void PatchParser::scanString()
{
    mText.clear();
    // Plain runs are copied at once.
    const auto special = [](unsigned char c) { return c == '"' || c == '&' || c == '\n'; };
    const auto copy = [this](const char* begin, const char* end) { mText.append(begin, end); };
    for (;;) {
        // End when the input ends inside the value.
        if (!runUntil(special, copy))
            return;
        const char c = mBuffer[mPos];
        ++mPos;
        if (c == '"') {
            mToken = Token::String;
            return;
        }
        if (c == '\n')
            continue;
        // An ampersand: one of the entities, or an ordinary character.
        while (mEnd - mPos < 5 && fill()) {
        }
        // Taken only after the refills, which may have moved the buffer. Five bytes are enough for
        // the longest forms, such as "quot;" and "#065;"; fewer are left only near the end of the
        // input.
        const char* rest = mBuffer.get() + mPos;
        const size_t left = mEnd - mPos;
        struct Entity {
            std::string_view text;
            char value;
        };
        // The texts start after the ampersand, which is already consumed. A name not listed stays
        // in the value as written.
        static const Entity kEntities[] = {{"quot;", '"'}, {"apos;", '\''}, {"amp;", '&'}, {"lt;", '<'}};
        bool decoded = false;
        for (const Entity& e : kEntities) {
            if (left >= e.text.size() && std::memcmp(rest, e.text.data(), e.text.size()) == 0) {
                mText.push_back(e.value);
                mPos += e.text.size();
                decoded = true;
                break;
            }
        }
        // Takes exactly three digits: "&#065;" becomes "A", while "&#65;" stays as written.
        if (!decoded && left >= 5 && rest[0] == '#' && rest[1] >= '0' && rest[1] <= '9' && rest[2] >= '0'
            && rest[2] <= '9' && rest[3] >= '0' && rest[3] <= '9' && rest[4] == ';') {
            // Three digits reach 999, but only the low eight bits are kept, so 321 gives 65, the
            // same as 065.
            const int code = (rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0');
            mText.push_back(static_cast<char>(code & 0xFF));
            mPos += 5;
            decoded = true;
        }
        // Only the ampersand is stored here; the bytes after it are still unread and pass through
        // the loop as ordinary text.
        if (!decoded)
            mText.push_back('&');
    }
}

// Reads the input to its end and throws the bytes away, without scanning them or reporting lines.
void PatchParser::drain()
{
    mPos = mEnd;
    // Marking everything as read lets each fill() reuse the buffer from the front instead of
    // growing it.
    while (fill())
        mPos = mEnd;
}

// --- Grammar -----------------------------------------------------------------

void PatchParser::advance()
{
    // Each token read brings the parser closer to reporting errors again after a recovery.
    if (mRecovering > 0)
        --mRecovering;
    scan();
}

// Stays silent while recovering, so one damaged spot does not cause a chain of reports. A muted
// error is not counted in mErrors either.
void PatchParser::syntaxError()
{
    if (mRecovering == 0) {
        ++mErrors;
        mActions.parseError("parse error", mLine);
    }
}

// Throws even when the report is muted, so code after a call to this is never reached.
void PatchParser::fail()
{
    syntaxError();
    throw Abort{};
}

// Checks the current token and then reads the next. On a mismatch nothing is consumed.
void PatchParser::expect(Token token)
{
    if (mToken != token)
        fail();
    advance();
}

void PatchParser::expectWord(std::string_view word)
{
    if (!isWord(word))
        fail();
    advance();
}

// Returns the element name but leaves it as the current token. The method that reads the element
// consumes it with its first advance().
std::string_view PatchParser::open()
{
    expect(Token::Lt);
    if (mToken != Token::Word)
        fail();
    return mWord;
}

// Attributes are read by name in a fixed order, so the same attributes in another order are an
// error.
std::string PatchParser::attribute(std::string_view name)
{
    expectWord(name);
    expect(Token::Equals);
    if (mToken != Token::String)
        fail();
    // The text must be taken before advance(), because scanning another string overwrites mText.
    std::string value = std::move(mText);
    advance();
    return value;
}

uint16_t PatchParser::versionAttribute()
{
    return parsePatchVersion(attribute("version").c_str());
}

void PatchParser::close(std::string_view element)
{
    expect(Token::LtSlash);
    expectWord(element);
    expect(Token::Gt);
}

// Used only inside value lists. It leaves the parser at "<" or "</" so that the list can go on or
// end.
void PatchParser::recover()
{
    // Must come before mRecovering is set, or the error would mute itself. A further error within
    // the next three tokens goes unreported and starts the count again.
    syntaxError();
    mRecovering = 3;
    // Skip to the next item or the end of the list.
    if (mToken != Token::Lt && mToken != Token::LtSlash && mToken != Token::End)
        skipToTag();
    // No tag is left to resume at; without the throw, valueList() would keep recovering at the end
    // of input forever.
    if (mToken == Token::End)
        throw Abort{};
}

// Sets mToken to Lt, LtSlash or End. It bypasses advance(), so the skipped bytes do not use up the
// recovery count.
void PatchParser::skipToTag()
{
    // What scan() would find token by token, looking only at the bytes that
    // can end the skip: a damaged text is mostly skipped, and most of its
    // bytes would otherwise be scanned as words to be thrown away.
    const auto skip = [](const char*, const char*) {};
    for (;;) {
        if (!runUntil(isTagSkipStop, skip))
            return;
        const auto c = static_cast<unsigned char>(mBuffer[mPos]);
        ++mPos;
        if (c == '\n') {
            mActions.lineRead(++mLine);
        } else if (c >= 0x80) {
            // Outside a value a byte of 128 or more ends the input.
            mToken = Token::End;
            return;
        } else if (c == '"') {
            // Line feeds inside a value do not count.
            if (!runUntil([](unsigned char b) { return b == '"'; }, skip))
                return;
            // Steps over the closing quote. Skipping whole values keeps a "<" inside one from
            // being taken for a tag.
            ++mPos;
        } else {
            // '<': "<?" is a token of its own, which the skip passes over.
            const int next = peekByte();
            if (next == '?') {
                ++mPos;
                continue;
            }
            if (next == '/') {
                ++mPos;
                mToken = Token::LtSlash;
            } else {
                mToken = Token::Lt;
            }
            return;
        }
    }
}

// Reads the same form as attribute() but returns false instead of throwing, which lets valueList()
// recover from a damaged item.
bool PatchParser::valueAttribute(std::string_view word, std::string& text)
{
    if (!isWord(word))
        return false;
    advance();
    if (mToken != Token::Equals)
        return false;
    advance();
    if (mToken != Token::String)
        return false;
    text = std::move(mText);
    advance();
    return true;
}

// Accepts both the self-closing item and an item with a separate closing tag that directly
// follows. On false, the token that did not fit is still current.
bool PatchParser::valueItem(ValueList& list)
{
    // After "<" and "V".
    advance();
    std::string name, value;
    if (!valueAttribute("name", name) || !valueAttribute("value", value))
        return false;
    if (mToken == Token::SlashGt) {
        advance();
    } else {
        if (mToken != Token::Gt)
            return false;
        advance();
        if (mToken != Token::LtSlash)
            return false;
        advance();
        if (!isWord("V"))
            return false;
        advance();
        if (mToken != Token::Gt)
            return false;
        advance();
    }
    // Added only once the whole item has been read, so a damaged item leaves no partial pair
    // behind.
    list.add(name, value);
    return true;
}

// Reads items up to a closing tag or one of the followers. It returns an empty view with "</"
// current, or the follower's name with that word current and its "<" consumed.
std::string_view PatchParser::valueList(ValueList& list, std::initializer_list<std::string_view> followers)
{
    // Damaged items count too, so a list with nothing but errors does not raise a further one for
    // being empty.
    int items = 0;
    for (;;) {
        if (mToken == Token::LtSlash) {
            if (items == 0)
                recover(); // the list needs an item; an error stands in for it
            return {};
        }
        if (mToken != Token::Lt) {
            recover();
            ++items;
            continue;
        }
        advance();
        // A follower is accepted only after at least one item; as the first element it is treated
        // as a damaged item.
        if (mToken == Token::Word && items > 0) {
            for (std::string_view f : followers) {
                if (mWord == f)
                    return f;
            }
        }
        if (!isWord("V") || !valueItem(list))
            recover();
        ++items;
    }
}

// Accepted means the text was read to its end; mErrors may still be above zero from errors that
// recover() got past. After a failure, actions already called are not undone, so a begin call may
// lack its end call.
PatchParseResult PatchParser::parse()
{
    mLine = 1;
    mRecovering = 0;
    mErrors = 0;
    try {
        // The grammar methods look at the current token first, so one must be read before they
        // start.
        scan();
        document();
    } catch (const Abort&) {
        return kPatchParseFailed;
    }
    return kPatchParseAccepted;
}

// Requires the XML declaration with a version and no other attribute, followed by exactly one root
// element.
void PatchParser::document()
{
    expect(Token::LtQuestion);
    expectWord("xml");
    attribute("version");
    expect(Token::QuestionGt);
    const std::string_view root = open();
    if (root == "QwSS_Program")
        program(false);
    else if (root == "QwSS_Bank")
        bank();
    else if (root == "TambrelPatch")
        kit();
    else if (root == "QwSS_Preset")
        preset();
    else
        fail();
    // The token after the root's closing tag was already read by close(), so anything but the end
    // of input fails here.
    if (mToken != Token::End)
        fail();
}

// The pointers are taken as late as possible, after the last change to the list. They belong to
// the list, which the caller's ListScope keeps borrowed during the call.
void PatchParser::dispatch(PatchElement& element, ValueList& list)
{
    element.values = list.values();
    element.count = list.count();
    mActions.assignValues(element);
}

// Expects the element name as current token. The version argument is reported only for forms
// without a version attribute; the others overwrite it.
void PatchParser::listElement(const ListElementForm& form, int level, uint16_t version)
{
    advance();
    ListScope list(*this);
    PatchElement e;
    e.level = level;
    e.kind = form.kind;
    e.version = version;
    if ((form.attributes & kIndexAttribute) || ((form.attributes & kOptionalIndexAttribute) && isWord("index")))
        e.index = parseInt(attribute("index").c_str());
    // An empty form is still dispatched, with hasList false and a count of 0, so the actions learn
    // that the element was there.
    if (form.attributes & kEmptyForms) {
        e.hasList = versioned(form.element, *list, e.version);
    } else {
        if (form.attributes & kVersionAttribute)
            e.version = versionAttribute();
        expect(Token::Gt);
        valueList(*list);
        close(form.element);
        e.hasList = true;
    }
    dispatch(e, *list);
}

void PatchParser::nextListElement(const ListElementForm& form, int level, uint16_t version)
{
    if (open() != form.element)
        fail();
    listElement(form, level, version);
}

// Takes a name that is already open. If it matches, the element is read and the next tag opened;
// either way the returned name is the one the caller has to check next.
std::string_view PatchParser::optionalListElement(std::string_view word, const ListElementForm& form, int level)
{
    if (word != form.element)
        return word;
    listElement(form, level);
    return open();
}

// Reads a wrapper that must hold at least one element of the given form; the do loop makes an
// empty wrapper an error.
void PatchParser::repeatedListElement(std::string_view element, const ListElementForm& form, int level)
{
    advance();
    expect(Token::Gt);
    do
        nextListElement(form, level);
    while (mToken == Token::Lt);
    close(element);
}

void PatchParser::bank()
{
    advance();
    const std::string name = attribute("name");
    const uint16_t version = versionAttribute();
    expect(Token::Gt);
    // Called before the contents are read, so the actions know the bank before its parameters and
    // programs arrive.
    mActions.beginBank(name, version);
    nextListElement(kParametersForm, kPatchLevelBank, version);
    while (mToken == Token::Lt) {
        if (open() != "QwSS_Program")
            fail();
        program(true);
    }
    close("QwSS_Bank");
    mActions.endBank();
}

void PatchParser::program(bool inBank)
{
    (void)inBank;
    // The caller has opened the tag, so the element name is consumed here. The children must then
    // come in the order in which they are read below.
    advance();
    const std::string index = attribute("index");
    const std::string name = attribute("name");
    const uint16_t version = versionAttribute();
    expect(Token::Gt);
    mActions.beginProgram(parseInt(index.c_str()), name, version);
    nextListElement(kParametersForm, kPatchLevelProgram, version);
    std::string_view word = open();
    if (word == "Automation") {
        automation(kPatchLevelProgram);
        word = open();
    }
    if (word != "Polyphony")
        fail();
    repeatedListElement("Polyphony", kVoiceGroupForm, kPatchLevelProgram);
    // All five must be present in array order, though each may be in an empty form.
    for (const ListElementForm& send : kSendForms)
        nextListElement(send, kPatchLevelProgram);
    word = open();
    // The effect chain is all or nothing: once the compressor appears, everything through
    // FXDistortion is required except the inverter.
    if (word == "FXCompressor") {
        listElement(kCompressorForm, kPatchLevelProgram);
        word = optionalListElement(open(), kInverterForm, kPatchLevelProgram);
        for (const ListElementForm& insert : kInsertForms) {
            if (word != insert.element)
                fail();
            listElement(insert, kPatchLevelProgram);
            word = open();
        }
        if (word != "FXFilter")
            fail();
        filterEffect(kPatchLevelProgram);
        nextListElement(kDistortionForm, kPatchLevelProgram);
        word = open();
    }
    if (word != "Groups")
        fail();
    childList("Groups", "QwSS_Group", &PatchParser::group);
    if (open() != "Zones")
        fail();
    childList("Zones", "QwSS_Zone", &PatchParser::zone);
    close("QwSS_Program");
    mActions.endProgram();
}

// Accepts a self-closing element, an empty pair of tags, or any number of children. Each item
// method is entered with the child's name as current token and must consume its closing tag.
void PatchParser::childList(std::string_view element, std::string_view child, void (PatchParser::*item)())
{
    advance();
    if (mToken == Token::SlashGt) {
        advance();
        return;
    }
    expect(Token::Gt);
    while (mToken == Token::Lt) {
        if (open() != child)
            fail();
        (this->*item)();
    }
    close(element);
}

void PatchParser::automation(int level)
{
    // Each AutObj is told the level the automation belongs to as its kind.
    repeatedListElement("Automation", {"AutObj", level, kVersionAttribute}, kPatchLevelAutomation);
}

// Returns false for both empty forms and true when a list was read. The version is set in each
// case.
bool PatchParser::versioned(std::string_view element, ValueList& list, uint16_t& version)
{
    version = versionAttribute();
    if (mToken == Token::SlashGt) {
        advance();
        return false;
    }
    expect(Token::Gt);
    // Checked before valueList(), which would report a missing item for an empty element.
    if (mToken == Token::LtSlash) {
        close(element);
        return false;
    }
    valueList(list);
    close(element);
    return true;
}

// The element's own items and those of the Filter nested in it reach the actions as one list in a
// single call, own items first.
void PatchParser::filterEffect(int level)
{
    advance();
    ListScope list(*this);
    PatchElement e;
    e.level = level;
    e.kind = kPatchFilterEffect;
    e.version = versionAttribute();
    if (mToken == Token::SlashGt) {
        advance();
    } else {
        expect(Token::Gt);
        if (mToken == Token::LtSlash) {
            close("FXFilter");
        } else {
            // An empty result means the list closed without a Filter, which is required whenever
            // the element has contents.
            if (valueList(*list, {"Filter"}).empty())
                fail();
            advance();
            ListScope filter(*this);
            uint16_t filterVersion = 0;
            // Only a Filter with a list sets innerVersion; for an empty one the default stays and
            // nothing is appended.
            if (versioned("Filter", *filter, filterVersion))
                e.innerVersion = filterVersion;
            (*list).append(*filter);
            close("FXFilter");
            e.hasList = true;
        }
    }
    dispatch(e, *list);
}

void PatchParser::group()
{
    advance();
    const std::string index = attribute("index");
    const std::string name = attribute("name");
    const uint16_t version = versionAttribute();
    expect(Token::Gt);
    mActions.beginGroup(parseInt(index.c_str()), name, version);
    nextListElement(kParametersForm, kPatchLevelGroup, version);
    std::string_view word = open();
    if (word == "Automation") {
        automation(kPatchLevelGroup);
        word = open();
    }
    // Each pass checks the open tag, reads it and opens the next, so afterwards word is the
    // element that follows SendLevels.
    for (const ListElementForm& head : kHeadForms) {
        if (word != head.element)
            fail();
        listElement(head, kPatchLevelGroup);
        word = open();
    }
    // Start criteria may come as a wrapped series, as one element directly in the group, or not at
    // all.
    if (word == "GroupStart") {
        repeatedListElement("GroupStart", kStartCriteriaForm, kPatchLevelGroup);
        word = open();
    } else {
        word = optionalListElement(word, kStartCriteriaForm, kPatchLevelGroup);
    }
    if (word != "Grain")
        fail();
    listElement(kGrainForm, kPatchLevelGroup);
    nextListElement(kFilterForm, kPatchLevelGroup);
    nextListElement(kCompressorForm, kPatchLevelGroup);
    word = optionalListElement(open(), kInverterForm, kPatchLevelGroup);
    for (const ListElementForm& insert : kInsertForms) {
        if (word != insert.element)
            fail();
        listElement(insert, kPatchLevelGroup);
        word = open();
    }
    // Optional here, whereas a program that has an effect chain must contain it.
    if (word == "FXFilter") {
        filterEffect(kPatchLevelGroup);
        word = open();
    }
    if (word != "FXDistortion")
        fail();
    listElement(kDistortionForm, kPatchLevelGroup);
    if (open() != "IntModulators")
        fail();
    childList("IntModulators", "QwSS_IntMod", &PatchParser::internalModulatorItem);
    if (open() != "ExtModulators")
        fail();
    childList("ExtModulators", "QwSS_ExtMod", &PatchParser::externalModulator);
    // After ExtModulators the group either closes with "</" or goes on with "<", which can only
    // open StatModulators.
    if (mToken == Token::Lt) {
        if (open() != "StatModulators")
            fail();
        childList("StatModulators", "QwSS_StatMod", &PatchParser::staticModulator);
    }
    close("QwSS_Group");
    mActions.endGroup();
}

// Adapts internalModulator() to childList(), which takes methods without arguments.
void PatchParser::internalModulatorItem()
{
    internalModulator(kPatchLevelGroup);
}

// Reads the modulator's own items, then exactly one module element, and reports both lists joined
// in one call.
void PatchParser::internalModulator(int level)
{
    advance();
    ListScope list(*this);
    PatchElement e;
    e.level = level;
    e.kind = kPatchInternalModulator;
    e.index = parseInt(attribute("index").c_str());
    e.version = versionAttribute();
    expect(Token::Gt);
    // The name stays valid while the module is read, because it refers to the keyword table;
    // close() needs it again below.
    const std::string_view module = valueList(*list, kModuleElements);
    if (module.empty())
        fail();
    advance();
    const std::string type = attribute("type");
    e.innerVersion = versionAttribute();
    expect(Token::Gt);
    {
        // The inner scope returns the module's list to the spares as soon as its pairs have been
        // copied over.
        ListScope moduleList(*this);
        valueList(*moduleList);
        close(module);
        (*list).append(*moduleList);
    }
    close("QwSS_IntMod");
    // Makes a zero-terminated copy for the C string pointer. It and type must live until
    // dispatch() has returned.
    const std::string moduleName(module);
    e.subElement = moduleName.c_str();
    e.subType = type.c_str();
    e.hasList = true;
    dispatch(e, *list);
}

void PatchParser::externalModulator()
{
    advance();
    ListScope list(*this);
    // A separate list, because the table is reported beside the modulator's own items and not
    // joined to them. It has to stay borrowed until dispatch() at the end.
    ListScope table(*this);
    PatchElement e;
    e.level = kPatchLevelGroup;
    e.kind = kPatchExternalModulator;
    e.index = parseInt(attribute("index").c_str());
    e.version = versionAttribute();
    expect(Token::Gt);
    // The table is optional; without it the modulator closes after its items and the table fields
    // keep their defaults.
    if (valueList(*list, {"ModTable"}) == "ModTable") {
        advance();
        e.modTableVersion = versionAttribute();
        expect(Token::Gt);
        valueList(*table);
        close("ModTable");
        e.hasModTable = true;
        e.modTable = (*table).values();
        e.modTableCount = (*table).count();
    }
    close("QwSS_ExtMod");
    e.hasList = true;
    dispatch(e, *list);
}

void PatchParser::staticModulator()
{
    listElement(kStaticModulatorForm, kPatchLevelGroup);
}

void PatchParser::zone()
{
    advance();
    const std::string index = attribute("index");
    const std::string groupIndex = attribute("groupIdx");
    const uint16_t version = versionAttribute();
    expect(Token::Gt);
    mActions.beginZone(parseInt(index.c_str()), parseInt(groupIndex.c_str()), version);
    nextListElement(kParametersForm, kPatchLevelZone, version);
    // The Loops element must be present even when the zone has no loops; it may then be empty.
    if (open() != "Loops")
        fail();
    childList("Loops", "Loop", &PatchParser::loop);
    // The sample has no version of its own: the zone's goes with it.
    nextListElement(kSampleForm, kPatchLevelZone, version);
    close("QwSS_Zone");
    mActions.endZone();
}

void PatchParser::loop()
{
    listElement(kLoopForm, kPatchLevelZone);
}

// A preset holds exactly one module: after it only the closing tag is accepted.
void PatchParser::preset()
{
    advance();
    const uint16_t version = versionAttribute();
    expect(Token::Gt);
    mActions.beginPreset(version);
    const std::string_view word = open();
    const ListElementForm* module = nullptr;
    // The element names in the table are distinct, so at most one form matches and the loop needs
    // no early exit.
    for (const ListElementForm& form : kPresetModuleForms)
        if (word == form.element)
            module = &form;
    if (module)
        listElement(*module, kPatchLevelPreset);
    else if (word == "FXFilter")
        filterEffect(kPatchLevelPreset);
    else if (word == "QwSS_IntMod")
        internalModulator(kPatchLevelPreset);
    else if (word == kModTableForm.element)
        listElement(kModTableForm, kPatchLevelPreset);
    else
        fail();
    close("QwSS_Preset");
    mActions.endPreset();
}

void PatchParser::kit()
{
    advance();
    const std::string name = attribute("name");
    std::string volume;
    // Has to be noted before attribute() consumes the word. A null pointer passed to beginKit()
    // then tells a missing volume from an empty one.
    const bool hasVolume = isWord("volume");
    if (hasVolume)
        volume = attribute("volume");
    const uint16_t version = versionAttribute();
    expect(Token::Gt);
    mActions.beginKit(name, hasVolume ? &volume : nullptr, version);
    do {
        if (open() != "SampleSlot")
            fail();
        advance();
        const int index = parseInt(attribute("index").c_str());
        ListScope attributes(*this);
        // Needs at least one slot attribute and takes them in any order. A repeated name is added
        // again, not replaced.
        do {
            if (mToken != Token::Word || !isSlotAttribute(mWord))
                fail();
            // Copied because attribute() reads on and changes mWord, while the key is still needed
            // for the list.
            const std::string key(mWord);
            (*attributes).add(key, attribute(key));
        } while (mToken == Token::Word);
        expect(Token::Gt);
        const PatchValue* values = (*attributes).values();
        mActions.kitSlot(index, values, (*attributes).count());
        // A slot needs at least one sample, and the samples follow the kitSlot() call one by one.
        do {
            if (open() != "Sample")
                fail();
            advance();
            const std::string file = attribute("file");
            const std::string low = attribute("lowVelo");
            const std::string high = attribute("highVelo");
            const std::string layer = attribute("layerVolume");
            // A sample ends either with "/>" or with an immediate closing tag; it has no contents
            // in either form.
            if (mToken == Token::SlashGt) {
                advance();
            } else {
                expect(Token::Gt);
                close("Sample");
            }
            mActions.kitSample(file, low, high, layer);
        } while (mToken == Token::Lt);
        close("SampleSlot");
        mActions.endKitSlot();
    } while (mToken == Token::Lt);
    close("TambrelPatch");
    mActions.endKit();
}
