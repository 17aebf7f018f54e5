#pragma once

class LocationPath;
class Sample;
struct LoopRecord;

// Result codes of the WAV writer.
enum WavWriteResult : int {
    kWavWritten = 0,
    kWavWriteFailed = 1,   // the file cannot be created or not every byte reached it
};

// Writes a Sample's data as a RIFF WAVE file with its loops.
class WavWriter {
public:
    // Writes the sample's data with its loops (those of mode until_end or
    // until_release among the first eight), at depth 16, 24 or 32 (float);
    // 0 takes the file's depth (8-bit files are written at 16 bits). With
    // loops given, they replace the sample's file loop table first. With
    // rebind the sample's path becomes the file, once it is written. A file
    // that cannot be written completely leaves an existing file as it was;
    // systemError (when given) then holds the system's reason (an errno
    // value), 0 when the failure was not the system's.
    static int write(Sample& sample, const LocationPath& target, int depth, const LoopRecord* loops, bool rebind,
                     int* systemError = nullptr);
};
