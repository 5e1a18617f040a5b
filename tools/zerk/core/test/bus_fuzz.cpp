// Fuzz target: any bytes as what one peer sends the bus broker. Whatever they are, the broker
// reads them frame by frame, drops that peer at the end (or at a length past the limit), and
// goes on serving another peer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/zerk/core/bus_broker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!zerk_core::broker_feed_for_test(bytes)) std::abort();
    return 0;
}
