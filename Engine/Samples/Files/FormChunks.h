#pragma once

#include "gp/Stream.h"

#include <cstdint>
#include <vector>

struct LoopRecord;

// Chunk helpers the RIFF and IFF sample readers share.

// The form's own range: its data start after the form type and end at the
// file's end. A file embedded in a container also ends where its form says;
// a file of its own is read to its end whatever its form says, as writers
// that were stopped early leave the size wrong.
ChunkInfo formBody(const ChunkInfo& form, Stream& stream, bool embedded);

// Chunks inside a form are padded to an even size. Some writers leave the
// pad byte out; a chunk not found with padding is looked for without.
bool findInForm(Stream& stream, ChunkInfo& chunk, const ChunkInfo& body, bool bigEndian);

// Reads up to `limit` bytes of a chunk's body into out (sized to the
// smaller of the chunk and the limit); the bytes read.
int readChunkBody(Stream& stream, const ChunkInfo& chunk, std::vector<uint8_t>& out, int limit);

// Bytes of data from a position to the end of the file, or to what a chunk
// says it holds, whichever ends first.
int64_t bytesAvailable(Stream& stream, int64_t position, int64_t stated);

// One loop record filled from a file's loop.
void setFileLoop(LoopRecord& loop, int32_t start, int32_t length, int32_t count, bool alternating, uint8_t mode);
