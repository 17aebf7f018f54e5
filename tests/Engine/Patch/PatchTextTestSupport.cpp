/*
 * Rebuilds a model from patch text for tests, in two stages. parsePatchTree turns the lines into a
 * tree of PatchNodes; readProgramTree and readBankTree then walk such a tree and hand each
 * element's values, version and index to the matching reader. A PairList sits between the two,
 * giving the readers an array of pointers into strings it owns. Conversions and default orders run
 * only after the elements they depend on have been read. Lines that break the layout are reported
 * as test failures, and parsing goes on.
 */
#include "PatchTextTestSupport.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/Xml/GroupXml.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/Xml/ModulatorXml.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Patch/PatchText.h"
#include "gp/LocationPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

int TextCaptureFile::write(const void* buffer, int count)
{
    // A negative count cast to size_t would become a huge length, so only positive counts are
    // appended. The count is returned unchanged, which reports a complete write.
    if (count > 0)
        mText.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
}

const PatchNode* PatchNode::child(const std::string& childName, int nth) const
{
    for (const PatchNode& c : children) {
        // nth is lowered only when the name matches, because && stops early otherwise. With nth =
        // 1 the first match is passed over and the second returned; null means there were too few.
        if (c.name == childName && nth-- == 0)
            return &c;
    }
    return nullptr;
}

std::vector<const PatchNode*> PatchNode::childrenNamed(const std::string& childName) const
{
    // The pointers lead into this node's own children, in document order, and last only while that
    // vector is unchanged.
    std::vector<const PatchNode*> found;
    for (const PatchNode& c : children) {
        if (c.name == childName)
            found.push_back(&c);
    }
    return found;
}

std::string PatchNode::attribute(const std::string& key) const
{
    // A missing attribute and an empty one both give an empty string; intAttribute relies on this
    // to choose its fallback.
    auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
}

namespace {

std::string decoded(const std::string& raw)
{
    // The returned std::string copies the characters before the temporary String is destroyed.
    return decodePatchValue(raw.data(), raw.size()).c_str();
}

// "<Name a="x" b="y">", "<Name .../>", "</Name>"; false for other text.
bool parseTag(const std::string& line, std::string& name, std::map<std::string, std::string>& attributes,
              bool& closing, bool& empty)
{
    // The shortest tag is "<a>". Three characters also make the reads of line[1] and line[end - 1]
    // below valid.
    if (line.size() < 3 || line.front() != '<' || line.back() != '>')
        return false;
    size_t p = 1;
    closing = line[1] == '/';
    if (closing)
        ++p;
    // end is the index of the final ">" or, in an empty tag, of the "/" before it, so neither
    // becomes part of a name. In <V a="1"/> the ">" is at 9 and end becomes 8.
    size_t end = line.size() - 1;
    empty = !closing && line[end - 1] == '/';
    if (empty)
        --end;
    size_t nameEnd = p;
    while (nameEnd < end && line[nameEnd] != ' ')
        ++nameEnd;
    name = line.substr(p, nameEnd - p);
    p = nameEnd;
    while (p < end) {
        while (p < end && line[p] == ' ')
            ++p;
        if (p >= end)
            break;
        const size_t eq = line.find('=', p);
        if (eq == std::string::npos || eq + 1 >= end || line[eq + 1] != '"')
            return false;
        // Quotes inside a value are written as &quot;, so the next plain quote ends it. A ">" may
        // stand inside the value.
        const size_t close = line.find('"', eq + 2);
        if (close == std::string::npos || close > end)
            return false;
        // The value is decoded only after it has been cut out, so a decoded quote can't end it
        // early.
        attributes[line.substr(p, eq - p)] = decoded(line.substr(eq + 2, close - eq - 2));
        p = close + 1;
    }
    return !name.empty();
}

} // namespace

