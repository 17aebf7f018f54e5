/*
 * Carries MIDI between raw bytes and ALSA sequencer events over one client handle. Opening creates
 * the two ports, takes a snapshot of the other clients' ports and only then starts the reader
 * thread, which polls the handle and passes what it decodes to the callback. Sending runs on the
 * caller's thread and addresses a listed port directly. The reader searches the input list without
 * a lock, so closing joins it before the handle and the lists go.
 */
#include "platform/AlsaSequencer.h"

#include "platform/Clock.h"
#include "platform/LibraryMessages.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <poll.h>

namespace platform {

namespace {

// Seen from the other side: programs read from our output port and write to our input port.
// listPorts demands both bits, since a port without the SUBS bit takes no subscription.
constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
// Serves as both the decoder's buffer size and the output array; system exclusive data bypasses
// it.
constexpr size_t kDecodeBytes = 256;

// Bytes of a short message with this status, 0 for none.
size_t messageLength(uint8_t status)
{
    // The low nibble of a channel message is its channel, so 0x93 is looked up as 0x90 and gives
    // 3. Data bytes and 0xF0 end up at 0.
    switch (status & 0xF0) {
    case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0: return 3;
    case 0xC0: case 0xD0: return 2;
    default: break;
    }
    switch (status) {
    case 0xF2: return 3;
    case 0xF1: case 0xF3: return 2;
    case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return 1;
    default: return 0;
    }
}

} // namespace

bool encodeShortMessage(const uint8_t* bytes, size_t count, snd_seq_event& event)
{
    if (!bytes || count == 0)
        return false;
    const uint8_t status = bytes[0];
    const size_t length = messageLength(status);
    if (length == 0 || count < length)
        return false;
    // Data bytes have the top bit clear: 90 3C 80 is refused, because 0x80 is a status byte.
    for (size_t i = 1; i < length; ++i)
        if (bytes[i] & 0x80)
            return false;
    // The caller's event may be uninitialised, and the cases below set little more than type and
    // data.
    snd_seq_ev_clear(&event);
    const uint8_t channel = status & 0x0F;
    const uint8_t d1 = length > 1 ? bytes[1] : 0;
    const uint8_t d2 = length > 2 ? bytes[2] : 0;
    switch (status & 0xF0) {
    case 0x80: snd_seq_ev_set_noteoff(&event, channel, d1, d2); return true;
    case 0x90: snd_seq_ev_set_noteon(&event, channel, d1, d2); return true;
    case 0xA0: snd_seq_ev_set_keypress(&event, channel, d1, d2); return true;
    case 0xB0: snd_seq_ev_set_controller(&event, channel, d1, d2); return true;
    case 0xC0: snd_seq_ev_set_pgmchange(&event, channel, d1); return true;
    case 0xD0: snd_seq_ev_set_chanpress(&event, channel, d1); return true;
    // Low seven bits come first, and ALSA wants a signed value around 0: 00 40 gives 8192 - 8192 =
    // 0, 7F 7F gives 8191.
    case 0xE0: snd_seq_ev_set_pitchbend(&event, channel, (d1 | d2 << 7) - 8192); return true;
    default: break;
    }
    switch (status) {
    case 0xF1: event.type = SND_SEQ_EVENT_QFRAME; event.data.control.value = d1; break;
    case 0xF2: event.type = SND_SEQ_EVENT_SONGPOS; event.data.control.value = d1 | d2 << 7; break;
    case 0xF3: event.type = SND_SEQ_EVENT_SONGSEL; event.data.control.value = d1; break;
    case 0xF6: event.type = SND_SEQ_EVENT_TUNE_REQUEST; break;
    case 0xF8: event.type = SND_SEQ_EVENT_CLOCK; break;
    case 0xFA: event.type = SND_SEQ_EVENT_START; break;
    case 0xFB: event.type = SND_SEQ_EVENT_CONTINUE; break;
    case 0xFC: event.type = SND_SEQ_EVENT_STOP; break;
    case 0xFE: event.type = SND_SEQ_EVENT_SENSING; break;
    // Only 0xFF gets here; messageLength has already turned away the other statuses.
    default: event.type = SND_SEQ_EVENT_RESET; break;
    }
    return true;
}

bool AlsaSequencer::open(const std::string& clientName, Receive receive)
{
    close();
    routeLibraryMessages();
    {
        // The caller says why MIDI is off; the library's own line would only repeat it.
        QuietLibraryMessages quiet;
        // Non-blocking, so that the reader's inner loop ends when no event is left instead of
        // hanging there, unable to see the stop flag.
        mOpenError = snd_seq_open(&mSeq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    }
    if (mOpenError < 0) {
        mSeq = nullptr;
        return false;
    }
    snd_seq_set_client_name(mSeq, clientName.c_str());
    mClient = snd_seq_client_id(mSeq);
    const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    mInPort = snd_seq_create_simple_port(mSeq, (clientName + " MIDI In").c_str(), kWritable, type);
    mOutPort = snd_seq_create_simple_port(mSeq, (clientName + " MIDI Out").c_str(), kReadable, type);
    if (mInPort < 0 || mOutPort < 0) {
        // Saved first, because close() resets both ports to -1 and the real error number would be
        // lost.
        const int error = mInPort < 0 ? mInPort : mOutPort;
        close();
        mOpenError = error;
        return false;
    }
    // The lists, the callback and the cleared stop flag must be in place before the thread starts,
    // as it uses them at once.
    listPorts();
    mReceive = std::move(receive);
    mStop = false;
    mReader = std::thread([this] { readEvents(); });
    return true;
}

std::string AlsaSequencer::openFailure() const
{
    // ALSA returns negated errno values, hence the sign change.
    switch (-mOpenError) {
    case 0: return {};
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "the ALSA sequencer (/dev/snd/seq) is not there; load its kernel module with "
               "\"sudo modprobe snd-seq\"";
    case EACCES:
    case EPERM:
        return "this user may not open the ALSA sequencer (/dev/snd/seq); add the user to the \"audio\" group";
    default: return std::string("the ALSA sequencer cannot be opened: ") + snd_strerror(mOpenError);
    }
}

// Harmless when nothing is open. It can wait about kPollMs for the reader to notice the flag, and
// must not be called from the receive callback, where the thread would join itself.
void AlsaSequencer::close()
{
    mStop = true;
    if (mReader.joinable())
        mReader.join();
    if (mSeq)
        snd_seq_close(mSeq);
    mSeq = nullptr;
    mClient = mInPort = mOutPort = -1;
    mInputs.clear();
    mOutputs.clear();
}

void AlsaSequencer::listPorts()
{
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // -1 starts the query before the first client; the port query below is reset likewise for each
    // client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(mSeq, client) >= 0) {
        int id = snd_seq_client_info_get_client(client);
        if (id == mClient || id == SND_SEQ_CLIENT_SYSTEM)
            continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(mSeq, port) >= 0) {
            unsigned caps = snd_seq_port_info_get_capability(port);
            if (caps & SND_SEQ_PORT_CAP_NO_EXPORT)
                continue;
            Address a{id, snd_seq_port_info_get_port(port),
                      std::string(snd_seq_client_info_get_name(client)) + ":" + snd_seq_port_info_get_name(port)};
            // A port that works both ways enters both lists, usually under different indices.
            if ((caps & kReadable) == kReadable)
                mInputs.push_back(a);
            if ((caps & kWritable) == kWritable)
                mOutputs.push_back(a);
        }
    }
}

