#pragma once

#include <cstddef>
#include <cstdint>

// The 36 bytes in front of the zlib stream of every instrument, multi and
// module-preset file and of the engine's multi state. Written little-endian;
// a reader also takes a header whose fields are all byte-swapped.
enum class PatchFileKind { Instrument, Multi, Preset };

constexpr uint32_t kInstrumentMagic = 0x7FA89012;
constexpr uint32_t kInstrumentMagicAlt = 0xB36EE55E;
constexpr uint32_t kMultiMagic = 0xAB85EF01;
constexpr uint32_t kMultiMagicAlt = 0xA4D6E55A;
constexpr uint32_t kPresetMagic = 0x10874353;
constexpr uint32_t kPresetMagicAlt = 0x74B5A69B;

// Levels this program writes (patches follow saveFormatLevel) and the
// newest it reads.
constexpr uint16_t kPatchSaveLevel = 0x70;
constexpr uint16_t kPresetSaveLevel = 0x50;
constexpr uint16_t kNewestPatchLevel = 0x80;
constexpr uint16_t kNewestPresetLevel = 0x50;

constexpr uint16_t kPatchHeaderRevision = 0x11;

// The header's moduleKind for instruments: how the samples were saved.
enum PatchSaveMode : uint16_t {
    kSavePatchOnly = 1,        // the samples stay where they are
    kSaveWithSampleFolder = 2, // the samples are copied beside the patch
    kSaveMonolith = 3,         // patch and samples in one container
};

struct PatchHeader {
    static constexpr size_t kSize = 36;

    uint32_t magic = 0;
    uint32_t headerLength = kSize;
    uint16_t formatLevel = 0;
    uint16_t moduleKind = 0;
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
    uint16_t headerRevision = kPatchHeaderRevision;
    uint16_t reserved2 = 0;
    uint32_t saveTime = 0;
    uint32_t sampleSizeSum = 0;
    uint32_t extra = 0;

    static PatchHeader decode(const unsigned char (&bytes)[kSize]);
    void encode(unsigned char (&bytes)[kSize]) const;
    // Every field with its bytes reversed.
    void byteSwap();
};

// The magic a writer puts on a kind, and whether a read magic is one of the
// kind's pair.
uint32_t patchMagic(PatchFileKind kind);
bool isPatchMagic(PatchFileKind kind, uint32_t magic);
uint16_t newestPatchLevel(PatchFileKind kind);

// How a header compared with the kind a reader expects.
enum class PatchHeaderCheck { Ok, WrongKind, TooNew };
// Checks magic (swapping the header when only the swapped magic fits) and
// level; swapped tells whether the header was stored byte-swapped.
PatchHeaderCheck checkPatchHeader(PatchHeader& header, PatchFileKind kind, bool& swapped);
