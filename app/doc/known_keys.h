// The keys the program's readers take from the document's dictionaries, with
// what each holds: the settings ("entry" of a document file), the protocol
// defaults and options, and the point information. Automation refuses a value
// of the wrong kind for them, and a document file that gives one of them a
// value of the wrong kind is refused.
#pragma once

#include <string_view>

#include "core/keys.h"
#include "engine/protocol/protocol_keys.h"

namespace known_keys {

// What a key of a dictionary holds.
enum class Kind { Number, Text, List };

struct KnownKey {
    std::string_view key;
    Kind kind;
};

// Keys that a reader of the settings takes, with its own default while the
// key is absent. Keys the dictionary already holds are known by their value.
inline constexpr KnownKey kSettingsKeys[] = {
    {keys::analog_deadband, Kind::Number},
    {keys::ai_choices, Kind::Number},
    {keys::analogTypeLimit, Kind::Number},
    {keys::force_error, Kind::Number},
    {keys::protocol, Kind::Number},
    {keys::raw_format, Kind::Number},
    {keys::resp_time, Kind::Number},
    {keys::rtu_year, Kind::Number},
    {keys::rtu_month, Kind::Number},
    {keys::rtu_day, Kind::Number},
    {keys::rtu_hour, Kind::Number},
    {keys::rtu_minute, Kind::Number},
    {keys::rtu_second, Kind::Number},
    {keys::rtu_msec, Kind::Number},
    {keys::bottom_is_master, Kind::Number},
    {keys::rtu, Kind::Number},
    {keys::half_duplex, Kind::Number},
    {keys::native_async, Kind::Number},
    {keys::baud, Kind::Number},
    {keys::char_gap, Kind::Number},
    {keys::markFavor, Kind::Number},
    {keys::ignore_excess, Kind::Number},
    {keys::post_mark, Kind::Number},
    {keys::pre_mark, Kind::Number},
    {keys::cd_on, Kind::Number},
    {keys::nic_buff_size, Kind::Number},
    {keys::nic_num_buff, Kind::Number},
    {keys::nic_master_filter, Kind::Text},
    {keys::nic_slave_filter, Kind::Text},
    {keys::inter_delay, Kind::Number},
    {keys::intra_delay, Kind::Number},
    {keys::unsolicited, Kind::Number},
    {keys::colorreqbg, Kind::Number},
    {keys::colorreqtx, Kind::Number},
    {keys::colorrspbg, Kind::Number},
    {keys::colorrsptx, Kind::Number},
    {keys::fontname, Kind::Text},
    {keys::fontweight, Kind::Number},
    {keys::fontheight, Kind::Number},
    {keys::aievent, Kind::Number},
    {keys::dievent, Kind::Number},
    {keys::commevent, Kind::Number},
    {keys::exchevent, Kind::Number},
    {keys::stopevent, Kind::Number},
    {keys::hilite_duration, Kind::Number},
    {keys::event_logfile, Kind::Text},
    {keys::event_filesize, Kind::Number},
    {keys::event_reset, Kind::Number},
    {keys::capture_file, Kind::Text},
    {keys::capture_filesize, Kind::Number},
    {keys::capture_reset, Kind::Number},
    {keys::host_name, Kind::Text},
    {keys::spcl_def, Kind::List},
    {keys::rtu_limit, Kind::Number},
    {keys::disp_rtu_response_time, Kind::Number},
    {keys::sel_exch, Kind::Number},
    {keys::time_format, Kind::Number},
    {keys::show_text, Kind::Number},
    {keys::slider_pos, Kind::Number},
    {keys::show_message, Kind::Number},
    {keys::show_carrier, Kind::Number},
    {keys::pt_filter, Kind::Number},
    {keys::rampo, Kind::Number},
};

// Keys that the protocol object, its families and the ports read from the
// protocol defaults and options.
inline constexpr KnownKey kProtocolKeys[] = {
    {keys::stop, Kind::Number},
    {keys::parity, Kind::Number},
    {keys::data_bits, Kind::Number},
    {keys::point_spcl, Kind::Number},
    {keys::value_spcl, Kind::Number},
    {keys::num_of_1st_ai_pt, Kind::Number},
    {keys::num_of_1st_di_pt, Kind::Number},
    {keys::num_of_1st_mcd_pt, Kind::Number},
    {keys::num_of_1st_pi_pt, Kind::Number},
    {keys::num_of_1st_ctl_point, Kind::Number},
    {keys::ai_type, Kind::Number},
    {keys::pi_type, Kind::Number},
    {keys::pt_header_mask, Kind::Number},
    {keys::connection_type, Kind::Number},
    {keys::connection_port, Kind::Number},
    {keys::flags, Kind::Number},
    {keys::security_type, Kind::Number},
    {keys::start, Kind::Number},
    {keys::per_entity, Kind::Number},
    {keys::security, Kind::Number},
    {keys::security_init, Kind::Number},
    {keys::security_high_1st, Kind::Number},
    {keys::max_know_len, Kind::Number},
    {keys::len_bias, Kind::Number},
    {keys::len_factor, Kind::Number},
    {keys::len_loc, Kind::Number},
    {keys::len_words, Kind::Number},
    {keys::per_exception, Kind::Number},
    {keys::generic, Kind::Number},
    {keys::flags2, Kind::Number},
    {keys::func_mask, Kind::Number},
    {keys::func_index, Kind::Number},
    {keys::num_spcl, Kind::Number},
    {keys::start_spcl, Kind::Number},
    {keys::control_spcl, Kind::Number},
    {keys::MCD_bitoff, Kind::Number},
    {keys::poly, Kind::Number},
    {keys::prot_unique, Kind::Number},
    {keys::point_id_type, Kind::Number},
    {keys::analog_out_low, Kind::Number},
    {keys::analog_out_high, Kind::Number},
    {keys::server_connection_type, Kind::Number},
    {keys::echo_controls, Kind::Number},
    {keys::indications, Kind::Number},
    {keys::FragmentSize, Kind::Number},
    {keys::TimeBase, Kind::Number},
    {keys::address_size, Kind::Number},
    {keys::cot_size, Kind::Number},
    {keys::common_address_size, Kind::Number},
    {keys::object_address_size, Kind::Number},
    {keys::balanced, Kind::Number},
    {keys::dl_point_format, Kind::Number},
    {keys::ca_point_format, Kind::Number},
    {keys::obj_point_format, Kind::Number},
    {keys::class_scan_period, Kind::Number},
    {keys::direction_ab, Kind::Number},
    {keys::short_ack, Kind::Number},
    {keys::short_ack_class, Kind::Number},
    {keys::send_to, Kind::Number},
    {keys::ack_to, Kind::Number},
    {keys::idle_to, Kind::Number},
    {keys::max_xmt, Kind::Number},
    {keys::max_rcv, Kind::Number},
    {keys::ab_only, Kind::Number},
    {keys::rl_inverted, Kind::Number},
};

inline constexpr KnownKey kPointInfoKeys[] = {
    {keys::analog_high, Kind::Number}, {keys::analog_low, Kind::Number},  {keys::pa_wrap, Kind::Number},
    {keys::per_ai, Kind::Number},      {keys::per_pi, Kind::Number},      {keys::per_di, Kind::Number},
    {keys::per_mcd, Kind::Number},     {keys::ctl_pt_high, Kind::Number}, {keys::ctl_pt_low, Kind::Number},
    {keys::dsp_di, Kind::Number},      {keys::dsp_mcd, Kind::Number},     {keys::dsp_ai, Kind::Number},
    {keys::dsp_pi, Kind::Number},      {keys::dsp_pointid, Kind::Number},
};

// The values a number key takes, as the settings pages take them: a value
// outside is refused when it is set, not found out at the next run. Keys not
// listed take any 32-bit number.
struct KeyRange {
    std::string_view key;
    long long lo;
    long long hi;
};

inline constexpr long long kIntMax = 2147483647;

inline constexpr KeyRange kKeyRanges[] = {
    {keys::char_gap, 0, 65535},           {keys::pre_mark, 0, 65535},
    {keys::post_mark, 0, 65535},          {keys::nic_buff_size, 1, 1048576},
    {keys::nic_num_buff, 1, 1024},        {keys::connection_port, 1, 65535},
    {keys::server_connection_type, 0, 1}, {keys::connection_type, 0, 1},
    {keys::FragmentSize, 11, 65536},      {keys::stop, 1, 2},
    {keys::capture_filesize, 0, kIntMax}, {keys::event_filesize, 0, kIntMax},
    {keys::resp_time, 0, kIntMax},        {keys::inter_delay, 0, kIntMax},
    {keys::intra_delay, 0, kIntMax},      {keys::class_scan_period, 0, kIntMax},
    {keys::send_to, 0, kIntMax},          {keys::ack_to, 0, kIntMax},
    {keys::idle_to, 0, kIntMax},          {keys::hilite_duration, 0, kIntMax},
    {keys::rtu_limit, 0, kIntMax},        {keys::fontheight, 0, kIntMax},
    {keys::fontweight, 0, 1000},
};

}  // namespace known_keys
