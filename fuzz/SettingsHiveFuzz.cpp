// Loads an untrusted settings hive file, reads it through the settings store
// (the streaming settings by their reader too, which must keep them within
// their bounds) and the registry's key walk, and checks that what a save
// writes reads back to the same hive: whole, not damaged, and saving the
// reloaded hive gives the same text again.
#include "Engine/Core/DiskStreamer.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"

#include "FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A folder inside the scratch folder, which the registry's first save makes.
std::string hiveFolder()
{
    return fuzzing::scratchFolder() + "/settings";
}

std::string hiveFile()
{
    return hiveFolder() + "/user.reg";
}

std::string readText(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return text;
    char piece[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, piece, sizeof piece)) > 0)
        text.append(piece, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// A damaged hive's save keeps the file aside under the first free copy
// name: the copies go before each input, so that every input finds the
// folder as the first did (and the search for a free name stays one look).
void removeDamagedCopies()
{
    const std::string copy = hiveFile() + ".damaged";
    for (int n = 1; ::unlink(n == 1 ? copy.c_str() : (copy + "-" + std::to_string(n)).c_str()) == 0; ++n) {
    }
}

// Reads the hive from its file as a new process would.
void reload()
{
    platform::setRegistryLocation({hiveFolder(), std::string(), true});
}

// Lists the keys below key and reads a few values, within bounds.
void walk(const platform::RegistryKey& key, int depth, int& budget)
{
    platform::RegistryValue value;
    key.queryValue("", value);
    key.queryValue("a", value);
    std::string name;
    for (int i = 0; budget > 0 && key.enumSubKey(i, name) == platform::kRegistryOk; ++i) {
        --budget;
        platform::RegistryKey child;
        if (depth < 8 && child.open(key, name, platform::kRegistryRead) == platform::kRegistryOk)
            walk(child, depth + 1, budget);
    }
}

// Marks the hive changed and saves it; the saved text. A hive as large as
// a read takes refuses the change, and the file stays as it was.
std::string save(bool* written = nullptr)
{
    platform::RegistryKey root;
    if (root.create(platform::RegistryHive::User, "") != platform::kRegistryOk)
        std::abort();
    const bool changed = root.setDword("saved by the fuzzer", 1) == platform::kRegistryOk;
    if (root.flush() != platform::kRegistryOk)
        std::abort();
    if (written)
        *written = changed;
    return readText(hiveFile());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Once per process, a hive that has no file and no folder yet, as at a
    // user's first start: its save makes the folder the inputs then use.
    static const bool firstStart = [] {
        reload();
        save();
        return true;
    }();
    (void)firstStart;
    removeDamagedCopies();
    fuzzing::writeScratchFile(hiveFile(), data, size);
    reload();
    {
        SettingsStore store;
        store.open("ZVL Gustwhirler");
        int32_t number = 0;
        float real = 0.0f;
        std::string text;
        store.readInt("a", 0, number, SettingsScope::User);
        store.readBool("b", 0, number, SettingsScope::User);
        store.readFloat("c", 0.0f, real, SettingsScope::User);
        store.readString("d", "", text, SettingsScope::User);
        std::string reduced;
        const StreamingSettings streaming = readStoredStreamingSettings(store, &reduced);
        if (streaming.voices < kMinStreamVoicesSetting || streaming.voices > kMaxStreamVoicesSetting
            || streaming.preloadBytes < kStreamSizeUnit || streaming.preloadBytes > streaming.windowBytes
            || streaming.windowBytes > kMaxStreamSizeSetting || streamMemoryBytes(streaming) > kMaxStreamMemoryBytes)
            std::abort();
        store.close();
    }
    {
        platform::RegistryKey root;
        if (root.open(platform::RegistryHive::User, "", platform::kRegistryRead) == platform::kRegistryOk) {
            int budget = 256;
            walk(root, 0, budget);
        }
    }
    // As the program does with a damaged file, for half the inputs: only
    // its own key is kept, and written afresh.
    if (size % 2 == 1 && platform::registryHiveDamaged(platform::RegistryHive::User))
        platform::keepOnlyRegistryKeyTree(platform::RegistryHive::User, "Software\\Quellwerk\\ZVL Gustwhirler");
    bool written = false;
    const std::string first = save(&written);
    reload();
    const bool damaged = platform::registryHiveDamaged(platform::RegistryHive::User);
    if (written && damaged)
        std::abort();
    // A change refused for want of room left a damaged file as it stood (the
    // walk above took keys the file held past its bounds into the hive): a
    // process that reads it afresh may have room and write it anew.
    const std::string second = save();
    if (first != second && (written || !damaged))
        std::abort();
    // The hive goes with the input: an input that ended holding more memory
    // than it found makes libFuzzer run it again to look for a leak.
    reload();
    return 0;
}
