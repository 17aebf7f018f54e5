#pragma once

#include "Engine/Model/AutomationList.h"
#include "Engine/Model/PatchValue.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "gp/File.h"
#include "gp/SaveFormatLevel.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Instrument;
class Multi;

// Sets the level patches are saved at for one test, then puts the old one back.
class SaveLevelScope {
public:
    explicit SaveLevelScope(int level) : mPrevious(saveFormatLevel.load()) { saveFormatLevel = level; }
    ~SaveLevelScope() { saveFormatLevel = mPrevious; }

private:
    int mPrevious;
};

// A File that keeps what is written to it, for checking element text.
class TextCaptureFile : public File {
public:
    int write(const void* buffer, int count) override;
    const std::string& text() const { return mText; }
    void clear() { mText.clear(); }

private:
    std::string mText;
};

// The element tree of patch text as the writers lay it out: one tag or one
// "V" per line. Values are decoded as the scanner decodes them. This is only
// a test's view of the text, not the patch parser.
struct PatchNode {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<PatchNode> children;
    bool empty = false; // written as "<Name .../>"

    const PatchNode* child(const std::string& childName, int nth = 0) const;
    std::vector<const PatchNode*> childrenNamed(const std::string& childName) const;
    std::string attribute(const std::string& key) const;
};

// Parses the text into a root node whose children are the top-level
// elements; a line the layout does not allow fails the test.
PatchNode parsePatchTree(const std::string& text);

// Name and value pointers into strings the object owns.
class PairList {
public:
    PairList() = default;
    explicit PairList(const std::vector<std::pair<std::string, std::string>>& pairs);
    PairList(std::initializer_list<std::pair<const char*, const char*>> pairs);
    void append(const std::vector<std::pair<std::string, std::string>>& pairs);
    // A pair whose value is missing altogether.
    void appendWithoutValue(const char* name);

    const PatchValue* data() const { return mValues.data(); }
    int count() const { return static_cast<int>(mValues.size()); }

private:
    void rebuild();

    std::vector<std::pair<std::string, std::string>> mStrings;
    std::vector<bool> mHasValue;
    std::vector<PatchValue> mValues;
};

uint16_t versionOf(const PatchNode& node);

// An automation entry that does nothing when applied.
class TestAutomationEntry : public AutomationEntry {
public:
    void apply() override {}
};
AutomationEntryFactory testAutomationFactory();

// Gives zones no sample but remembers the locations asked for.
class RecordingSampleLoader : public ZoneSampleLoader {
public:
    int loadZoneSample(Zone& zone, const LocationPath& location) override;
    std::vector<std::string> locations;
    int result = 0;
    // When set, zones get this sample (not owned).
    class Sample* sample = nullptr;
};

// Hands the pairs of a program element to the element readers in the order
// and with the arguments the patch parser uses, into a fresh instrument.
void readProgramTree(const PatchNode& program, Instrument& instrument, ZoneSampleLoader& loader);
// The same for a bank into a multi; slots are obtained by index.
void readBankTree(const PatchNode& bank, Multi& multi, ZoneSampleLoader& loader);
