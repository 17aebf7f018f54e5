/*
 * Moves whole files between disk and strings, and packs or unpacks zlib data in memory. The
 * inflating and piecewise deflating code share one pattern: zlib fills a fixed buffer, and the
 * part it used is appended to a growing string. DeflatedPieces keeps its zlib state between add()
 * calls, and finish() must come last, because zlib refuses more input once the stream has ended.
 */
#include "FileBytes.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

std::string readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string inflatedFrom(const std::string& bytes, size_t offset)
{
    if (bytes.size() < offset)
        return {};
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
    stream.avail_in = static_cast<uInt>(bytes.size() - offset);
    std::string text;
    char buffer[16384];
    int status = Z_OK;
    // Ends at the stream's end, on damaged data, or when input runs out; what was inflated until
    // then is kept.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return text;
}

std::string deflated(const std::string& bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION);
    // compress2 has replaced the worst-case bound in size with the real length.
    packed.resize(size);
    return packed;
}

// Held by pointer because zlib's state refers back to its z_stream, which therefore must not move.
struct DeflatedPieces::Stream {
    z_stream z{};
};

DeflatedPieces::DeflatedPieces() : mStream(std::make_unique<Stream>())
{
    mFailed = deflateInit(&mStream->z, Z_DEFAULT_COMPRESSION) != Z_OK;
}

DeflatedPieces::~DeflatedPieces()
{
    deflateEnd(&mStream->z);
}

void DeflatedPieces::add(std::string_view piece)
{
    run(piece, Z_NO_FLUSH);
}

std::string DeflatedPieces::finish()
{
    run({}, Z_FINISH);
    return mFailed ? std::string() : mPacked;
}

void DeflatedPieces::run(std::string_view piece, int flush)
{
    if (mFailed)
        return;
    z_stream& z = mStream->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    char buffer[16384];
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        // Only a stream error counts as failure. If output exactly fills the buffer, one more pass
        // runs and may get Z_BUF_ERROR, which just means nothing was left to do.
        if (deflate(&z, flush) == Z_STREAM_ERROR) {
            mFailed = true;
            return;
        }
        mPacked.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}
