/*
 * Looks for a missing sample by trying its file name in the folders a database file lists. The
 * open database file carries the search state: find reopens it at the start and hands over to
 * findNext, which reads on until a folder holds the name. Another findNext on the same file
 * continues after the last hit.
 */
#include "Engine/Samples/QuickSearch.h"

#include "Engine/Samples/Files/MonolithReader.h"
#include "gp/DirectoryScanner.h"

#include <cstdlib>
#include <vector>

namespace {

// Asks the container itself, as the entry is no file on disk. What the lookup puts into headers
// and position is dropped.
bool monolithHolds(const LocationPath& candidate)
{
    LocationPath container, inner;
    if (!candidate.splitMonolithLocation(container, inner))
        return false;
    File file;
    if (file.open(container, false, false, false, kAnyFileType) != kFileOk)
        return false;
    MonolithEntryHeaders headers;
    uint32_t position = 0;
    return MonolithReader::findSampleEntry(headers, file, inner, position);
}

} // namespace

LocationPath QuickSearch::databasePath(const String& installDir)
{
    LocationPath path;
    path.parseNative(installDir.c_str(), kStyleNative);
    path.fileToDirectory();
    path.append(LocationPath::fromName(String(kDatabaseName), false));
    return path;
}

bool QuickSearch::databaseExists(const LocationPath& database)
{
    return pathExists(database);
}

LocationPath QuickSearch::find(File& databaseFile, const LocationPath& database, const LocationPath& wanted,
                               SearchProgress* progress)
{
    // The caller may pass the file still open from an earlier search.
    databaseFile.close();
    if (databaseFile.open(database, false, false, false, kAnyFileType) != kFileOk)
        return LocationPath();
    return findNext(databaseFile, wanted, progress);
}

LocationPath QuickSearch::findNext(File& databaseFile, const LocationPath& wanted, SearchProgress* progress)
{
    if (!databaseFile.isOpen())
        return LocationPath();
    const uint32_t size = databaseFile.size();
    if (databaseFile.atEnd())
        return LocationPath();
    std::vector<char> text(kMaxRecordLength + 1);
    for (;;) {
        if (progress) {
            String heading;
            // 64-bit arithmetic, because the position times 100 passes the 32-bit range from about
            // 21 MB on.
            heading.format("QuickSearch database (%d %%)", static_cast<int>(int64_t{databaseFile.tell()} * 100 / size));
            if (!progress->update(heading.c_str()))
                return LocationPath();
        }
        char digits[kLengthDigits + 1] = {};
        if (databaseFile.read(digits, kLengthDigits) != kLengthDigits)
            return LocationPath();
        // The text 0012 announces 12 bytes. Four digits can state up to 9999, so the limit keeps
        // the read inside the buffer, with one byte left for the final zero.
        const int length = std::atoi(digits);
        if (length < 0 || length > kMaxRecordLength)
            return LocationPath();
        // A record cut short by the end of the file names nothing.
        if (databaseFile.read(text.data(), length) != length)
            return LocationPath();
        text[static_cast<size_t>(length)] = 0;
        LocationPath candidate;
        candidate.decode(text.data());
        candidate.fileToDirectory();
        // Only the file name of wanted counts; its own folder plays no part.
        if (candidate.append(wanted.fileName())) {
            switch (candidate.locationClass()) {
            case kClassFileSystem:
                if (pathExists(candidate))
                    return candidate;
                break;
            case kClassMonolith:
                if (monolithHolds(candidate))
                    return candidate;
                break;
            default: break;
            }
        }
        if (databaseFile.atEnd())
            return LocationPath();
    }
}
