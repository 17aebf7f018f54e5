/*
 * Builds a file in memory: the chunk writers append to one body, and bytes() puts the container
 * header before it without changing it, so chunks stand in the order of the calls. The constructor
 * turns the form into byte order and code order flags, which the field and code writers follow.
 * The free functions at the end use these writers to lay out whole instruments and banks.
 */
#include "support/SampleCellWriter.h"

#include <algorithm>

// Number order and code order are separate choices. SwappedRiff has big-endian numbers and a
// reversed header and form type, but its chunk codes stay in reading order; only ReversedForm
// turns those round too.
SampleCellWriter::SampleCellWriter(SampleCellForm form, const std::string& formType)
    : mForm(form)
    , mBig(form == SampleCellForm::MacForm || form == SampleCellForm::SwappedRiff)
    , mReversedHeader(form == SampleCellForm::ReversedForm || form == SampleCellForm::SwappedRiff)
    , mReversedCodes(form == SampleCellForm::ReversedForm)
    , mFormType(formType)
{
}

// Keeps the low 16 bits, so -1 becomes FF FF. The value 0x0102 is stored as 01 02 in the
// big-endian forms and as 02 01 in the others.
void SampleCellWriter::put16(std::vector<uint8_t>& out, int32_t value) const
{
    const auto v = static_cast<uint16_t>(value);
    out.push_back(static_cast<uint8_t>(mBig ? v >> 8 : v));
    out.push_back(static_cast<uint8_t>(mBig ? v : v >> 8));
}

void SampleCellWriter::put32(std::vector<uint8_t>& out, int64_t value) const
{
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (mBig ? 24 - 8 * i : 8 * i)));
}

void SampleCellWriter::code(std::vector<uint8_t>& out, const std::string& c, bool reversed) const
{
    std::string text = c;
    if (reversed)
        std::reverse(text.begin(), text.end());
    out.insert(out.end(), text.begin(), text.end());
}

// A size of zero or more is written as given, even when it differs from the body's length, so a
// caller can produce a chunk with a size that does not match. The body is appended whole either
// way.
void SampleCellWriter::chunk(const std::string& c, const std::vector<uint8_t>& body, int64_t size)
{
    code(mBody, c, mReversedCodes);
    put32(mBody, size >= 0 ? size : static_cast<int64_t>(body.size()));
    mBody.insert(mBody.end(), body.begin(), body.end());
}

void SampleCellWriter::shortList(const std::string& c, int count, int stride, const std::vector<uint8_t>& records)
{
    std::vector<uint8_t> body;
    put16(body, count);
    put16(body, stride);
    body.insert(body.end(), records.begin(), records.end());
    chunk(c, body);
}

void SampleCellWriter::longList(const std::string& c, int64_t count, int64_t stride,
                                const std::vector<uint8_t>& records)
{
    std::vector<uint8_t> body;
    put32(body, count);
    put32(body, stride);
    // The extra word sits between the stride and the first record, so "KeyS" records begin 12
    // bytes into the body instead of 8.
    if (c == "KeyS")
        put32(body, 0);
    body.insert(body.end(), records.begin(), records.end());
    chunk(c, body);
}

void SampleCellWriter::paths(const std::vector<std::string>& list)
{
    std::vector<uint8_t> body;
    put32(body, static_cast<int64_t>(list.size()));
    for (const std::string& p : list) {
        put32(body, static_cast<int64_t>(p.size()));
        body.insert(body.end(), p.begin(), p.end());
    }
    chunk("FPTH", body);
}

std::vector<uint8_t> SampleCellWriter::bytes() const
{
    std::vector<uint8_t> out;
    const bool riff = mForm == SampleCellForm::PcRiff || mForm == SampleCellForm::SwappedRiff;
    code(out, riff ? "RIFF" : "FORM", mReversedHeader);
    // The 4 added bytes are the form type, which the container's size counts along with the
    // chunks.
    put32(out, static_cast<int64_t>(mBody.size() + 4));
    code(out, mFormType, mReversedHeader);
    out.insert(out.end(), mBody.begin(), mBody.end());
    return out;
}

