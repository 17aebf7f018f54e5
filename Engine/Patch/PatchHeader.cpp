/*
 * Converts the 36-byte patch header between raw bytes and PatchHeader, and decides whether it fits
 * the kind a reader expects. decode and encode build values by shifting single bytes, so neither
 * the host's byte order nor struct padding matters. checkPatchHeader works on a decoded header and
 * may swap it in place, so the caller goes on with the corrected fields.
 */
#include "Engine/Patch/PatchHeader.h"

namespace {

// Each byte is widened before its shift, since a byte of 0x80 or more moved up 24 bits would not
// fit a signed int. Bytes 12 90 A8 7F give 0x7FA89012.
uint32_t get32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t get16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The masks cut away neighbouring bytes: 0x11223344 yields 0x11, 0x2200, 0x330000 and 0x44000000,
// together 0x44332211.
uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint16_t swap16(uint16_t v)
{
    return static_cast<uint16_t>(v >> 8 | v << 8);
}

} // namespace

PatchHeader PatchHeader::decode(const unsigned char (&b)[kSize])
{
    PatchHeader h;
    h.magic = get32(b + 0);
    h.headerLength = get32(b + 4);
    h.formatLevel = get16(b + 8);
    h.moduleKind = get16(b + 10);
    h.reserved0 = get32(b + 12);
    h.reserved1 = get32(b + 16);
    h.headerRevision = get16(b + 20);
    h.reserved2 = get16(b + 22);
    h.saveTime = get32(b + 24);
    h.sampleSizeSum = get32(b + 28);
    h.extra = get32(b + 32);
    return h;
}

void PatchHeader::encode(unsigned char (&b)[kSize]) const
{
    put32(b + 0, magic);
    put32(b + 4, headerLength);
    put16(b + 8, formatLevel);
    put16(b + 10, moduleKind);
    put32(b + 12, reserved0);
    put32(b + 16, reserved1);
    put16(b + 20, headerRevision);
    put16(b + 22, reserved2);
    put32(b + 24, saveTime);
    put32(b + 28, sampleSizeSum);
    put32(b + 32, extra);
}

void PatchHeader::byteSwap()
{
    magic = swap32(magic);
    headerLength = swap32(headerLength);
    formatLevel = swap16(formatLevel);
    moduleKind = swap16(moduleKind);
    reserved0 = swap32(reserved0);
    reserved1 = swap32(reserved1);
    headerRevision = swap16(headerRevision);
    reserved2 = swap16(reserved2);
    saveTime = swap32(saveTime);
    sampleSizeSum = swap32(sampleSizeSum);
    extra = swap32(extra);
}

uint32_t patchMagic(PatchFileKind kind)
{
    switch (kind) {
    case PatchFileKind::Instrument:
        return kInstrumentMagic;
    case PatchFileKind::Multi:
        return kMultiMagic;
    case PatchFileKind::Preset:
        return kPresetMagic;
    }
    return 0;
}

bool isPatchMagic(PatchFileKind kind, uint32_t magic)
{
    switch (kind) {
    case PatchFileKind::Instrument:
        return magic == kInstrumentMagic || magic == kInstrumentMagicAlt;
    case PatchFileKind::Multi:
        return magic == kMultiMagic || magic == kMultiMagicAlt;
    case PatchFileKind::Preset:
        return magic == kPresetMagic || magic == kPresetMagicAlt;
    }
    return false;
}

uint16_t newestPatchLevel(PatchFileKind kind)
{
    return kind == PatchFileKind::Preset ? kNewestPresetLevel : kNewestPatchLevel;
}

// On WrongKind the header is left swapped, so a caller that tries another kind must decode the
// bytes again.
PatchHeaderCheck checkPatchHeader(PatchHeader& header, PatchFileKind kind, bool& swapped)
{
    swapped = false;
    if (!isPatchMagic(kind, header.magic)) {
        header.byteSwap();
        swapped = true;
        if (!isPatchMagic(kind, header.magic))
            return PatchHeaderCheck::WrongKind;
    }
    // The level is compared only after any swap; a stored 0x0080 read the wrong way round would be
    // 0x8000 and count as too new. A level equal to the newest passes.
    return header.formatLevel > newestPatchLevel(kind) ? PatchHeaderCheck::TooNew : PatchHeaderCheck::Ok;
}
