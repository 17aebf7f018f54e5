// Feeds the patch-text element readers untrusted values and writes what they
// read. The flat elements must also survive a round trip: what is written,
// read into a fresh record and written again, gives the same text.
//
// Input: one byte choosing the element, one byte of element version, then
// lines "name=value" (a line without "=" is a name without a value).
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/Xml/EffectXml.h"
#include "Engine/Patch/Xml/GroupSettingsXml.h"
#include "Engine/Patch/Xml/GroupXml.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/Xml/LoopXml.h"
#include "Engine/Patch/Xml/ModulatorXml.h"
#include "Engine/Patch/PatchText.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "gp/File.h"
#include "gp/LocationPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A File that keeps what is written in memory.
class TextFile : public File {
public:
    // Reports the count back as given, so a writer sees each write as complete and never takes an
    // error path because of this class.
    int write(const void* buffer, int count) override
    {
        // A negative count cast to size_t would become a huge length, so only positive counts
        // reach the append.
        if (count > 0)
            mText.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count;
    }
    const std::string& text() const { return mText; }

private:
    std::string mText;
};

// Pairs whose texts live as long as the list.
class Pairs {
public:
    // Copies both texts and stores pointers to the copies, so the caller's strings may die right
    // after the call. A null value stays a null pointer, which readers can tell from an empty
    // text: the line "a" gives a null value, "a=" an empty one.
    void add(std::string name, const std::string* value)
    {
        mTexts.push_back(std::move(name));
        const char* n = mTexts.back().c_str();
        const char* v = nullptr;
        if (value) {
            mTexts.push_back(*value);
            v = mTexts.back().c_str();
        }
        mValues.push_back({n, v});
    }
    const PatchValue* data() const { return mValues.data(); }
    int count() const { return static_cast<int>(mValues.size()); }

private:
    // This must be a container that leaves its elements in place when it grows at the end, because
    // mValues points into these strings. In a vector, growth would move them, and a short text
    // stored inside the string object would change its address. A copied Pairs would still point
    // into the original's texts.
    std::deque<std::string> mTexts;
    std::vector<PatchValue> mValues;
};

// Traced on the lines "a=1", "b", an empty line and "c=": the pairs are a with "1", b with null,
// an empty name with null, and c with an empty value. A newline at the very end adds no further
// pair.
void splitInput(const uint8_t* data, size_t size, Pairs& pairs)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // Only the first equals sign splits, so "a=b=c" is the name "a" with the value "b=c".
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            pairs.add(line, nullptr);
        } else {
            const std::string value = line.substr(equals + 1);
            pairs.add(line.substr(0, equals), &value);
        }
        // After a last line without a newline this is one past the size, which ends the loop just
        // as well.
        start = end + 1;
    }
}

// The "V" values of written text in order, decoded as the scanner decodes them.
void valuesOf(const std::string& text, Pairs& pairs)
{
    static const std::string kName = "<V name=\"";
    static const std::string kValue = "\" value=\"";
    size_t at = 0;
    while ((at = text.find(kName, at)) != std::string::npos) {
        const size_t nameStart = at + kName.size();
        const size_t nameEnd = text.find(kValue, nameStart);
        // When the name's end is missing, npos plus the nine characters of kValue wraps round to
        // 8. The next find then only searches from there, and the check below aborts before either
        // position is used to cut text.
        const size_t valueStart = nameEnd + kValue.size();
        const size_t valueEnd = text.find("\"/>", valueStart);
        if (nameEnd == std::string::npos || valueEnd == std::string::npos)
            std::abort();
        // The text is copied out before the decoded temporary dies at the end of this statement.
        // Going through c_str also ends the value at its first zero byte.
        const std::string value = decodePatchValue(text.data() + valueStart, valueEnd - valueStart).c_str();
        // The name is passed on as written; only the value is decoded.
        pairs.add(text.substr(nameStart, nameEnd - nameStart), &value);
        // Resuming behind the value keeps its content from being searched for another element.
        at = valueEnd;
    }
}

// The value of attribute key in the first start line of element.
std::string attributeOf(const std::string& text, const std::string& element, const std::string& key)
{
    // The space after the name keeps a longer element name with the same beginning from matching.
    // It also means that an element without attributes is not found and gives an empty result.
    const size_t line = text.find("<" + element + " ");
    if (line == std::string::npos)
        return {};
    const size_t at = text.find(key + "=\"", line);
    if (at == std::string::npos)
        return {};
    // Skips the key, the equals sign and the opening quote: six characters for "type".
    const size_t start = at + key.size() + 2;
    return text.substr(start, text.find('"', start) - start);
}

