// The Southwestern Public Service captions in the program's string table.
#include "protocols/sps/sps_strings.h"
#include "platform/string_table.h"

namespace {

using namespace sps_strings;

const CStringTable::Block s_spsStrings{
    {kAckNack, "ACK/NACK"},
    {kCont, "CONT"},
    {kInit, "INIT"},
    {kErr, "ERR"},
    {kCode, "CODE"},
    {kStsChg, "Sts/Chg"},
    {kSelectActivate, "Select;Activate"},
    {kAdc, "ADC"},
    {kSoe, "SOE"},
    {kMsec, "msec"},
    {kDeadband, "DB"},
    {kScanRateGroup, "Scan Rate Group"},
    {kBcs, "BCS"},
    {kSts, "Sts"},
    {kChg, "Chg"},
};

}  // namespace
