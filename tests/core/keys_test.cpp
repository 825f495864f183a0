/*
 * Guards the dictionary key constants against empty and repeated texts. The one test hands
 * ExpectDistinct a list for each dictionary, and each call starts with an empty set, so a text may
 * recur in two dictionaries but not within one. The lists are written by hand: a constant added to
 * the key header is checked only once it is listed here as well.
 */
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "core/keys.h"

namespace {

// Keys read from one dictionary must all differ, or two settings would share
// one entry. A copy-and-paste slip in the key list shows up here.
void ExpectDistinct(const char* group, const std::vector<std::string_view>& list) {
    // Compares the characters and not the constants' names, so two differently named constants
    // with the same text clash. The set holds views, not copies, so the key texts must outlive it.
    std::set<std::string_view> seen;
    for (std::string_view k : list) {
        // EXPECT, unlike ASSERT, lets the loop go on, so one run reports all bad keys of a list.
        // The group name tells which list they are in.
        EXPECT_FALSE(k.empty()) << group;
        // insert returns a pair whose second is false when the text is already in the set: for the
        // list a, b, a the third insert fails and the message quotes a.
        EXPECT_TRUE(seen.insert(k).second) << group << ": \"" << k << "\" twice";
    }
}

TEST(Keys, EveryDictionaryHasDistinctKeys) {
    using namespace keys;
    // The document settings, the point information and the protocol defaults
    // are edited side by side on the same pages.
    // clang-format off
    ExpectDistinct("settings", {
        analog_deadband, ai_choices, analogTypeLimit, force_error, protocol, raw_format, resp_time, rtu_year,
        rtu_month, rtu_day, rtu_hour, rtu_minute, rtu_second, rtu_msec, bottom_is_master, rtu, half_duplex,
        native_async, baud, char_gap, markFavor, ignore_excess, post_mark, pre_mark, cd_on, nic_buff_size,
        nic_num_buff, nic_master_filter, nic_slave_filter, inter_delay, intra_delay, unsolicited, colorreqbg,
        colorreqtx, colorrspbg, colorrsptx, fontname, fontweight, fontheight, aievent, dievent, commevent,
        exchevent, stopevent, hilite_duration, event_logfile, event_filesize, event_reset, capture_file,
        capture_filesize, capture_reset, host_name, spcl_def, rtu_limit, disp_rtu_response_time, sel_exch,
        time_format, show_text, slider_pos, show_message, show_carrier, pt_filter, rampo, echo_controls,
        indications, FragmentSize, TimeBase, address_size, cot_size, common_address_size, object_address_size,
        balanced, dl_point_format, ca_point_format, obj_point_format, class_scan_period, direction_ab, short_ack,
        short_ack_class, send_to, ack_to, idle_to, max_xmt, max_rcv, ab_only, rl_inverted,
        analog_high, analog_low, pa_wrap, per_ai, per_pi, per_di, per_mcd, ctl_pt_high, ctl_pt_low, dsp_di,
        dsp_mcd, dsp_ai, dsp_pi, dsp_pointid,
        stop, parity, data_bits, point_spcl, value_spcl, num_of_1st_ai_pt, num_of_1st_di_pt, num_of_1st_mcd_pt,
        num_of_1st_pi_pt, num_of_1st_ctl_point, ai_type, pi_type, pt_header_mask, connection_type,
        connection_port, flags, security_type});
    // clang-format on
    ExpectDistinct("exchange", {exch::name, exch::disp_enable, exch::sim_enable, exch::period, exch::values,
                                exch::flags, exch::icon});
    // elem::flags, exch::flags and the plain flags of the settings list are in separate calls, so
    // they may share a text. Merging the lists would turn such a match into a failure.
    ExpectDistinct("element", {elem::flags, elem::type, elem::disp_fmt, elem::addl, elem::value, elem::match_mask,
                               elem::count, elem::link});
    // end_word is listed with the field keys because it must differ from them too.
    ExpectDistinct("dnp", {dnp::DLFunction, dnp::APFunction, dnp::APControl, dnp::APObject, dnp::APVariation,
                           dnp::APQualifier, dnp::APRange1, dnp::APRange2, dnp::APValue, dnp::APIncr, dnp::APIndex,
                           dnp::APQuality, dnp::APDOType, dnp::APDOCtl, dnp::APDOCount, dnp::APDOOn, dnp::APDOOff,
                           dnp::APDOStatus, dnp::end_word});
    ExpectDistinct("iec", {iec::DLFrame,    iec::DLFunction,      iec::APType,          iec::APVSQ,
                           iec::APCOT,      iec::APCTO,           iec::APCommonAddress, iec::APObjAddress,
                           iec::APObjValue, iec::APObjIncr,       iec::APObjQualifier,  iec::APObjTimeQualifier,
                           iec::APClass,    iec::APInterrogation, iec::DL104Control,    iec::APFunctionType,
                           iec::APInfoNum,  iec::APTOO,           iec::APTOV,           iec::APFAN,
                           iec::APACC,      iec::APGIN,           iec::APKOD,           iec::APGDD,
                           iec::APGID,      iec::end_word});
}

}  // namespace
