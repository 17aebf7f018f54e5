#pragma once

#include "Engine/Model/PatchValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The patch text scanner and grammar. One PatchParser object per parse; it
// keeps no global state, so several parses may run at once on different
// threads. Quoted values are kept whole, whatever their length.

// Where the parser gets its text: at most count bytes into buffer, 0 at the
// end of the input.
using PatchInput = std::function<size_t(char* buffer, size_t count)>;

// The input of a text held in memory, from its start; text must outlive the
// parse.
PatchInput patchTextInput(std::string_view text);

// Levels of the element a value list belongs to.
enum PatchLevel : int {
    kPatchLevelGroup = 0,
    kPatchLevelZone = 1,
    kPatchLevelProgram = 2,
    kPatchLevelBank = 3,
    kPatchLevelPreset = 4,
    kPatchLevelAutomation = 5,
};

// One finished element handed to the actions: the values of its "V" items in
// file order, the version and index attributes that go with it.
struct PatchElement {
    int level = 0;
    int kind = 0; // PatchElementKind
    const PatchValue* values = nullptr;
    int count = 0;
    bool hasList = false;      // false for the empty forms ("<E .../>")
    uint16_t version = 0;      // the element's own version
    uint16_t innerVersion = 0; // FXFilter: its Filter's; QwSS_IntMod: the module element's
    int index = 0;             // index attribute where the element has one
    const char* subElement = nullptr; // QwSS_IntMod: "LFO", "Envelope", ...
    const char* subType = nullptr;    // QwSS_IntMod: the module's "type"
    // QwSS_ExtMod: its nested ModTable, applied after the modulator's values.
    const PatchValue* modTable = nullptr;
    int modTableCount = 0;
    bool hasModTable = false;
    uint16_t modTableVersion = 0;
};

struct PatchListForm;

// What the parser calls at each recognised piece. Attribute texts are passed
// as the file holds them (decoded); indices in C atoi form.
class PatchTextActions {
public:
    virtual ~PatchTextActions() = default;
    virtual void beginBank(const std::string& name, uint16_t version) = 0;
    virtual void endBank() = 0;
    virtual void beginProgram(int index, const std::string& name, uint16_t version) = 0;
    virtual void endProgram() = 0;
    virtual void beginGroup(int index, const std::string& name, uint16_t version) = 0;
    virtual void endGroup() = 0;
    virtual void beginZone(int index, int groupIndex, uint16_t version) = 0;
    virtual void endZone() = 0;
    virtual void beginPreset(uint16_t version) = 0;
    virtual void endPreset() = 0;
    virtual void assignValues(const PatchElement& element) = 0;

    // Drum kits: attribute values as pairs.
    virtual void beginKit(const std::string& name, const std::string* volume, uint16_t version) {}
    virtual void kitSlot(int index, const PatchValue* attributes, int count) {}
    virtual void kitSample(const std::string& file, const std::string& lowVelocity, const std::string& highVelocity,
                           const std::string& layerVolume) {}
    virtual void endKitSlot() {}
    virtual void endKit() {}

    // A syntax error at line ("parse error").
    virtual void parseError(const char* message, int line) = 0;
    // Each line feed outside a quoted value; the new line number.
    virtual void lineRead(int line) {}
};

// Actions that do nothing with any piece: a reader that wants only some
// of them overrides those.
class EmptyPatchTextActions : public PatchTextActions {
public:
    void beginBank(const std::string&, uint16_t) override {}
    void endBank() override {}
    void beginProgram(int, const std::string&, uint16_t) override {}
    void endProgram() override {}
    void beginGroup(int, const std::string&, uint16_t) override {}
    void endGroup() override {}
    void beginZone(int, int, uint16_t) override {}
    void endZone() override {}
    void beginPreset(uint16_t) override {}
    void endPreset() override {}
    void assignValues(const PatchElement&) override {}
    void parseError(const char*, int) override {}
};

// Results of PatchParser::parse.
enum PatchParseResult : int {
    kPatchParseAccepted = 0,
    kPatchParseFailed = 1, // a syntax error from which it could not recover
};

