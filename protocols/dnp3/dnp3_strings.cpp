// The DNP 3.0 captions in the program's string table.
#include "protocols/dnp3/dnp3_strings.h"

#include "platform/string_table.h"

namespace {

const CStringTable::Block s_dnp3Strings{
    {dnp3_strings::kRtu, "RTU"},
    {dnp3_strings::kPointType, "Point Type"},
    {dnp3_strings::kPoint, "Point"},
    {dnp3_strings::kBinaryInput, "Binary Input"},
    {dnp3_strings::kDoubleBitInput, "Binary (2-Bit) Input"},
    {dnp3_strings::kBinaryOutputStatus, "Binary Output Status"},
    {dnp3_strings::kAnalogInput, "Analog Input"},
    {dnp3_strings::kAnalogOutputStatus, "Analog Output Status"},
    {dnp3_strings::kFrozenCounter, "Frozen Counter"},
    {dnp3_strings::kBinaryCounter, "Binary Counter"},
    {dnp3_strings::kCrc, "CRC"},
    {dnp3_strings::kUnknown, "Unknown"},
    {dnp3_strings::kLastBlock, "Last Block"},
    {dnp3_strings::kNoLinkAck, "No Data Link Layer Acknowledgement"},
    {dnp3_strings::kNoApplicationConfirm, "No Application Layer Confirm"},
};

}  // namespace
