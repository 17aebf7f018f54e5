// Feeds arbitrary datagrams to the OSC packet reader, the message splitter,
// every argument read and the manager's own message handler.
#include "gp/CriticalSection.h"
#include "osc/OSCPacket.h"
#include "osc/TOSCPortManager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

TOSCPortManager& manager()
{
    static const bool poolReady = initCriticalSectionPool();
    (void)poolReady;
    // Never started: it opens no socket and sends nothing.
    static TOSCPortManager instance;
    return instance;
}

void readEveryArgument(OSC::TMessage& message)
{
    while (message.hasArguments()) {
        switch (message.peekTag()) {
        case 'i':
            message.readInt();
            break;
        case 'f':
            message.readFloat();
            break;
        case 's':
            message.readString();
            break;
        default:
            message.readNumber();
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader owns a heap copy of exactly the datagram's size, as on the receive path.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!bytes)
        return 0;
    if (size)
        std::memcpy(bytes, data, size);
    UDP::Endpoint source;
    source.fromKind(1, 50000);
    OSC::TPacketReader reader(&std::free, bytes, size, source);
    try {
        reader.forEachMessage(readEveryArgument);
    } catch (const OSC::TError&) {
    }
    try {
        reader.forEachMessage(
            [](OSC::TMessage& message) { TOSCPortManager::handleInternalMessage(&manager(), message); });
    } catch (const OSC::TError&) {
    }
    return 0;
}