PatchNode parsePatchTree(const std::string& text)
{
    PatchNode root;
    // The stack of elements still open, with the root at the bottom. Tags and values go to the
    // node on top.
    std::vector<PatchNode*> open{&root};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Only the leading spaces are dropped; the depth of indentation isn't checked here.
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        line = line.substr(first);
        if (line.rfind("<?xml", 0) == 0)
            continue;
        std::string name;
        std::map<std::string, std::string> attributes;
        bool closing = false;
        bool empty = false;
        if (!parseTag(line, name, attributes, closing, empty)) {
            ADD_FAILURE() << "line " << number << " is not a tag: " << line;
            continue;
        }
        if (name == "V") {
            if (!empty || attributes.size() != 2 || !attributes.count("name") || !attributes.count("value"))
                ADD_FAILURE() << "line " << number << " is not a value: " << line;
            // A malformed value is still recorded after its failure is reported; operator[]
            // supplies an empty string for an attribute that is absent.
            open.back()->values.emplace_back(attributes["name"], attributes["value"]);
            continue;
        }
        if (closing) {
            // The root has no tag of its own, so the size check keeps it from being popped. After
            // a mismatch the stack stays as it is.
            if (open.size() < 2 || open.back()->name != name)
                ADD_FAILURE() << "line " << number << " closes what is not open: " << line;
            else
                open.pop_back();
            continue;
        }
        PatchNode node;
        node.name = name;
        node.attributes = attributes;
        node.empty = empty;
        // Adding a child may move its earlier siblings in memory, but those are closed and no
        // longer on the stack. The pointer pushed next must be to the copy in the vector, not to
        // the local node.
        open.back()->children.push_back(node);
        if (!empty)
            open.push_back(&open.back()->children.back());
    }
    // Only the root should be left; otherwise the innermost open element is named.
    if (open.size() != 1)
        ADD_FAILURE() << open.back()->name << " is never closed";
    return root;
}

PairList::PairList(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    append(pairs);
}

PairList::PairList(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    for (const auto& p : pairs) {
        // A std::string can't be built from a null pointer, so an empty one is stored and
        // mHasValue remembers that the value was missing.
        mStrings.emplace_back(p.first, p.second ? p.second : "");
        mHasValue.push_back(p.second != nullptr);
    }
    rebuild();
}

void PairList::append(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    for (const auto& p : pairs) {
        mStrings.push_back(p);
        mHasValue.push_back(true);
    }
    rebuild();
}

void PairList::appendWithoutValue(const char* name)
{
    mStrings.emplace_back(name, "");
    mHasValue.push_back(false);
    rebuild();
}

void PairList::rebuild()
{
    // Adding to mStrings can move the strings and with them the characters of short ones, so every
    // pointer is taken afresh. Pointers obtained from data() before an append must not be used
    // after it.
    mValues.clear();
    for (size_t i = 0; i < mStrings.size(); ++i)
        mValues.push_back(PatchValue{mStrings[i].first.c_str(), mHasValue[i] ? mStrings[i].second.c_str() : nullptr});
}

uint16_t versionOf(const PatchNode& node)
{
    // The temporary attribute string lives until the call has returned, which keeps the pointer
    // valid during parsing.
    return parsePatchVersion(node.attribute("version").c_str());
}

AutomationEntryFactory testAutomationFactory()
{
    // The int argument is ignored: each call makes a new entry of the same do-nothing type.
    return [](int) { return std::make_unique<TestAutomationEntry>(); };
}

int RecordingSampleLoader::loadZoneSample(Zone& zone, const LocationPath& location)
{
    // The location is recorded before the result is looked at, so failed loads are listed too.
    locations.push_back(location.toText(kStyleSlash).c_str());
    // The zone gets the sample only on success; with a nonzero result its sample stays as it was.
    if (result == 0 && sample)
        zone.sample = sample;
    return result;
}

