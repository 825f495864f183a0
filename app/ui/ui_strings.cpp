// Texts of the windows.
#include "app/ui/ui_strings.h"
#include "platform/string_table.h"

namespace {

// The object is not used by name here; constructing it at program start is what enters the texts.
// Spaces inside the quotes are part of what is shown. The digit texts are measured by
// CKTStatusPane to set a pane's minimum width, so "000000" makes a wider counter than "0000";
// shortening one narrows every counter pane that uses its id.
const CStringTable::Block s_strings{
    {ui_strings::kInvalidDataValue, "Invalid data value entered"},
    // status bar indicators
    {ui_strings::kIndicatorTotal, "Total"},
    {ui_strings::kIndicatorOk, " OK"},
    {ui_strings::kIndicatorNoResponse, " No Rsp"},
    {ui_strings::kIndicatorParity, " Par"},
    {ui_strings::kIndicatorSecurity, " Sec"},
    {ui_strings::kIndicatorFourDigits, "0000"},
    {ui_strings::kIndicatorSixDigits, "000000"},
    // bars
    {ui_strings::kToolBar, "Tool Bar"},
    {ui_strings::kTimelineBar, "Timeline Bar"},
    // about box
    {ui_strings::kVersion, "Version"},
    {ui_strings::kUsbSerialNumber, "USB Serial Number: "},
    {ui_strings::kUsbFirmwareVersion, "USB Firmware Version: "},
    // property sheet captions
    {ui_strings::kCommunicationProperties, "Communication Properties"},
    {ui_strings::kDisplayProperties, "Display Properties"},
    {ui_strings::kProtocolProperties, "Protocol-specific Properties"},
    {ui_strings::kPointConfigurationProperties, "Point Configuration Properties"},
    {ui_strings::kAuxiliaryFilesProperties, "Auxiliary Files Properties"},
    {ui_strings::kTimelineProperties, "Timeline Properties"},
    {ui_strings::kEventProperties, "Event Properties"},
};

}  // namespace