// Writes first, reads what it wrote into a fresh record and writes that: the
// two texts must be equal.
template <class Record>
void roundTrip(const Record& first, const std::function<void(const Record&, File&)>& write,
               const std::function<void(Record&, const Pairs&, const std::string&)>& read)
{
    // Compares texts, not records, and starts from a record already read, not from the raw input.
    // A reader may therefore clamp or drop what it is given; the text written afterwards has to be
    // stable. If 999 were read as 127, both texts would have to say 127.
    TextFile a;
    write(first, a);
    Pairs pairs;
    valuesOf(a.text(), pairs);
    // Starts from the record's initial state, so a value the writer leaves out must be one that a
    // new record already has, or the texts differ.
    auto second = std::make_unique<Record>();
    // The whole text goes along because the pairs hold only the "V" values, while a modulator's
    // type and element name stand in the start line.
    read(*second, pairs, a.text());
    TextFile b;
    write(*second, b);
    if (a.text() != b.text())
        std::abort();
}

// Flat records read from the input, then checked by a round trip at the
// version their writer writes.
template <class Record>
void flat(const Pairs& input, uint16_t version, uint16_t writtenVersion,
          const std::function<int(Record&, const PatchValue*, int, uint16_t)>& read,
          const std::function<void(const Record&, File&)>& write)
{
    // The first read uses the version from the input, the second the writer's version. Reading the
    // written text at the input's version could apply an old format's conversion to values that
    // were already converted. The reader's result is ignored, so a record left by a failed read
    // must round-trip too.
    auto record = std::make_unique<Record>();
    read(*record, input.data(), input.count(), version);
    roundTrip<Record>(*record, write, [&](Record& r, const Pairs& p, const std::string&) {
        read(r, p.data(), p.count(), writtenVersion);
    });
}

// The sub-elements of an internal modulator, with their "type" attribute.
template <class Settings>
void subElement(const Pairs& input, uint16_t version, const char* element, const char* type)
{
    // These lambdas let the type of Settings pick the readXml and writeXml overloads, so one
    // template serves all the sub-elements.
    auto read = [](Settings& s, const PatchValue* v, int n, const char* t, uint16_t ver) {
        return readXml(s, v, n, t, ver);
    };
    auto write = [](const Settings& s, File& f) { writeXml(s, f, 0); };
    auto record = std::make_unique<Settings>();
    read(*record, input.data(), input.count(), type, version);
    roundTrip<Settings>(*record, write, [&](Settings& s, const Pairs& p, const std::string& text) {
        // The type comes from the written text, not from the input's choice, since the reader may
        // have settled on another one.
        const std::string written = attributeOf(text, element, "type");
        read(s, p.data(), p.count(), written.c_str(), 0x70);
    });
}

// The loops element always holds a zone's eight loops.
struct ZoneLoops {
    LoopRecord loops[kZoneLoops];
};

// Stands in for sample loading, so a zone's sample element can be read without opening a file. The
// zone is left untouched.
class NoPatchSamples : public ZoneSampleLoader {
public:
    int loadZoneSample(Zone&, const LocationPath&) override { return 0; }
};

// An entry that does nothing when applied, enough for the automation reader to have something to
// create and fill.
class Entry : public AutomationEntry {
public:
    void apply() override {}
};