bool AlsaSequencer::connectInput(size_t index, bool on)
{
    if (!mSeq || index >= mInputs.size())
        return false;
    const Address& a = mInputs[index];
    int r = on ? snd_seq_connect_from(mSeq, mInPort, a.client, a.port)
               : snd_seq_disconnect_from(mSeq, mInPort, a.client, a.port);
    return r >= 0;
}

bool AlsaSequencer::connectOutput(size_t index, bool on)
{
    if (!mSeq || index >= mOutputs.size())
        return false;
    const Address& a = mOutputs[index];
    // send() names its destination itself and does not depend on this subscription.
    int r = on ? snd_seq_connect_to(mSeq, mOutPort, a.client, a.port)
               : snd_seq_disconnect_to(mSeq, mOutPort, a.client, a.port);
    return r >= 0;
}

bool AlsaSequencer::send(size_t output, const uint8_t* bytes, size_t count)
{
    snd_seq_event_t ev;
    if (!encodeShortMessage(bytes, count, ev))
        return false;
    // One sender at a time on the handle (the user interface and the
    // host's MIDI sender).
    std::lock_guard<std::mutex> lock(mSendLock);
    if (!mSeq || output >= mOutputs.size())
        return false;
    snd_seq_ev_set_source(&ev, mOutPort);
    snd_seq_ev_set_dest(&ev, mOutputs[output].client, mOutputs[output].port);
    snd_seq_ev_set_direct(&ev);
    // Bypasses queue and output buffer, so no drain call is needed.
    return snd_seq_event_output_direct(mSeq, &ev) >= 0;
}

void AlsaSequencer::readEvents()
{
    snd_midi_event_t* decoder = nullptr;
    if (snd_midi_event_new(kDecodeBytes, &decoder) < 0)
        return;
    // With running status, a second note-on for the same channel would arrive without its 0x90
    // byte.
    snd_midi_event_no_status(decoder, 1); // every message with its status byte
    int count = snd_seq_poll_descriptors_count(mSeq, POLLIN);
    std::vector<pollfd> fds(size_t(count > 0 ? count : 1));
    snd_seq_poll_descriptors(mSeq, fds.data(), unsigned(fds.size()), POLLIN);
    uint8_t bytes[kDecodeBytes];
    while (!mStop.load()) {
        // A timeout and an interrupted wait both lead back to the stop flag.
        if (poll(fds.data(), fds.size(), kPollMs) <= 0)
            continue;
        snd_seq_event_t* ev = nullptr;
        // Drains everything, since the library may have buffered several events that poll no
        // longer reports.
        while (snd_seq_event_input(mSeq, &ev) >= 0 && ev) {
            int input = -1;
            for (size_t i = 0; i < mInputs.size(); ++i)
                if (mInputs[i].client == ev->source.client && mInputs[i].port == ev->source.port)
                    input = int(i);
            const int64_t now = monotonicMicroseconds();
            if (ev->type == SND_SEQ_EVENT_SYSEX) {
                // Passed on undecoded, as its length may exceed kDecodeBytes. The bytes belong to
                // the library's event, so the callback must copy what it keeps.
                mReceive(input, static_cast<const uint8_t*>(ev->data.ext.ptr), ev->data.ext.len, now);
                continue;
            }
            long n = snd_midi_event_decode(decoder, bytes, sizeof bytes, ev);
            // Events with no MIDI form, such as subscription notices, decode to an error and are
            // dropped.
            if (n > 0)
                mReceive(input, bytes, size_t(n), now);
        }
    }
    snd_midi_event_free(decoder);
}

} // namespace platform
