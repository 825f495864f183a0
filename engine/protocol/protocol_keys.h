// Key texts of the protocol defaults that core/keys.h does not already name.
// The protocol object, its check-code object, the protocol families, the ports
// and the settings pages read the protocol defaults through these constants
// and those of core/keys.h ("stop", "parity", "data_bits", "flags",
// "point_spcl", "value_spcl", "num_of_1st_*", "ai_type", "pi_type",
// "pt_header_mask", "connection_type", "connection_port", "security_type"),
// so each text is spelt exactly once.
#pragma once

#include <string_view>

#include "core/keys.h"

namespace keys {

inline constexpr std::string_view start = "start";
inline constexpr std::string_view per_entity = "per_entity";
inline constexpr std::string_view security = "security";
inline constexpr std::string_view security_init = "security_init";
inline constexpr std::string_view security_high_1st = "security_high_1st";
inline constexpr std::string_view max_know_len = "max_know_len";
inline constexpr std::string_view len_bias = "len_bias";
inline constexpr std::string_view len_factor = "len_factor";
inline constexpr std::string_view len_loc = "len_loc";
inline constexpr std::string_view len_words = "len_words";
inline constexpr std::string_view per_exception = "per_exception";
inline constexpr std::string_view generic = "generic";
inline constexpr std::string_view flags2 = "flags2";
inline constexpr std::string_view func_mask = "func_mask";
inline constexpr std::string_view func_index = "func_index";
inline constexpr std::string_view num_spcl = "num_spcl";
inline constexpr std::string_view start_spcl = "start_spcl";
inline constexpr std::string_view control_spcl = "control_spcl";
inline constexpr std::string_view MCD_bitoff = "MCD_bitoff";
inline constexpr std::string_view poly = "poly";
inline constexpr std::string_view prot_unique = "prot_unique";
inline constexpr std::string_view point_id_type = "point_id_type";
inline constexpr std::string_view analog_out_low = "analog_out_low";
inline constexpr std::string_view analog_out_high = "analog_out_high";
inline constexpr std::string_view server_connection_type = "server_connection_type";
// The UDP socket's own port (0: the connection port for a server, any free
// port for a client) and address (empty: every address of the computer).
inline constexpr std::string_view udp_local_port = "udp_local_port";
inline constexpr std::string_view udp_local_address = "udp_local_address";

}  // namespace keys
