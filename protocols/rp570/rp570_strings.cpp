// The RP570 captions in the program's string table.
#include "protocols/rp570/rp570_strings.h"
#include "platform/string_table.h"

namespace {

using namespace rp570_strings;

// Pairs each RP570 string id with its caption text when this object is constructed during static
// initialization; the object has internal linkage, so no other source file can refer to it by
// name. Several texts pack a list into one string with semicolons, where position carries the
// meaning: counting from 0, the double point list has ON at 1, OFF at 2 and Intermediate at both 0
// and 3. Reordering or dropping an entry, even a repeated one such as Spare, shifts the captions
// after it.
const CStringTable::Block s_rp570Strings{
    {kCheckSum, "Check Sum"},
    {kLowOutput, "Low Output"},
    {kHighOutput, "High Output"},
    {kMwt, "MWT"},
    {kGroup, "Group"},
    {kValues, "Values "},
    {kType, "Type"},
    {kDtype, "DTYPE"},
    {kSeq, "Seq"},
    {kMasterDirection, "M/D"},
    {kDirection, "Dir"},
    {kAnalogQuality, "Normal;Low Alarm;High Alarm;Low Warning;High Warning;Spare;Spare;Blocked"},
    {kLimitCheck, "LIMCHK"},
    {kPulseSp, "SP"},
    {kPulseEpr, "EPR"},
    {kPulseIr, "IR"},
    {kPulseLs, "LS"},
    {kPulseIt, "IT"},
    {kPulseCt, "CT"},
    {kPulseIv, "IV"},
    {kPulseRc, "RC"},
    {kDigitalQuality, "Normal;Blocked"},
    {kDoublePoint, "Intermediate;ON;OFF;Intermediate"},
    {kSingleDouble, "Single;Double"},
    {kOverflow, "OV"},
    {kNotSent, "NS"},
    {kTimeValidity, "Time Valid;ms Not Valid;ms*10 Not Valid;ms*100 Not Valid;Sec Not Valid;sec*10 Not Valid"},
    {kLld, "LLD"},
    {kLlp, "LLP"},
    {kTypeAvm, "AVM"},
    {kTypeAvs, "AVS"},
    {kTypeIdm, "IDM"},
    {kTypeIds, "IDS"},
    {kTypeDvm, "DVM"},
    {kTypePcm, "PCM"},
    {kTypeDvl, "DVL"},
    {kTypePct, "PCT"},
};

}  // namespace
