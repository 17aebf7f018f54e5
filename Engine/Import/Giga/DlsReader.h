#pragma once

#include "Engine/Import/Giga/DlsCollection.h"
#include "gp/LocationPath.h"
#include "gp/WavePoolFile.h"

#include <cstdint>
#include <memory>
#include <vector>

class Stream;

// Results of DlsReader::load. Callers accept kDlsLoaded and kDlsPartial.
enum DlsLoadResult : int {
    kDlsLoaded = 0,
    kDlsCannotOpen = 1,
    // The walk stopped at a tag it does not handle, or at a chunk that
    // contradicts what came before; the collection holds what was read.
    kDlsPartial = 2,
    kDlsNotDls = 3, // not a DLS file of the expected shape
};

constexpr const char* kDlsCorruptMessage = "This file seems to be corrupted or may be incomplete!";

// Reads a DLS or GigaStudio file (RIFF form "DLS ") into a DlsCollection.
// After a fixed beginning the file is read as a flat stream of four-byte
// tags, each handled by the hook that knows its chunk; sample data are never
// read, only located. The collection of the last location read is kept, so
// asking for the same location again costs nothing.
//
// Damaged files never make the reader index past an array or write through
// a record that does not exist: counts are checked against the bytes the
// file still holds, cursors against their arrays, texts are cut to the
// scratch size, and a chunk that breaks these rules ends the walk with
// kDlsPartial.
class DlsReader final : public WaveSegmentSource {
public:
    static constexpr int kScratchSize = 1024;
    // Bytes of one piece of a plain wave as the frame scan cuts it.
    static constexpr uint32_t kPlainPieceBytes = 8194;

    DlsReader();
    ~DlsReader() override;
    DlsReader(const DlsReader&) = delete;
    DlsReader& operator=(const DlsReader&) = delete;

    // Reads the file at location unless it is the one read last (then the
    // earlier answer: kDlsLoaded after kDlsLoaded or kDlsPartial, kDlsNotDls
    // after kDlsNotDls). kDlsPartial is also told to the user.
    int load(const LocationPath& location) override;
    // Reads a collection from a stream positioned anywhere; no cache and no
    // message. The reader then holds no location, so frame scans need the
    // stream too.
    int parse(Stream& stream);

    // Null before the first load.
    const DlsCollection* collection() const { return mCollection.get(); }
    bool isLoaded() const { return mLoaded; }
    const LocationPath& path() const { return mPath; }

    // Lists the frames of one wave of the collection; false when no location
    // is held, the file cannot be opened, the index names no wave, or the
    // wave's data are damaged (outside the file, an unknown frame mode, a
    // frame header cut by the end of the data). The list then is empty.
    bool scanCompressedWave(int wave) override;
    bool scanCompressedWave(Stream& stream, int wave);
    // The wave's length in sample frames; 0 when the scan fails or the wave
    // has no channels.
    uint32_t compressedWaveLength(int wave);

    int frameCount() const override { return static_cast<int>(mFrames.size()); }
    const GigaFrame& frame(int index) const override { return mFrames[static_cast<size_t>(index)]; }
    int scannedWave() const { return mScannedWave; }
    // How often a scan opened the file.
    int fileOpenCount() const { return mFileOpens; }

    int waveCount() const override;
    int waveChannels(int wave) const override;
    const char* waveName(int wave) const override;

private:
    int walk(Stream& stream);
    bool scanFrames(Stream& stream, const DlsWave& wave);

    bool mLoaded = false;
    LocationPath mPath;
    int32_t mScannedWave = -1;
    int mFileOpens = 0;
    std::unique_ptr<DlsCollection> mCollection;
    std::vector<GigaFrame> mFrames;
};

// 2 to the power value / (1200 * 65536): the GigaStudio coding of envelope
// times (seconds) and LFO frequencies (Hz).
double gigaExpDecode(int32_t value);
// A GigaStudio cutoff 0..127 as this system's normalised cutoff:
// ln(1 + 2 * cutoff / 127) / 1.7.
double gigaCutoffToNormal(int32_t cutoff);
