// The emulator's request handling fed a raw byte stream, as one connection
// would deliver it: frames are cut by FrameLength and served in order.
//
// Input: a byte of choices (bit 0 the setup window is open, bit 1 the
// settings lock is on), then the stream.
#include "board_core.h"
#include "net_parse.h"

#include <cstdint>
#include <cstdlib>

namespace
{

void Check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    BoardState state;
    state.setupOpen = data[0] & 1;
    state.lockOn = data[0] & 2;
    const bool locked = SettingsLocked(state);
    int stores = 0;
    // Storing fails every other time, as a full disk would.
    state.persistSettings = [&stores](const NetworkSettings&, bool) { return ++stores % 2 == 1; };
    size_t offset = 1;
    while (offset < size) {
        long length = FrameLength(data + offset, size - offset);
        if (length <= 0)
            break; // incomplete (waits for more) or junk (connection dropped)
        Check(size_t(length) <= size - offset && length >= 8);
        const uint8_t* frame = data + offset;
        const NetworkSettings before = state.network;
        const bool lockBefore = state.lockOn;
        RequestResult result = HandleRequest(state, frame, size_t(length));
        offset += size_t(length);

        const std::vector<uint8_t>& reply = result.reply;
        // The lock changes only by a write of it, only within the window;
        // while it is in force the settings never change.
        Check(state.lockOn == lockBefore || (result.lockWritten && state.setupOpen));
        Check(!locked || !result.networkChanged);
        if (reply.empty()) {
            Check(!result.outputsWritten && !result.networkChanged && !result.watchdogWritten &&
                  !result.lockWritten);
            continue;
        }
        // MBAP header: same transaction and unit, protocol 0, true length.
        Check(reply.size() >= 9 && reply.size() <= 260);
        Check(reply[0] == frame[0] && reply[1] == frame[1]);
        Check(reply[2] == 0 && reply[3] == 0);
        Check(size_t(reply[4] << 8 | reply[5]) == reply.size() - 6);
        Check(reply[6] == frame[6]);
        // Either the request's function or its exception form.
        Check(reply[7] == frame[7] || reply[7] == (frame[7] | 0x80));
        if (reply[7] & 0x80)
            Check(reply.size() == 9 && !result.outputsWritten && !result.networkChanged &&
                  !result.watchdogWritten && !result.lockWritten && state.lockOn == lockBefore);
        Check(state.watchdogUnits <= 600); // 60 s at most
        Check(!result.outputsChanged || result.outputsWritten);
        if (result.networkChanged)
            Check(vcn_check_network(state.network.ip, state.network.mask, state.network.gateway) ==
                  0);
        else
            Check(state.network == before);
    }
    return 0;
}