// Builds 68 bytes, the stride given for "FILP" lists: 64 zeroed bytes with the name's length at 32
// and at most 31 characters from 33, then the type. The type goes through put32 as a number, so
// little-endian forms store "AIFF" as "FFIA". It must have at least four characters.
std::vector<uint8_t> sampleCellFileRef(const SampleCellWriter& w, const std::string& name, const std::string& type)
{
    std::vector<uint8_t> r(64, 0);
    r[32] = static_cast<uint8_t>(std::min<size_t>(name.size(), 31));
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 31), r.begin() + 33);
    const int64_t code = (int64_t(uint8_t(type[0])) << 24) | (int64_t(uint8_t(type[1])) << 16)
        | (int64_t(uint8_t(type[2])) << 8) | int64_t(uint8_t(type[3]));
    w.put32(r, code);
    return r;
}

std::vector<uint8_t> sampleCellKeyGroupInstrument(SampleCellForm form, const std::vector<SampleCellTestKeyGroup>& keyGroups,
                                                  bool sustainLoopOn)
{
    SampleCellWriter w(form, "SCin");
    // The offsets in the loop start at 8, the length of a chunk's code and size, so offset 8 is
    // the first byte of the body. Steps of 2 up to 66 give 30 fields, 60 bytes.
    std::vector<uint8_t> general;
    // Keys 0 to 127, key tracking on, full volume, filter open.
    for (int offset = 8; offset < 68; offset += 2)
        w.put16(general, offset == 14 ? 127 : offset == 24 ? 1 : offset == 54 ? 99 : offset == 66 ? 255 : 0);
    w.chunk("GenP", general);
    // After three leading 16-bit fields, each key group adds 24 bytes: three 16-bit fields, two
    // 32-bit ones and five 16-bit ones.
    std::vector<uint8_t> keys;
    for (int v : {static_cast<int>(keyGroups.size()), 0, 0})
        w.put16(keys, v);
    std::vector<uint8_t> samples;
    std::vector<uint8_t> files;
    for (size_t i = 0; i < keyGroups.size(); ++i) {
        // The key group's top key, and one zone record.
        for (int v : {keyGroups[i].highKey, 0, 1})
            w.put16(keys, v);
        // The same index opens this group's sample record below, and the file reference is
        // appended in the same order, so the three lists must grow together.
        w.put32(keys, static_cast<int64_t>(i));
        w.put32(keys, -1);
        for (int v : {0, 99, 0, 0, keyGroups[i].rootKey})
            w.put16(keys, v);
        std::vector<uint8_t> sample;
        w.put32(sample, static_cast<int64_t>(i));
        sample.resize(64, 0);
        // Sets the low byte of the 16-bit field at 56, which comes second in big-endian forms. The
        // record is already at its full 64 bytes here, so the byte is written in place.
        sample[w.bigEndian() ? 57 : 56] = sustainLoopOn ? 1 : 0;
        samples.insert(samples.end(), sample.begin(), sample.end());
        const std::vector<uint8_t> ref = sampleCellFileRef(w, keyGroups[i].file, "AIFF");
        files.insert(files.end(), ref.begin(), ref.end());
    }
    w.chunk("KeyP", keys);
    w.longList("KeyS", static_cast<int64_t>(keyGroups.size()), 64, samples);
    w.longList("FILP", static_cast<int64_t>(keyGroups.size()), 68, files);
    return w.bytes();
}

// Each entry gives nine 16-bit fields, the 18-byte stride of "InsP", and one file reference at the
// same position in "FILP".
std::vector<uint8_t> sampleCellBank(const std::vector<SampleCellTestBankEntry>& entries)
{
    SampleCellWriter w(SampleCellForm::MacForm, "MixD");
    std::vector<uint8_t> records, refs;
    for (const SampleCellTestBankEntry& e : entries) {
        for (int v : {e.volume, e.pan, 0, e.muteMode, e.channel, 10, 90, 0, 0})
            w.put16(records, v);
        const std::vector<uint8_t> r = sampleCellFileRef(w, e.file, "INST");
        refs.insert(refs.end(), r.begin(), r.end());
    }
    w.longList("InsP", static_cast<int64_t>(entries.size()), 18, records);
    w.longList("FILP", static_cast<int64_t>(entries.size()), 68, refs);
    return w.bytes();
}
