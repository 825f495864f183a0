// The SC 1801 and AEP captions in the program's string table.
#include "protocols/sc1801/sc1801_strings.h"

#include "platform/string_table.h"

namespace {

using namespace sc1801_strings;

// Each entry ties an id from sc1801_strings.h to its caption, and the program's code refers to the
// id, so a text can be reworded here alone. kSoe and kStatusSoe both read "SOE" but stay separate
// ids, so that one can change without the other. kValidInvalid holds two texts in one entry,
// parted by a semicolon, which has to survive any rewording.
const CStringTable::Block s_sc1801Strings{
    {kSoe, "SOE"},
    {kRtuStatus, "RTU Status"},
    {kXrf, "XRF"},
    {kMcdCount, "MCD Count"},
    {kTimeZone, "Time Zone"},
    {kOpen, "Open"},
    {kClose, "Close"},
    {kSecurityCode, "Security Code"},
    {kPulseDuration, "Pulse Duration (mSecs)"},
    {kGainFactorCode, "Gain Factor Code"},
    {kDiCfgCode, "DI Cfg Code"},
    {kAiPointCount, "AI Point Count"},
    {kDiPointCount, "DI Point Count"},
    {kPiPointCount, "PI Point Count"},
    {kDoPointCount, "DO Point Count"},
    {kAoPointCount, "AO Point Count"},
    {kDir, "DIR"},
    {kRetry, "Retry"},
    {kCnt, "CNT"},
    {kLpc, "LPC"},
    {kNak, "NAK"},
    {kReset, "Reset"},
    {kPaFrz, "PA Frz"},
    {kStatusSoe, "SOE"},
    {kLocal, "Local"},
    {kInd, "IND"},
    {kAdc, "ADC"},
    {kError, "Error"},
    {kRam, "RAM"},
    {kClock, "Clock"},
    {kSoeOver, "SOE Over"},
    {kScBug, "SCBug"},
    {kDataError, "Data Error"},
    {kReserved, "Reserved"},
    {kCrc, "CRC"},
    {kCpu, "CPU"},
    {kValidInvalid, "Valid;Invalid"},
    {kQuestionable, "Questionable"},
    {kQuality, "Quality"},
};

}  // namespace
