// Texts of the windows.
#include "platform/string_table.h"

namespace {

const CStringTable::Block s_strings{
    {10055, "Invalid data value entered"},
    // status bar indicators
    {10104, "Total"},
    {10105, " OK"},
    {10106, " No Rsp"},
    {10107, " Par"},
    {10108, " Sec"},
    {10110, "0000"},
    {10139, "000000"},
    // bars
    {10189, "Tool Bar"},
    {10190, "Timeline Bar"},
    // about box
    {10137, "Version"},
    {10195, "USB Serial Number: "},
    {10196, "USB Firmware Version: "},
    // property sheet captions
    {10175, "Communication Properties"},
    {10176, "Display Properties"},
    {10177, "Protocol-specific Properties"},
    {10178, "Point Configuration Properties"},
    {10179, "Auxiliary Files Properties"},
    {10180, "Timeline Properties"},
    {10232, "Event Properties"},
};

}  // namespace
