// The three message readers: any payload is read or refused as "unreadable message", and a
// message that was read writes back to text that reads as the same message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "instance/InstanceWire.hpp"

namespace {

template <class Read>
void check(std::string_view payload, Read read) {
    const auto message = read(payload);
    if (!message) {
        if (message.error() != InstanceError::malformed("unreadable message")) std::abort();
        return;
    }
    const auto again = read(InstanceWire::encode(*message));
    if (!again || !(*again == *message)) {
        // NaN dates are the one value that never equals itself.
        if constexpr (requires { message->status; }) {
            if (again && message->status && message->status->startedAt != message->status->startedAt) return;
        }
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    check(payload, InstanceWire::readRequest);
    check(payload, InstanceWire::readReply);
    check(payload, InstanceWire::readNotice);
    if (size >= 4) (void)InstanceWire::frameLength(payload);
    return 0;
}
