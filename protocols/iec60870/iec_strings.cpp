// The IEC 870-5 captions in the program's string table.
#include "protocols/iec60870/iec_strings.h"

#include "platform/string_table.h"

namespace {

using namespace iec_strings;

// Pairs the numeric ids with their caption texts in one file-local object built at static
// initialization, so other files reach a text by its id, not through this object. Link function
// captions sit at a base plus the four-bit code: primary 9 becomes 27020 + 9 = 27029, while
// secondary 9 becomes 27040 + 9 = 27049, so the same code reads differently by direction. The
// U-format entries go by bit position, not octet value: STARTDT_ACT, bit 2 (0x04), is 27104 + 2 =
// 27106. Bits 0 and 1 mark the format itself and name no function, hence "X". Bit 7 takes 27111,
// right below kSequenceError, so that range is full.
const CStringTable::Block s_iecStrings{
    {kDataLink, "Data Link:"},
    {kPrm, "PRM"},
    {kFcb, "FCB"},
    {kFcv, "FCV"},
    {kAcd, "ACD"},
    {kDfc, "DFC"},
    {kDir, "DIR"},
    {kNoLinkAck, "No Data Link Layer Acknowledgement"},
    {kChecksum, "Checksum"},
    {kAckFrame, "Ack Frame"},
    {kFixedFrame, "Fixed Length Frame"},
    {kVariableFrame, "Variable Length Frame"},
    {PrimaryFunction(0), "Reset Link (Confirm)"},
    {PrimaryFunction(1), "Reset User (Confirm)"},
    {PrimaryFunction(2), "Test (Confirm)"},
    {PrimaryFunction(3), "User Data  (Confirm)"},
    {PrimaryFunction(4), "User Data (No Confirm)"},
    {PrimaryFunction(8), "Access Demand (Respond)"},
    {PrimaryFunction(9), "Link Status (Respond)"},
    {PrimaryFunction(10), "Class 1 (Respond)"},
    {PrimaryFunction(11), "Class 2 (Respond)"},
    {SecondaryFunction(0), "Ack"},
    {SecondaryFunction(1), "Nack"},
    {SecondaryFunction(8), "User Data"},
    {SecondaryFunction(9), "Nack (Data not Available)"},
    {SecondaryFunction(11), "Status of Link"},
    {SecondaryFunction(14), "Link Service not Functioning"},
    {SecondaryFunction(15), "Link Service not Used or Implemented"},
    {kReserved, "Reserved"},
    {kAsdu, "ASDU:"},
    {kTypeId, "Type ID"},
    {kSq, "SQ"},
    {kCount, "Count"},
    {kCause, "Cause of transmission"},
    {kOrigin, "Origin"},
    {kCommonAddress, "Comm Addr"},
    {kObject, "Object"},
    {kValidInvalid, "Valid;Invalid"},
    {kGenuineSubstituted, "Genuine time;Substituted time"},
    {kStandardSummer, "Standard time;Summer time"},
    {kNoActivationConfirm, "No Activation Confirm"},
    {kNoDeactivationConfirm, "No Deactivation Confirm"},
    {kDc, "DC"},
    {kRc, "RC"},
    {kIFormat, "I"},
    {kSFormat, "S"},
    {kNr, "NR"},
    {kNs, "NS"},
    {kUFunction + 0, "X"},
    {kUFunction + 1, "X"},
    {kUFunction + 2, "STARTDT_ACT"},
    {kUFunction + 3, "STARTDT_CON"},
    {kUFunction + 4, "STOPDT_ACT"},
    {kUFunction + 5, "STOPDT_CON"},
    {kUFunction + 6, "TESTFR_ACT"},
    {kUFunction + 7, "TESTFR_CON"},
};

}  // namespace
