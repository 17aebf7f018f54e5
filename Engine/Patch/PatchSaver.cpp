#include "Engine/Patch/PatchSaver.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/InstrumentXml.h"
#include "Engine/Patch/ZoneXml.h"
#include "gp/CompressedFile.h"
#include "gp/CompressedMemoryFile.h"
#include "gp/SaveFormatLevel.h"

#include <ctime>

namespace {

constexpr TypeCode kInstrumentTypeCode = makeTypeCode("QwKI");
constexpr TypeCode kMultiTypeCode = makeTypeCode("QwKM");

void writeDeclaration(File& file)
{
    writeFormattedLine(file, 0, "<?xml version=\"1.0\"?>");
}

bool writeHeader(CompressedFile& file, const PatchHeader& header)
{
    unsigned char bytes[PatchHeader::kSize];
    header.encode(bytes);
    return file.rawWrite(bytes, static_cast<int>(sizeof bytes)) == static_cast<int>(sizeof bytes);
}

uint32_t multiSampleSizes(const Multi& multi)
{
    uint64_t sum = 0;
    for (Instrument* in : multi.instruments) {
        if (in)
            sum += in->sumSampleSizes(true);
    }
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

template <class WriteText>
PatchSaveResult saveFile(const LocationPath& location, TypeCode type, const PatchHeader& header, WriteText writeText)
{
    PatchSaveResult result;
    CompressedFile file;
    if (file.open(location, true, true, false, type) != kFileOk) {
        result.error = "The file could not be created.";
        return result;
    }
    const bool headerWritten = writeHeader(file, header);
    if (headerWritten)
        writeText(file);
    // close() keeps the previous file unless every byte was written.
    if (!headerWritten || file.close() == 0) {
        file.close();
        result.error = "The file could not be written; the previous version was kept.";
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace

PatchHeader makePatchHeader(PatchFileKind kind, uint16_t moduleKind, uint32_t sampleSizeSum)
{
    PatchHeader header;
    header.magic = patchMagic(kind);
    header.formatLevel
        = kind == PatchFileKind::Preset ? kPresetSaveLevel : static_cast<uint16_t>(saveFormatLevel.load());
    header.moduleKind = moduleKind;
    header.saveTime = static_cast<uint32_t>(std::time(nullptr));
    header.sampleSizeSum = sampleSizeSum;
    return header;
}

void writeInstrumentText(Instrument& instrument, File& file, int slot, const LocationPath& baseDirectory,
                         float songTempo)
{
    writeDeclaration(file);
    writeXml(instrument, file, slot, 0, kZonePathRelative, baseDirectory, songTempo);
}

void writeMultiText(Multi& multi, File& file, const LocationPath& baseDirectory, float songTempo)
{
    writeDeclaration(file);
    writeXml(multi, file, 0, kZonePathRelative, baseDirectory, songTempo);
}

PatchSaveResult saveInstrument(Instrument& instrument, const LocationPath& location, int slot, float songTempo,
                               PatchSaveMode mode)
{
    const PatchHeader header = makePatchHeader(PatchFileKind::Instrument, mode, instrument.sumSampleSizes(true));
    const LocationPath folder = location.directory();
    return saveFile(location, kInstrumentTypeCode, header,
                    [&](File& file) { writeInstrumentText(instrument, file, slot, folder, songTempo); });
}

PatchSaveResult saveMulti(Multi& multi, const LocationPath& location, float songTempo)
{
    const PatchHeader header = makePatchHeader(PatchFileKind::Multi, 0, multiSampleSizes(multi));
    const LocationPath folder = location.directory();
    return saveFile(location, kMultiTypeCode, header,
                    [&](File& file) { writeMultiText(multi, file, folder, songTempo); });
}

std::vector<unsigned char> writeStateChunk(Multi& multi, int slot, float songTempo)
{
    CompressedMemoryFile file;
    if (file.openMemory(nullptr, 0, true) != kFileOk)
        return {};
    const bool whole = slot == -1;
    if (!whole && !Multi::isValidSlot(slot))
        return {};
    const PatchHeader header = makePatchHeader(whole ? PatchFileKind::Multi : PatchFileKind::Instrument, 1, 0);
    if (!writeHeader(file, header))
        return {};
    writeDeclaration(file);
    if (whole)
        writeXml(multi, file, 0, kZonePathAsStored, LocationPath(), songTempo);
    else if (Instrument* in = multi.instrument(slot))
        writeXml(*in, file, slot, 0, kZonePathAsStored, LocationPath(), songTempo);
    if (file.close() == 0)
        return {};
    return std::vector<unsigned char>(file.data(), file.data() + file.dataSize());
}