namespace {

int intAttribute(const PatchNode& node, const char* key, int fallback)
{
    const std::string text = node.attribute(key);
    // The fallback covers only missing or empty text. Text that doesn't start with a number gives
    // 0 from atoi.
    return text.empty() ? fallback : std::atoi(text.c_str());
}

const std::map<std::string, int>& settingsKinds()
{
    // The names serve both as a filter and as a lookup for group and program elements. A name that
    // is neither here nor handled by its own branch is skipped without a failure.
    static const std::map<std::string, int> kinds = {
        {"SendLevels", kPatchSendLevels},       {"PlayPosOffset", kPatchPlayPosOffset},
        {"LoopOffset", kPatchLoopOffset},       {"Filter", kPatchFilter},
        {"Grain", kPatchGrain},                 {"StartCriteria", kPatchStartCriteria},
        {"FXCompressor", kPatchCompressor},     {"FXInverter", kPatchInverter},
        {"FXLoFi", kPatchLoFi},                 {"FXShaper", kPatchShaper},
        {"FXStereo", kPatchStereo},             {"FXDistortion", kPatchDistortion},
        {"FXFilter", kPatchFilterEffect},       {"FXDelay", kPatchDelay},
        {"FXChorus", kPatchChorus},             {"FXFlanger", kPatchFlanger},
        {"FXPhaser", kPatchPhaser},             {"FXReverb", kPatchReverb},
    };
    return kinds;
}

void readAutomation(const PatchNode& element, AutomationList& list, int groupIndex, int slot)
{
    // Each AutObj carries its own version; one without values is never passed to the reader.
    for (const PatchNode* obj : element.childrenNamed("AutObj")) {
        if (obj->values.empty())
            continue;
        const PairList pairs(obj->values);
        readXml(list, pairs.data(), pairs.count(), versionOf(*obj), testAutomationFactory(), groupIndex, slot);
    }
}

void readGroupTree(const PatchNode& node, Instrument& instrument, int slot)
{
    Group* group = instrument.addGroup(-1, 44100.0f, 120.0f);
    // ASSERT_NE returns from the function on failure, which is why this function has to return
    // void.
    ASSERT_NE(group, nullptr);
    // Taking the last index is right only while addGroup puts the new group at the end.
    const int g = instrument.numGroups - 1;
    group->name = String(node.attribute("name").c_str());
    // This is the index written in the text, or -1 without one, and goes only to the automation
    // reader. The element readers get g, the group's position in the instrument; the two can
    // differ.
    const int indexAttribute = intAttribute(node, "index", -1);
    for (const PatchNode& c : node.children) {
        if (c.name == "Parameters") {
            const PairList pairs(c.values);
            readParameterXml(*group, pairs.data(), pairs.count());
        } else if (c.name == "Automation") {
            readAutomation(c, group->automation, indexAttribute, slot);
        } else if (c.name == "GroupStart") {
            for (const PatchNode& s : c.children) {
                if (s.values.empty())
                    continue;
                const PairList pairs(s.values);
                readGroupElementXml(instrument, g, pairs.data(), pairs.count(), kPatchStartCriteria, versionOf(s),
                                               intAttribute(s, "index", 0), false);
            }
        } else if (c.name == "IntModulators") {
            for (const PatchNode& m : c.children) {
                // The modulator's own values and those of its first child go to the reader as one
                // array, own values first: two and three make five. Without a child the name and
                // type are null and the second version is 0.
                PairList pairs(m.values);
                const PatchNode* sub = m.children.empty() ? nullptr : &m.children.front();
                if (sub)
                    pairs.append(sub->values);
                if (pairs.count() == 0)
                    continue;
                readInternalModulatorXml(*group, pairs.data(), pairs.count(), intAttribute(m, "index", -1),
                                                sub ? sub->name.c_str() : nullptr,
                                                sub ? sub->attribute("type").c_str() : nullptr, versionOf(m),
                                                sub ? versionOf(*sub) : 0);
            }
        } else if (c.name == "ExtModulators") {
            for (const PatchNode& m : c.children) {
                const int k = intAttribute(m, "index", -1);
                if (!m.values.empty()) {
                    const PairList pairs(m.values);
                    readExternalModulatorXml(*group, pairs.data(), pairs.count(), k, versionOf(m));
                }
                // The table is read after the modulator's values, under the modulator's index k
                // but with its own version.
                if (const PatchNode* table = m.child("ModTable")) {
                    const PairList pairs(table->values);
                    if (pairs.count() > 0)
                        readModTableXml(*group, pairs.data(), pairs.count(), k, versionOf(*table));
                }
            }
        } else if (settingsKinds().count(c.name)) {
            if (c.values.empty())
                continue;
            const PairList pairs(c.values);
            readGroupElementXml(instrument, g, pairs.data(), pairs.count(), settingsKinds().at(c.name), versionOf(c),
                                           intAttribute(c, "index", 0), false);
        }
    }
    // These conversions follow the loop so that they see all the modulators and settings of the
    // group, whatever the order of its elements.
    group->convertOldFilterModulation();
    group->convertSyncModulators();
    group->convertOldStepPitchRoutes();
    for (ExternalModulator& m : group->externalModulators)
        m.upgradeInvertedTable();
}

void readZoneTree(const PatchNode& node, Instrument& instrument, ZoneSampleLoader& loader)
{
    // Without a zone there is nothing to fill, so the whole element is dropped and no failure is
    // reported.
    Zone* zone = instrument.addZone(intAttribute(node, "groupIdx", -1));
    if (!zone)
        return;
    // Parameters and the sample are read with the zone's version, while each loop brings its own.
    const uint16_t version = versionOf(node);
    for (const PatchNode& c : node.children) {
        if (c.name == "Parameters") {
            const PairList pairs(c.values);
            readParameterXml(*zone, pairs.data(), pairs.count(), version);
        } else if (c.name == "Loops") {
            for (const PatchNode& loop : c.children) {
                const PairList pairs(loop.values);
                readLoopXml(*zone, intAttribute(loop, "index", -1), pairs.data(), pairs.count(), versionOf(loop));
            }
        } else if (c.name == "Sample" && !c.values.empty()) {
            const PairList pairs(c.values);
            const int result = readSampleXml(*zone, pairs.data(), pairs.count(), version, LocationPath(), 0, loader);
            if (result != 0) {
                // A failed read removes the zone only if it has no sample. The return must follow
                // at once, since zone may no longer be valid; the remaining children are left
                // unread in either case.
                if (zone->sample == nullptr)
                    instrument.removeZone(instrument.indexOfZone(zone));
                return;
            }
        }
    }
}

} // namespace

