#include "protocols/cdc/cdc_strings.h"

#include "platform/string_table.h"

namespace {

using namespace cdc_strings;

const CStringTable::Block s_cdcStrings{
    {kSoeClear, "SOE Clear"},
    {kSoeReq, "SOE Req"},
    {kSoeAck, "SOE Ack"},
    {kSoe, "SOE"},
    {kRestart, "Restart"},
    {kSoeError, "SOE Error"},
    {kSoeData, "SOE Data"},
    {kMoreSoeData, "More SOE Data"},
    {kDiag, "Diag"},
    {kBroadcast, "Broadcast"},
    {kChangeDetectAck, "Change Detect Ack"},
    {kInitialization, "Initialization"},
    {kError, "Error"},
    {kBroadcastAck, "Broadcast Ack"},
    {kStatusByException, "Status by Exception"},
    {kCrc, "CRC"},
};

}  // namespace
