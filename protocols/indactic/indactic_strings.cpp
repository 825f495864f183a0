#include "protocols/indactic/indactic_strings.h"

#include "platform/string_table.h"

namespace {

using namespace indactic_strings;

const CStringTable::Block s_indacticStrings{
    {kNoCos, "No COS"}, {kNotWired, "Not Wired"}, {kFunctionTest, "Function Test"}, {kNack, "Nack"},
    {kAck, "Ack"},      {kAckMore, "Ack/More"},   {kValidity, "Invalid;Valid"},     {kCrc, "CRC"},
};

}  // namespace
