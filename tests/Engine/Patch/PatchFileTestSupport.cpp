/*
 * Builds patch files, instrument texts and sample files for the patch tests. Patch bytes are an
 * encoded header followed by the deflated text, and HandWrittenPatch::load hands them to a
 * PatchLoader straight from memory, so no file is written on that path. The text functions go the
 * other way: they write a live instrument back to XML, so that two states can be compared as plain
 * strings.
 */
#include "PatchFileTestSupport.h"

#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "PatchTextTestSupport.h"
#include "support/FileBytes.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

AutomationEntryFactory FakePatchEngine::automationFactory()
{
    return testAutomationFactory();
}

std::string patchFileBytes(PatchFileKind kind, uint16_t level, const std::string& text, bool swapped)
{
    PatchHeader header;
    header.magic = patchMagic(kind);
    header.formatLevel = level;
    header.moduleKind = 1;
    // Swapping comes after the last field is set and before encode, so the whole header goes out
    // in the other byte order while the deflated text stays the same.
    if (swapped)
        header.byteSwap();
    unsigned char bytes[PatchHeader::kSize];
    header.encode(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes) + deflated(text);
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed ASSERT_TRUE returns from this function only; the caller runs on with the test
    // marked as failed.
    ASSERT_TRUE(out.good()) << path;
}

LocationPath nativeLocation(const std::string& path)
{
    LocationPath location;
    location.parseNative(path.c_str(), kStyleNative);
    return location;
}

std::string instrumentText(Instrument& instrument)
{
    TextCaptureFile file;
    const float tempo = instrument.songTempo;
    writeXml(instrument, file, 0, 0, kZonePathAsStored, LocationPath(), tempo);
    return file.text();
}

std::string multiText(Multi& multi)
{
    // The name comes first, so a renamed multi differs too. Empty slots keep their own line, so an
    // instrument that moves to another slot also changes the text.
    std::string text = multi.name.c_str();
    for (Instrument* in : multi.instruments)
        text += "\n" + (in ? instrumentText(*in) : std::string("-"));
    return text;
}

void writeSampleFile(const std::string& path, int frames, int format)
{
    std::vector<int32_t> values(static_cast<size_t>(frames));
    std::vector<float> floats(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        floats[static_cast<size_t>(i)] = 0.5f * static_cast<float>(std::sin(i * 0.01));
        // The sine peaks at 0.5, so the integers stay within about 15000 either way and fit 16
        // bits.
        values[static_cast<size_t>(i)] = static_cast<int32_t>(floats[static_cast<size_t>(i)] * 30000.0f);
    }
    std::string bytes;
    switch (format % 4) {
    case 0:
        bytes = wavFile(WavFormat{1, 16, 44100, -1}, pcmLE(values, 16));
        break;
    case 1:
        // Scales the 16-bit values up to 24 bits at the same loudness: 15000 becomes 3840000,
        // below the 24-bit limit of 8388607.
        for (int32_t& v : values)
            v *= 256;
        bytes = wavFile(WavFormat{1, 24, 48000, -1}, pcmLE(values, 24));
        break;
    case 2:
        bytes = wavFile(WavFormat{1, 32, 44100, 3}, floatLE(floats));
        break;
    default:
        bytes = iffForm("AIFF", iffChunk("COMM", commBody(1, static_cast<uint32_t>(frames), 16, 44100.0))
                                    + iffChunk("SSND", ssndBody(pcmBE(values, 16))));
        break;
    }
    writeBytes(path, bytes);
}

Instrument* HandWrittenPatch::load(const std::string& text, int slot)
{
    PatchSampleLoader samples(engine.pool);
    samples.setInteractive(false);
    PatchLoader loader(engine, samples);
    const std::string bytes = patchFileBytes(PatchFileKind::Instrument, kPatchSaveLevel, text);
    if (loader.loadFromMemory(bytes.data(), bytes.size(), PatchFileKind::Instrument, slot, true) != kPatchLoaded) {
        // The first message shown, if there was one, is appended to the loader's own error; the
        // empty check keeps the [0] in range.
        error = loader.lastError() + (messages.shown().empty() ? "" : messages.shown()[0].text);
        return nullptr;
    }
    // The loader returns just a status, so the instrument is fetched from the slot it was loaded
    // into.
    return engine.live.instrument(slot);
}