class PatchParser {
public:
    static constexpr size_t kReadSize = 32768;

    PatchParser(PatchInput input, PatchTextActions& actions);
    ~PatchParser();
    PatchParser(const PatchParser&) = delete;
    PatchParser& operator=(const PatchParser&) = delete;

    // Parses one patch text. Syntax errors inside value lists are reported
    // and skipped; any other error ends the parse.
    PatchParseResult parse();
    // Reads the rest of the input, so that a stream is left drained.
    void drain();
    // The current line (1 at the start).
    int line() const { return mLine; }
    // Errors reported through parseError.
    int errorCount() const { return mErrors; }

private:
    enum class Token { End, Lt, Gt, LtQuestion, QuestionGt, LtSlash, SlashGt, Equals, String, Word, Other };
    struct ValueList;
    struct Abort {};

    // Scanner.
    bool fill();
    int peekByte();
    void scan();
    void scanString();
    // Moves past the bytes stop() does not take, handing each buffered run
    // to take(begin, end); false, with the token at End, when the input
    // ends first.
    template <class Stop, class Take>
    bool runUntil(Stop stop, Take take);

    // Grammar helpers.
    void advance();
    [[noreturn]] void fail();
    void syntaxError();
    void expect(Token token);
    void expectWord(std::string_view word);
    bool isWord(std::string_view word) const { return mToken == Token::Word && mWord == word; }
    // "<" then the word that follows, not yet taken.
    std::string_view open();
    std::string attribute(std::string_view name);
    uint16_t versionAttribute();
    void close(std::string_view element);

    // A value list; answers the follower word that ended it (after "<",
    // taken) or an empty view when "</" ended it (not taken).
    std::string_view valueList(ValueList& list, std::initializer_list<std::string_view> followers = {});
    bool valueItem(ValueList& list);
    // word="text" inside a value item; false, with nothing reported, when
    // it is not that.
    bool valueAttribute(std::string_view word, std::string& text);
    void recover();
    // Skips to the next "<" or "</" token (or the end) as scan() would
    // reach it, counting lines.
    void skipToTag();

    // An element of one value list as its form says, its name taken or
    // next; version stands where the form has no version attribute.
    void listElement(const PatchListForm& form, int level, uint16_t version = 0);
    void nextListElement(const PatchListForm& form, int level, uint16_t version = 0);
    // The element of form when word names it, then the next word; else word.
    std::string_view optionalListElement(std::string_view word, const PatchListForm& form, int level);
    // element (its name taken) holding one or more elements of form.
    void repeatedListElement(std::string_view element, const PatchListForm& form, int level);
    void document();
    void bank();
    void program(bool inBank);
    void group();
    void zone();
    void preset();
    void kit();
    void automation(int level);
    // A versioned element (the word already taken); its list into list.
    bool versioned(std::string_view element, ValueList& list, uint16_t& version);
    void filterEffect(int level);
    void childList(std::string_view element, std::string_view child, void (PatchParser::*item)());
    void internalModulator(int level);
    void externalModulator();
    void staticModulator();
    void loop();
    void internalModulatorItem();
    void dispatch(PatchElement& element, ValueList& list);

    PatchInput mInput;
    PatchTextActions& mActions;
    // The unread text from mPos to mEnd. Left uncleared: only the bytes the
    // input delivered are read, and a parse of a short text would otherwise
    // clear the whole first read's room.
    std::unique_ptr<char[]> mBuffer;
    size_t mCapacity = 0;
    size_t mPos = 0;
    size_t mEnd = 0;
    bool mInputEnded = false;

    Token mToken = Token::End;
    std::string_view mWord;
    std::string mText; // the string token's value
    int mLine = 1;
    int mRecovering = 0; // tokens still to shift before errors are reported again
    int mErrors = 0;

    std::vector<ValueList*> mFreeLists;
    ValueList* takeList();
    void giveList(ValueList* list);
    friend class ListScope;
};
