// Kernel device events arrive from a socket; their parser must take any bytes.
#include <cstddef>
#include <cstdint>

#include "platform/serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    serial::IsTtyDeviceEvent(data, size);
    return 0;
}