const char* const kSubElements[] = {"LFO", "Envelope", "Arpegg", "EnvFollow", "Glide", "XSync", "None"};
const char* const kTypes[] = {"sine", "multi", "ahdsr", "kx9", "dbd", "_32step", "typeA", "typeB", "speed", "time", "x"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two bytes are enough: the pair list is then empty, and the chosen readers run with a count
    // of zero.
    if (size < 2)
        return 0;
    // The low five bits choose the case and the top three a variant within it. For example, 0x35
    // is 53: 53 % 32 is 21, the "Arpegg" element, and 53 >> 5 is 1, the type "multi".
    const int kind = data[0];
    const uint16_t version = data[1];
    Pairs input;
    splitInput(data + 2, size - 2, input);
    // Taken only after the split is done, because adding another pair could move the array.
    const PatchValue* v = input.data();
    const int n = input.count();
    const char* type = kTypes[(kind >> 5) % std::size(kTypes)];

    switch (kind % 32) {
    case 0:
        // The reader fills loops[0] alone. Since valuesOf does not separate elements, the values
        // of every loop in the written text come back to loops[0] as well.
        flat<ZoneLoops>(input, version, 0x60,
                        [](ZoneLoops& r, const PatchValue* p, int c, uint16_t) { return readLoopXml(r.loops[0], p, c); },
                        [](const ZoneLoops& r, File& f) { writeLoopsXml(r.loops, f, 0); });
        break;
    case 1:
        flat<StartCriteria>(input, version, 0x70, readStartCriteriaXml,
                            [](const StartCriteria& r, File& f) { writeStartCriteriaXml(r, f, 0, 0); });
        break;
    case 2:
        // Both reads use the same sample rate, so anything the reader derives from it comes out
        // alike.
        flat<GrainSettings>(
            input, version, 0x70,
            [](GrainSettings& r, const PatchValue* p, int c, uint16_t ver) { return readGrainXml(r, p, c, ver, 44100.0f); },
            [](const GrainSettings& r, File& f) { writeGrainXml(r, f, 0); });
        break;
    case 3:
        flat<PlayPosOffset>(input, version, 0x50, readPlayPosOffsetXml,
                            [](const PlayPosOffset& r, File& f) { writePlayPosOffsetXml(r, f, 0); });
        break;
    case 4:
        flat<LoopOffset>(input, version, 0x50, readLoopOffsetXml,
                         [](const LoopOffset& r, File& f) { writeLoopOffsetXml(r, f, 0); });
        break;
    case 5:
        flat<SendLevels>(input, version, 0x50, readSendLevelsXml,
                         [](const SendLevels& r, File& f) { writeSendLevelsXml(r, f, 0); });
        break;
    case 6:
        flat<VoiceGroup>(input, version, 0x60,
                         [](VoiceGroup& r, const PatchValue* p, int c, uint16_t ver) { return readVoiceGroupXml(r, p, c, ver); },
                         [](const VoiceGroup& r, File& f) { writeVoiceGroupXml(r, f, 0, 0); });
        break;
    case 7:
        flat<DelaySettings>(input, version, 0x50, readDelayXml, [](const DelaySettings& r, File& f) { writeDelayXml(r, f, 0); });
        break;
    case 8:
        flat<ChorusSettings>(input, version, 0x50, readChorusXml,
                             [](const ChorusSettings& r, File& f) { writeChorusXml(r, f, 0); });
        break;
    case 9:
        flat<FlangerSettings>(input, version, 0x50, readFlangerXml,
                              [](const FlangerSettings& r, File& f) { writeFlangerXml(r, f, 0); });
        break;
    case 10:
        flat<PhaserSettings>(input, version, 0x50, readPhaserXml,
                             [](const PhaserSettings& r, File& f) { writePhaserXml(r, f, 0); });
        break;
    case 11:
        flat<ReverbSettings>(input, version, 0x50, readReverbXml,
                             [](const ReverbSettings& r, File& f) { writeReverbXml(r, f, 0); });
        break;
    case 12:
        flat<CompressorSettings>(input, version, 0x60, readCompressorXml,
                                 [](const CompressorSettings& r, File& f) { writeCompressorXml(r, f, 0); });
        break;
    case 13:
        flat<LofiSettings>(input, version, 0x60, readLoFiXml, [](const LofiSettings& r, File& f) { writeLoFiXml(r, f, 0); });
        break;
    case 14:
        flat<StereoSettings>(input, version, 0x70, readStereoXml,
                             [](const StereoSettings& r, File& f) { writeStereoXml(r, f, 0); });
        break;
    case 15:
        flat<DistortionSettings>(input, version, 0x60, readDistortionXml,
                                 [](const DistortionSettings& r, File& f) { writeDistortionXml(r, f, 0); });
        break;
    case 16:
        // Reader and writer must be given the same flag, or the round trip would compare two
        // different forms.
        flat<FilterSettings>(
            input, version, 0x70,
            [](FilterSettings& r, const PatchValue* p, int c, uint16_t ver) { return readFilterXml(r, p, c, ver, true); },
            [](const FilterSettings& r, File& f) { writeFilterXml(r, f, 0, true); });
        break;
    case 17:
        flat<FilterEffectSettings>(
            input, version, 0x60,
            [](FilterEffectSettings& r, const PatchValue* p, int c, uint16_t ver) {
                // Only the first of the two versions follows the input and later the written text;
                // the last argument stays 0x70 in both reads.
                return readFilterEffectXml(r, p, c, ver, 0x70);
            },
            [](const FilterEffectSettings& r, File& f) { writeFilterEffectXml(r, f, 0); });
        break;
    case 18:
        flat<InverterSettings>(input, version, 0x60, readInverterXml,
                               [](const InverterSettings& r, File& f) { writeInverterXml(r, f, 0); });
        break;
    case 19:
        // The name has to be the one the writer uses for this element, because the second read
        // looks up the type attribute under it.
        subElement<LfoSettings>(input, version, "LFO", type);
        break;
    case 20:
        subElement<EnvelopeSettings>(input, version, "Envelope", type);
        break;
    case 21:
        subElement<StepSettings>(input, version, "Arpegg", type);
        break;
    case 22:
        subElement<EnvelopeFollowerSettings>(input, version, "EnvFollow", type);
        break;
    case 23:
        subElement<GlideSettings>(input, version, "Glide", type);
        break;
    case 24: {
        // Element and type come from the same three bits and so change together: kind 56 gives
        // "Envelope" with "multi". The value 7 wraps round to "LFO".
        const char* sub = kSubElements[(kind >> 5) % std::size(kSubElements)];
        auto m = std::make_unique<InternalModulator>();
        readXml(*m, v, n, sub, type, version, version);
        roundTrip<InternalModulator>(
            *m, [](const InternalModulator& r, File& f) { writeXml(r, f, 0, 0); },
            [](InternalModulator& r, const Pairs& p, const std::string& text) {
                // Finds out which element the writer chose, as it may differ from the one asked
                // for. If several names occur in the text, the last one in the table wins; if none
                // does, the reader gets null.
                std::string element;
                for (const char* name : kSubElements) {
                    if (text.find(std::string("<") + name + " ") != std::string::npos)
                        element = name;
                }
                const std::string written = attributeOf(text, element, "type");
                readXml(r, p.data(), p.count(), element.empty() ? nullptr : element.c_str(), written.c_str(), 0x50,
                        0x70);
            });
        break;
    }
    case 25: {
        auto m = std::make_unique<ExternalModulator>();
        readXml(*m, v, n, version);
        // The second reader gets the same pairs on the same modulator, so it also meets names
        // meant for the first.
        if (kind & 0x20)
            readModTable(*m, v, n, version);
        // The texts are not compared here: the writer only has to cope with whatever the readers
        // left behind.
        TextFile out;
        writeXml(*m, out, 0, 0);
        break;
    }
    case 26: {
        auto routes = std::make_unique<ModulatorRoutes>();
        readModulationRoutesXml(*routes, v, n);
        roundTrip<ModulatorRoutes>(
            *routes, [](const ModulatorRoutes& r, File& f) { writeModulationRoutesXml(r, f, 0); },
            [](ModulatorRoutes& r, const Pairs& p, const std::string&) { readModulationRoutesXml(r, p.data(), p.count()); });
        break;
    }
    case 27: {
        auto zone = std::make_unique<Zone>();
        // The three zone readers get the same pairs one after another, so each also meets the
        // other two's names, and the zone written at the end holds the sum of their effects.
        readParameterXml(*zone, v, n, version);
        NoPatchSamples loader;
        readSampleXml(*zone, v, n, version, LocationPath(), kind & 0x20 ? 1 : 0, loader);
        // The loop index runs from -1 to 6, so the reader also has to handle one below the first
        // loop: kind 27 gives -1, kind 251 gives 6.
        readLoopXml(*zone, (kind >> 5) - 1, v, n, version);
        TextFile out;
        writeXml(*zone, out, 0, 0, kZonePathAsStored, LocationPath());
        break;
    }
    default: {
        auto instrument = std::make_unique<Instrument>();
        // Must come before groups[0] is dereferenced below; the readers for group 0 depend on it
        // as well.
        instrument->createDefaultGroup(44100.0f, 120.0f);
        Group& group = *instrument->groups[0];
        switch (kind % 32) {
        case 28:
            readParameterXml(*instrument, v, n);
            // The voice group index is 0 to 7, from the top three bits.
            readVoiceGroupXml(*instrument, kind >> 5, v, n, version);
            break;
        case 29:
            readParameterXml(group, v, n);
            // The arguments share bits and do not vary independently. Kind 125 gives 15 for kind
            // >> 3, 1 for kind >> 6, and a set flag.
            readSubElementXml(group, v, n, kind >> 3, version, kind >> 6, kind & 0x20);
            break;
        case 30:
            readElementXml(*instrument, v, n, kind >> 3, version, version, kind & 0x20);
            // Works on the instrument as the element reader above left it, with the same pairs.
            readGroupElementXml(*instrument, 0, v, n, kind >> 3, version, kind >> 6, kind & 0x20);
            break;
        default: {
            // Ignores the number it is asked for and always returns an entry, so the automation
            // reader never sees the factory fail.
            const AutomationEntryFactory create = [](int) { return std::make_unique<Entry>(); };
            readXml(instrument->automation, v, n, version, create, kind & 0x20 ? 0 : -1, 0);
            // This and the next two readers use the same index, 0 to 3, within one group, so they
            // run on what the earlier ones left there.
            readInternalModulatorXml(group, v, n, kind >> 6, "LFO", type, version, version);
            readExternalModulatorXml(group, v, n, kind >> 6, version);
            readModTableXml(group, v, n, kind >> 6, version);
            break;
        }
        }
        // All four instrument cases end here. Writing the whole instrument visits the state the
        // readers left, so a bad value that did no harm while being read can still show up.
        TextFile out;
        writeXml(*instrument, out, 0, 0, kZonePathAsStored, LocationPath(), 120.0f);
        break;
    }
    }
    return 0;
}
