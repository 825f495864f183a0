// The SDLC and HDLC captions in the program's string table.
#include "protocols/hdlc/hdlc_strings.h"

#include "platform/string_table.h"

namespace {

using namespace hdlc_strings;

const CStringTable::Block s_hdlcStrings{
    {kNr, "NR"},   {kNs, "NS"},           {kPf, "P/F"},      {kSnrm, "SNRM"}, {kSim, "SIM"},
    {kUi, "UI"},   {kUa, "UA"},           {kRim, "RIM"},     {kFrmr, "FRMR"}, {kRr, "RR"},
    {kRej, "REJ"}, {kControl, "Control"}, {kAbort, "Abort"},
};

}  // namespace
