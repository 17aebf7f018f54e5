/*
 * Keeps the process-wide streaming settings and answers for them through getters that give 0 or
 * false while enableHSX is off. Loading, unloading and the loaded query share one library handle.
 * At start-up initialiseStreaming asks for a client; registerStreamClient refuses, so the getters
 * stay at 0 or false until something stores true in enableHSX again.
 */
#include "Engine/Samples/StreamingExtension.h"

#include "platform/DynamicLibrary.h"

const char* const kHsxLibraryName = "QW_HSX100.so";

std::atomic<bool> HsxSettings::enableHSX{true};
std::atomic<int32_t> HsxSettings::bufferSizeHSX{HsxSettings::kDefaultBufferSize};
std::atomic<int32_t> HsxSettings::bufferSizeVoiceHSX{HsxSettings::kDefaultVoiceBufferSize};
std::atomic<int32_t> HsxSettings::numVoicesHSX{HsxSettings::kDefaultVoiceCount};
// Atomics can't be copied from an array, so each default is spelled out; a format added without an
// entry here would start as false.
std::atomic<bool> HsxSettings::activateOnLoad[kHsxFormatCount] = {
    HsxSettings::kActivateOnLoadDefaults[0], HsxSettings::kActivateOnLoadDefaults[1],
    HsxSettings::kActivateOnLoadDefaults[2], HsxSettings::kActivateOnLoadDefaults[3],
    HsxSettings::kActivateOnLoadDefaults[4], HsxSettings::kActivateOnLoadDefaults[5],
    HsxSettings::kActivateOnLoadDefaults[6], HsxSettings::kActivateOnLoadDefaults[7]};

std::atomic<bool> hsxUnavailable{false};

namespace {

platform::DynamicLibrary& extension()
{
    static platform::DynamicLibrary library;
    return library;
}

} // namespace

int32_t hsxBufferSize()
{
    return HsxSettings::enableHSX ? HsxSettings::bufferSizeHSX.load() : 0;
}

bool hsxActivateOnLoad(int32_t format)
{
    if (format < 0 || format >= kHsxFormatCount)
        return false;
    return HsxSettings::enableHSX && HsxSettings::activateOnLoad[format];
}

int32_t hsxVoiceBufferSize()
{
    return HsxSettings::enableHSX ? HsxSettings::bufferSizeVoiceHSX.load() : 0;
}

int32_t hsxVoiceCount()
{
    return HsxSettings::enableHSX ? HsxSettings::numVoicesHSX.load() : 0;
}

int32_t loadHsxExtension()
{
    return extension().load(kHsxLibraryName) ? 1 : 0;
}

void unloadHsxExtension()
{
    // The pause comes before the unload, so that no worker could still be using the library as it
    // goes.
    StreamWorker::sync(true);
    extension().unload();
}

bool hsxExtensionLoaded()
{
    return extension().isLoaded();
}

bool registerStreamClient(int32_t& clientId)
{
    // This edition has no streaming protocol to speak with a library found
    // under that name, so no client is ever registered.
    clientId = -1;
    return false;
}

void unregisterStreamClient(int32_t& clientId)
{
    clientId = -1;
}

void setStreamBufferSize(int32_t bytes) {}

void initialiseStreaming(int32_t& clientId)
{
    if (!registerStreamClient(clientId)) {
        // Set before enableHSX is cleared, so a reader that finds the setting switched off here
        // can already see why.
        hsxUnavailable = true;
        HsxSettings::enableHSX = false;
    }
}
