// The Van Comm captions in the program's string table.
#include "protocols/vancomm/vancomm_strings.h"

#include "platform/string_table.h"

namespace {

const CStringTable::Block s_vanCommStrings{
    {vancomm_strings::kBch, "BCH"},
    {vancomm_strings::kSeq, "SEQ"},
    {vancomm_strings::kCdc, "CDC"},
    {vancomm_strings::kLfi, "LFI"},
    {vancomm_strings::kBcp, "BCP"},
    {vancomm_strings::kNrp, "NRP"},
    {vancomm_strings::kAls, "ALS"},
    {vancomm_strings::kStatusType, "Status Type"},
    {vancomm_strings::kAnalogDlt, "DLT"},
    {vancomm_strings::kChg, "CHG"},
    {vancomm_strings::kTmr, "TMR"},
    {vancomm_strings::kDigitalDlt, "DLT"},
    {vancomm_strings::kHlf, "HLF"},
    {vancomm_strings::kOvf, "OVF"},
    {vancomm_strings::kQl, "QL"},
    {vancomm_strings::kCs, "CS"},
    {vancomm_strings::kS, "S"},
    {vancomm_strings::kAck, "ACK"},
    {vancomm_strings::kIse, "ISE"},
    {vancomm_strings::kPwr, "PWR"},
    {vancomm_strings::kScd, "SCD"},
    {vancomm_strings::kRst, "RST"},
    {vancomm_strings::kGfa, "GFA"},
    {vancomm_strings::kStatusWord1, "Status Word 1"},
    {vancomm_strings::kStatusWord2, "Status Word 2"},
    {vancomm_strings::kDae, "DAE"},
    {vancomm_strings::kRle, "RLE"},
    {vancomm_strings::kAcf, "ACF"},
    {vancomm_strings::kCle, "CLE"},
    {vancomm_strings::kCfe, "CFE"},
    {vancomm_strings::kMem, "MEM"},
    {vancomm_strings::kCmd, "CMD"},
    {vancomm_strings::kPf, "PF"},
    {vancomm_strings::kRaise, "Raise"},
    {vancomm_strings::kLower, "Lower"},
    {vancomm_strings::kSoeStatus, "SOE Subsystem Status"},
};

}  // namespace
