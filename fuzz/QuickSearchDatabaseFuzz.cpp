// QuickSearch databases of any content: every record is read, decoded and
// tried, and the search always comes to an end.
#include "Engine/Samples/QuickSearch.h"
#include "SampleFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile database("db", data, size);
    if (!database.written())
        return 0;
    LocationPath wanted;
    wanted.parseNative("/nowhere/x.wav", kStyleNative);
    File file;
    LocationPath found = QuickSearch::find(file, database.location, wanted, nullptr);
    // Each call reads at least one record, so this many calls reach the end.
    for (size_t calls = 0; !found.isEmpty() && calls <= size; ++calls)
        found = QuickSearch::findNext(file, wanted, nullptr);
    return 0;
}
