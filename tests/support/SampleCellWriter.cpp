#include "support/SampleCellWriter.h"

#include <algorithm>

SampleCellWriter::SampleCellWriter(SampleCellForm form, const std::string& formType)
    : mForm(form)
    , mBig(form == SampleCellForm::MacForm || form == SampleCellForm::SwappedRiff)
    , mReversedHeader(form == SampleCellForm::ReversedForm || form == SampleCellForm::SwappedRiff)
    , mReversedCodes(form == SampleCellForm::ReversedForm)
    , mFormType(formType)
{
}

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
    put32(out, static_cast<int64_t>(mBody.size() + 4));
    code(out, mFormType, mReversedHeader);
    out.insert(out.end(), mBody.begin(), mBody.end());
    return out;
}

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
