// Key texts of the settings dictionaries, the document and protocol files and
// the exchange records. Every reader and writer of a dictionary names its keys
// through these constants, so each text is spelt exactly once. Keys are
// case-sensitive: "baud" and "Baud" are two different keys.
#pragma once

#include <string_view>

namespace keys {

// --- Program-wide settings ---------------------------------------------------

// Protocol configuration
inline constexpr std::string_view analog_deadband = "analog_deadband";
inline constexpr std::string_view ai_choices = "ai_choices";
// The capitals belong to the stored text, although the neighbouring keys use underscores. A
// dictionary that holds "analogTypeLimit" has no entry for "analog_type_limit", so restyling the
// literal would lose the setting in files already written.
inline constexpr std::string_view analogTypeLimit = "analogTypeLimit";
inline constexpr std::string_view force_error = "force_error";
inline constexpr std::string_view protocol = "protocol";
inline constexpr std::string_view raw_format = "raw_format";
inline constexpr std::string_view resp_time = "resp_time";
// The date and time are spread over seven separate entries, from rtu_year down to rtu_msec. A
// reader that wants the whole instant has to look up all seven, and finding one says nothing about
// whether the others are present.
inline constexpr std::string_view rtu_year = "rtu_year";
inline constexpr std::string_view rtu_month = "rtu_month";
inline constexpr std::string_view rtu_day = "rtu_day";
inline constexpr std::string_view rtu_hour = "rtu_hour";
inline constexpr std::string_view rtu_minute = "rtu_minute";
inline constexpr std::string_view rtu_second = "rtu_second";
inline constexpr std::string_view rtu_msec = "rtu_msec";

// Line monitor
inline constexpr std::string_view bottom_is_master = "bottom_is_master";
// A complete key, not a prefix for a group: "rtu_year" and "rtu_limit" are entries of their own
// and are not reached through this one.
inline constexpr std::string_view rtu = "rtu";
inline constexpr std::string_view half_duplex = "half_duplex";
inline constexpr std::string_view native_async = "native_async";
// Ports
inline constexpr std::string_view baud = "baud";
inline constexpr std::string_view char_gap = "char_gap";
// Mixed case again among lower-case neighbours; the literal has to stay as it is for existing
// entries to be found.
inline constexpr std::string_view markFavor = "markFavor";
inline constexpr std::string_view ignore_excess = "ignore_excess";
inline constexpr std::string_view post_mark = "post_mark";
// Differs from post_mark only in its prefix. Both constants have the same type, so exchanging them
// compiles and simply reads the other entry.
inline constexpr std::string_view pre_mark = "pre_mark";
inline constexpr std::string_view cd_on = "cd_on";
// Ethernet capture port
inline constexpr std::string_view nic_adapter = "nic_adapter";
inline constexpr std::string_view nic_buff_size = "nic_buff_size";
inline constexpr std::string_view nic_num_buff = "nic_num_buff";
inline constexpr std::string_view nic_master_filter = "nic_master_filter";
// Pairs with nic_master_filter as a second, independent entry; setting one leaves the other as it
// was.
inline constexpr std::string_view nic_slave_filter = "nic_slave_filter";

// Runners
inline constexpr std::string_view inter_delay = "inter_delay";
// Differs from inter_delay only in its fourth and fifth letters. The compiler cannot tell the two
// apart, so check which one is meant wherever either is used.
inline constexpr std::string_view intra_delay = "intra_delay";
inline constexpr std::string_view unsolicited = "unsolicited";

// Document, run control, event log and capture
inline constexpr std::string_view colorreqbg = "colorreqbg";
// The four colour keys combine "req" or "rsp" with "bg" or "tx", which gives 2 x 2 = 4 entries.
// They are written without underscores, so "color_req_tx" would be a different key.
inline constexpr std::string_view colorreqtx = "colorreqtx";
inline constexpr std::string_view colorrspbg = "colorrspbg";
inline constexpr std::string_view colorrsptx = "colorrsptx";
inline constexpr std::string_view fontname = "fontname";
inline constexpr std::string_view fontweight = "fontweight";
inline constexpr std::string_view fontheight = "fontheight";
// The five keys from here to stopevent end in "event" with no underscore, while the log file keys
// below begin with "event_". Matching on the word "event" alone would mix the two groups.
inline constexpr std::string_view aievent = "aievent";
inline constexpr std::string_view dievent = "dievent";
inline constexpr std::string_view commevent = "commevent";
inline constexpr std::string_view exchevent = "exchevent";
inline constexpr std::string_view stopevent = "stopevent";
inline constexpr std::string_view hilite_duration = "hilite_duration";
inline constexpr std::string_view event_logfile = "event_logfile";
inline constexpr std::string_view event_filesize = "event_filesize";
inline constexpr std::string_view event_reset = "event_reset";
// The capture keys do not mirror the event keys throughout. Exchanging the prefix turns
// "event_filesize" into "capture_filesize" and "event_reset" into "capture_reset", but
// "event_logfile" would give "capture_logfile", which is not the key defined here.
inline constexpr std::string_view capture_file = "capture_file";
inline constexpr std::string_view capture_filesize = "capture_filesize";
inline constexpr std::string_view capture_reset = "capture_reset";
inline constexpr std::string_view host_name = "host_name";
inline constexpr std::string_view spcl_def = "spcl_def";
inline constexpr std::string_view rtu_limit = "rtu_limit";

// Views and time line
inline constexpr std::string_view disp_rtu_response_time = "disp_rtu_response_time";
inline constexpr std::string_view sel_exch = "sel_exch";
inline constexpr std::string_view time_format = "time_format";
inline constexpr std::string_view show_text = "show_text";
inline constexpr std::string_view slider_pos = "slider_pos";
inline constexpr std::string_view show_message = "show_message";
inline constexpr std::string_view show_carrier = "show_carrier";
inline constexpr std::string_view pt_filter = "pt_filter";

// Settings pages only
inline constexpr std::string_view rampo = "rampo";

// Protocol families. A family's keys move into its own folder under
// protocols/ once the family is there; Modbus reads only the shared keys.
// Protocol families: DNP
inline constexpr std::string_view echo_controls = "echo_controls";
inline constexpr std::string_view indications = "indications";
// This key and TimeBase start each word with a capital, unlike the two DNP keys before them. The
// difference is part of the text and must survive any renaming of the constants.
inline constexpr std::string_view FragmentSize = "FragmentSize";
inline constexpr std::string_view TimeBase = "TimeBase";
// Protocol families: IEC 870-5
inline constexpr std::string_view address_size = "address_size";
inline constexpr std::string_view cot_size = "cot_size";
// The text "address_size" is itself a key and also the tail of this one and of
// "object_address_size". Only a comparison of the whole key keeps the three apart; a substring
// search for the short one would hit them all.
inline constexpr std::string_view common_address_size = "common_address_size";
inline constexpr std::string_view object_address_size = "object_address_size";
inline constexpr std::string_view balanced = "balanced";
inline constexpr std::string_view dl_point_format = "dl_point_format";
inline constexpr std::string_view ca_point_format = "ca_point_format";
inline constexpr std::string_view obj_point_format = "obj_point_format";
inline constexpr std::string_view class_scan_period = "class_scan_period";
inline constexpr std::string_view direction_ab = "direction_ab";
inline constexpr std::string_view short_ack = "short_ack";
// Begins with the complete text of short_ack, so a prefix match for that key would also find this
// one.
inline constexpr std::string_view short_ack_class = "short_ack_class";
inline constexpr std::string_view send_to = "send_to";
inline constexpr std::string_view ack_to = "ack_to";
inline constexpr std::string_view idle_to = "idle_to";
inline constexpr std::string_view max_xmt = "max_xmt";
inline constexpr std::string_view max_rcv = "max_rcv";
// Protocol families: bit-oriented
inline constexpr std::string_view ab_only = "ab_only";
inline constexpr std::string_view rl_inverted = "rl_inverted";

// --- Point information (the document's point_info dictionary) ----------------
inline constexpr std::string_view analog_high = "analog_high";
// Shares its prefix with analog_deadband but belongs to a different dictionary, point_info. The
// constants carry no record of their dictionary: asking the wrong one compiles and looks for an
// entry that belongs elsewhere.
inline constexpr std::string_view analog_low = "analog_low";
inline constexpr std::string_view pa_wrap = "pa_wrap";
inline constexpr std::string_view per_ai = "per_ai";
inline constexpr std::string_view per_pi = "per_pi";
inline constexpr std::string_view per_di = "per_di";
// The "per_" keys cover ai, pi, di and mcd, and the "dsp_" keys below cover the same four plus
// pointid. A new point type that follows this pattern needs a key in both groups.
inline constexpr std::string_view per_mcd = "per_mcd";
inline constexpr std::string_view ctl_pt_high = "ctl_pt_high";
inline constexpr std::string_view ctl_pt_low = "ctl_pt_low";
inline constexpr std::string_view dsp_di = "dsp_di";
inline constexpr std::string_view dsp_mcd = "dsp_mcd";
inline constexpr std::string_view dsp_ai = "dsp_ai";
inline constexpr std::string_view dsp_pi = "dsp_pi";
inline constexpr std::string_view dsp_pointid = "dsp_pointid";

// --- Protocol defaults and options that the settings pages also edit ----------
// "stop", "parity" and "data_bits" are read under these constants by the
// protocol object, the ports and the pages alike.
inline constexpr std::string_view stop = "stop";
inline constexpr std::string_view parity = "parity";
inline constexpr std::string_view data_bits = "data_bits";
inline constexpr std::string_view point_spcl = "point_spcl";
inline constexpr std::string_view value_spcl = "value_spcl";
inline constexpr std::string_view num_of_1st_ai_pt = "num_of_1st_ai_pt";
inline constexpr std::string_view num_of_1st_di_pt = "num_of_1st_di_pt";
inline constexpr std::string_view num_of_1st_mcd_pt = "num_of_1st_mcd_pt";
inline constexpr std::string_view num_of_1st_pi_pt = "num_of_1st_pi_pt";
// The ending is "_point" here but "_pt" in the four keys above. A key put together as
// "num_of_1st_" + type + "_pt" works for ai, di, mcd and pi, but for ctl it gives
// "num_of_1st_ctl_pt", which is not this text.
inline constexpr std::string_view num_of_1st_ctl_point = "num_of_1st_ctl_point";
inline constexpr std::string_view ai_type = "ai_type";
inline constexpr std::string_view pi_type = "pi_type";
inline constexpr std::string_view pt_header_mask = "pt_header_mask";
inline constexpr std::string_view connection_type = "connection_type";
inline constexpr std::string_view connection_port = "connection_port";
// The same text appears as exch::flags and elem::flags. The entries stay distinct because they
// live in different dictionaries, not because the keys differ. Inside either nested namespace the
// unqualified name finds the inner constant.
inline constexpr std::string_view flags = "flags";
inline constexpr std::string_view security_type = "security_type";

// --- Exchange records ----------------------------------------------------------
namespace exch {
// The exchange keys are short, common words, so the nested namespace is what keeps them from
// colliding with other names. Qualify them as exch::name rather than importing the namespace.
inline constexpr std::string_view name = "name";
inline constexpr std::string_view disp_enable = "disp_enable";
inline constexpr std::string_view sim_enable = "sim_enable";
inline constexpr std::string_view period = "period";
// One letter longer than elem::value, which belongs to the element records. Mixing them up
// compiles and asks for a key of the other kind of record.
inline constexpr std::string_view values = "values";
inline constexpr std::string_view flags = "flags";
inline constexpr std::string_view icon = "icon";
}  // namespace exch

// --- Exchange element records ---------------------------------------------------
namespace elem {
inline constexpr std::string_view flags = "flags";
inline constexpr std::string_view type = "type";
inline constexpr std::string_view disp_fmt = "disp_fmt";
inline constexpr std::string_view addl = "addl";
inline constexpr std::string_view value = "value";
inline constexpr std::string_view match_mask = "match_mask";
// A record's count is stored under its own key, so code that changes what is counted has to update
// this entry as well.
inline constexpr std::string_view count = "count";
inline constexpr std::string_view link = "link";
}  // namespace elem

// --- DNP exchanges (move with the DNP family) -------------------------------------
namespace dnp {
// iec::DLFunction has the same name and the same text. Code that imports both family namespaces
// cannot use the name unqualified, because the compiler finds it ambiguous.
inline constexpr std::string_view DLFunction = "DLFunction";
inline constexpr std::string_view APFunction = "APFunction";
inline constexpr std::string_view APControl = "APControl";
inline constexpr std::string_view APObject = "APObject";
inline constexpr std::string_view APVariation = "APVariation";
inline constexpr std::string_view APQualifier = "APQualifier";
inline constexpr std::string_view APRange1 = "APRange1";
// The digit is part of the key. APRange1 and APRange2 are two separate entries, not two elements
// stored under a common "APRange".
inline constexpr std::string_view APRange2 = "APRange2";
inline constexpr std::string_view APValue = "APValue";
inline constexpr std::string_view APIncr = "APIncr";
inline constexpr std::string_view APIndex = "APIndex";
inline constexpr std::string_view APQuality = "APQuality";
inline constexpr std::string_view APDOType = "APDOType";
inline constexpr std::string_view APDOCtl = "APDOCtl";
inline constexpr std::string_view APDOCount = "APDOCount";
// The text is "APDO" followed by "On", hence the double O. Dropping one gives "APDOn", a different
// key that no compiler check would catch when typed as a literal.
inline constexpr std::string_view APDOOn = "APDOOn";
inline constexpr std::string_view APDOOff = "APDOOff";
inline constexpr std::string_view APDOStatus = "APDOStatus";
// Ends a DNP exchange's element lines in the exchange template file.
inline constexpr std::string_view end_word = "DNP";
}  // namespace dnp

// --- IEC 870-5 exchanges (move with the IEC 870-5 family) -------------------------
namespace iec {
inline constexpr std::string_view DLFrame = "DLFrame";
// The only key text that the DNP and IEC groups share. Elsewhere similar names differ, such as
// "APIncr" there and "APObjIncr" here, so code serving both families cannot exchange one namespace
// for the other.
inline constexpr std::string_view DLFunction = "DLFunction";
inline constexpr std::string_view APType = "APType";
inline constexpr std::string_view APVSQ = "APVSQ";
inline constexpr std::string_view APCOT = "APCOT";
// The last two letters are those of APCOT in reverse order. Both are valid keys of the same record
// family, so a slip between them reads or writes the wrong entry without any error.
inline constexpr std::string_view APCTO = "APCTO";
inline constexpr std::string_view APCommonAddress = "APCommonAddress";
inline constexpr std::string_view APObjAddress = "APObjAddress";
inline constexpr std::string_view APObjValue = "APObjValue";
inline constexpr std::string_view APObjIncr = "APObjIncr";
inline constexpr std::string_view APObjQualifier = "APObjQualifier";
// Contains the words of APObjQualifier with "Time" between them; the two are separate entries and
// neither stands in for the other.
inline constexpr std::string_view APObjTimeQualifier = "APObjTimeQualifier";
inline constexpr std::string_view APClass = "APClass";
inline constexpr std::string_view APInterrogation = "APInterrogation";
// 104 exchanges
inline constexpr std::string_view DL104Control = "DL104Control";
// 103 exchanges
inline constexpr std::string_view APFunctionType = "APFunctionType";
inline constexpr std::string_view APInfoNum = "APInfoNum";
inline constexpr std::string_view APTOO = "APTOO";
// Differs from APTOO only in the last letter.
inline constexpr std::string_view APTOV = "APTOV";
inline constexpr std::string_view APFAN = "APFAN";
inline constexpr std::string_view APACC = "APACC";
inline constexpr std::string_view APGIN = "APGIN";
inline constexpr std::string_view APKOD = "APKOD";
inline constexpr std::string_view APGDD = "APGDD";
// Differs from APGDD only in the fourth letter and from APGIN only in the last. All three are
// separate entries, so compare the whole text when adding or editing uses.
inline constexpr std::string_view APGID = "APGID";
// Ends an IEC exchange's element lines in the exchange template file.
inline constexpr std::string_view end_word = "IEC";
}  // namespace iec

}  // namespace keys