void readProgramTree(const PatchNode& program, Instrument& instrument, ZoneSampleLoader& loader)
{
    // The slot is passed on to the automation readers of the program and its groups. The program's
    // own automation uses -1 as group index.
    const int slot = intAttribute(program, "index", 0);
    instrument.name = String(program.attribute("name").c_str());
    for (const PatchNode& c : program.children) {
        if (c.name == "Parameters") {
            const PairList pairs(c.values);
            readParameterXml(instrument, pairs.data(), pairs.count());
        } else if (c.name == "Automation") {
            readAutomation(c, instrument.automation, -1, slot);
        } else if (c.name == "Polyphony") {
            for (const PatchNode& v : c.children) {
                const PairList pairs(v.values);
                readVoiceGroupXml(instrument, intAttribute(v, "index", -1), pairs.data(), pairs.count(), versionOf(v));
            }
        } else if (c.name == "FXFilter") {
            // This branch must stand before the settingsKinds lookup, which also knows FXFilter
            // but would leave out the nested Filter. Both sets of values go in one call, each with
            // its version.
            const PatchNode* filter = c.child("Filter");
            PairList pairs(c.values);
            if (filter)
                pairs.append(filter->values);
            if (pairs.count() > 0)
                readElementXml(instrument, pairs.data(), pairs.count(), kPatchFilterEffect, versionOf(c),
                                          filter ? versionOf(*filter) : 0, false);
        } else if (settingsKinds().count(c.name)) {
            if (c.values.empty())
                continue;
            const PairList pairs(c.values);
            readElementXml(instrument, pairs.data(), pairs.count(), settingsKinds().at(c.name), versionOf(c), 0, false);
        } else if (c.name == "Groups") {
            for (const PatchNode& g : c.children)
                readGroupTree(g, instrument, slot);
        } else if (c.name == "Zones") {
            for (const PatchNode& z : c.children)
                readZoneTree(z, instrument, loader);
        }
    }
    // Default effect orders and modulator targets wait until all groups and zones have been read;
    // the groups come first, then the instrument itself.
    for (int g = 0; g < instrument.numGroups; ++g) {
        instrument.groups[g]->assignDefaultEffectOrder();
        instrument.groups[g]->fixModulatorIntensityTargets();
    }
    instrument.assignDefaultEffectOrder();
}

void readBankTree(const PatchNode& bank, Multi& multi, ZoneSampleLoader& loader)
{
    multi.name = String(bank.attribute("name").c_str());
    for (const PatchNode& c : bank.children) {
        if (c.name == "Parameters") {
            const PairList pairs(c.values);
            // The bank's version is used here, not one from the Parameters element.
            readParameterXml(multi, pairs.data(), pairs.count(), versionOf(bank));
        } else if (c.name == "QwSS_Program") {
            // The slot comes from the program's index, or -1 without one. If no instrument is
            // returned, that program is skipped and the rest of the bank is still read.
            Instrument* instrument = multi.obtainInstrument(intAttribute(c, "index", -1), nullptr);
            if (instrument)
                readProgramTree(c, *instrument, loader);
        }
    }
}
