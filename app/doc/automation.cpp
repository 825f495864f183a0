#include "app/doc/automation.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/doc/mon_file.h"
#include "app/doc/parlo_vorn_doc.h"
#include "core/dict.h"
#include "core/keys.h"
#include "core/struct_stream.h"
#include "core/text_scan.h"
#include "engine/ports/port_registry.h"
#include "engine/protocol/protocol_keys.h"
#include "platform/nic_capture.h"

namespace {

// What a key of a dictionary holds.
enum class Kind { Number, Text, List };

struct KnownKey {
    std::string_view key;
    Kind kind;
};

// Keys that a reader of the settings takes, with its own default while the
// key is absent. Keys the dictionary already holds are known by their value.
constexpr KnownKey kSettingsKeys[] = {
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
constexpr KnownKey kProtocolKeys[] = {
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

constexpr KnownKey kPointInfoKeys[] = {
    {keys::analog_high, Kind::Number}, {keys::analog_low, Kind::Number},  {keys::pa_wrap, Kind::Number},
    {keys::per_ai, Kind::Number},      {keys::per_pi, Kind::Number},      {keys::per_di, Kind::Number},
    {keys::per_mcd, Kind::Number},     {keys::ctl_pt_high, Kind::Number}, {keys::ctl_pt_low, Kind::Number},
    {keys::dsp_di, Kind::Number},      {keys::dsp_mcd, Kind::Number},     {keys::dsp_ai, Kind::Number},
    {keys::dsp_pi, Kind::Number},      {keys::dsp_pointid, Kind::Number},
};

template <size_t N>
const KnownKey* FindKey(const KnownKey (&table)[N], const CString& key) {
    const auto found =
        std::find_if(std::begin(table), std::end(table), [&](const KnownKey& k) { return k.key == key.view(); });
    return found == std::end(table) ? nullptr : found;
}

// A held key's kind: lists (of numbers or values) are elements of their own.
Kind KindOf(const CKTDict& dict, const CString& key) {
    const CKTDictElem* elem = dict.Find(key);
    if (!elem || elem->GetKind() != DEK_DATA) return Kind::List;
    switch (static_cast<const CKTDictElemData*>(elem)->m_value.GetType()) {
    case TD_BITS:
    case TD_UNSIGNED:
    case TD_SIGNED:
    case TD_DOUBLE: return Kind::Number;
    case TD_STRING: return Kind::Text;
    default: return Kind::List;
    }
}

}  // namespace

BOOL CDocAutomation::Result(BOOL ok, int errorWhenFalse, CString why) {
    m_error = ok ? kOk : errorWhenFalse;
    m_why = ok ? CString() : std::move(why);
    return ok;
}

BOOL CDocAutomation::DocumentFailed(int errorWhenUnknown) {
    int code = errorWhenUnknown;
    switch (m_doc.LastRefusal()) {
    case CParloVornDoc::Refusal::FileMissing: code = kFileNotFound; break;
    case CParloVornDoc::Refusal::FileUnreadable: code = kFileUnreadable; break;
    case CParloVornDoc::Refusal::FileDamaged: code = kDamagedFile; break;
    case CParloVornDoc::Refusal::PortNotOpened: code = kPortNotOpened; break;
    case CParloVornDoc::Refusal::None: break;
    }
    return Result(FALSE, code, m_doc.LastMessage());
}

CString CDocAutomation::LastErrorText() const {
    if (!m_why.IsEmpty()) return m_why;
    switch (m_error) {
    case kOk: return CString();
    case kRunActive: return "Not while a run is active.";
    case kNoProtocol: return "No protocol is loaded.";
    case kFailed: return "The document could not do it.";
    case kNoSuchKey: return "No such parameter.";
    case kWrongType: return "The value's type does not suit the parameter.";
    case kMissingArgument: return "An argument is missing.";
    case kUnkeepableText:
        return "A document file cannot keep that key or text (a word such as END, a blank, \"=\", a double "
               "quote, a \"$\" or a line break).";
    case kNotUtf8: return "The text is not valid UTF-8; it is kept as it is but cannot be handed over unchanged.";
    case kFileNotFound: return "The file is not there.";
    case kFileUnreadable: return "The file could not be read.";
    case kDamagedFile: return "The file is damaged.";
    case kUnknownProtocol: return "No protocol has that number.";
    case kNoSuchPort: return "No serial port or network adapter has that name.";
    case kPortNotOpened: return "The port would not open.";
    default: return CString::Formatted("Error %d.", m_error);
    }
}

// ---- documents

BOOL CDocAutomation::OpenDocument(const CString& path) {
    if (!m_doc.IsCommandEnabled(CParloVornDoc::kCmdFileOpen)) return Result(FALSE, kRunActive);
    if (path.IsEmpty()) return Result(FALSE, kMissingArgument, "OpenDocument needs the path of a document.");
    // A refused open leaves the document as it was, its modified mark too.
    const BOOL wasModified = m_doc.IsModified();
    m_doc.SetModifiedFlag(FALSE);
    m_doc.ForgetLastRefusal();
    if (m_doc.OnOpenDocument(path)) return Result(TRUE, kOk);
    m_doc.SetModifiedFlag(wasModified);
    return DocumentFailed(kFailed);
}

BOOL CDocAutomation::SaveDocument(const std::optional<CString>& path) {
    const CString target = path && !path->IsEmpty() ? *path : m_doc.GetPathName();
    if (target.IsEmpty())
        return Result(FALSE, kMissingArgument, "The document was never saved: SaveDocument needs a path.");
    m_doc.ForgetLastRefusal();
    if (m_doc.OnSaveDocument(target)) return Result(TRUE, kOk);
    return DocumentFailed(kFailed);
}

// ---- runs and capture

// Refused as the menu refuses it: never a second run over the first.
BOOL CDocAutomation::StartMonitor() {
    if (!m_doc.IsCommandEnabled(CParloVornDoc::kCmdMonitor))
        return Result(FALSE, m_doc.IsRunning() ? kRunActive : kNoProtocol);
    m_doc.ForgetLastRefusal();
    if (m_doc.OnMonitor()) return Result(TRUE, kOk);
    return DocumentFailed(kFailed);
}

BOOL CDocAutomation::StopMonitor() {
    m_doc.OnStop();
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::SetCommunicationPorts(const std::optional<CString>& portA, const std::optional<CString>& portB) {
    if (!portA || !portB) return Result(FALSE, kMissingArgument, "SetCommunicationPorts needs two port names.");
    // The names are taken as they are, whether the ports are there or not
    // (a line made later, an adapter plugged in before the run): a start
    // on a port that cannot be opened says so. A device path becomes a port
    // as Add Device makes one, and stays in the list until removed.
    CString names[2] = {*portA, *portB};
    for (CString& name : names) {
        if (!CParloVornDoc::IsDevicePath(name)) continue;
        const CString port = m_doc.AddDevice(name);
        if (!port.IsEmpty()) name = port;
    }
    m_doc.SetPortA(names[0]);
    m_doc.SetPortB(names[1]);
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::StartCapture() {
    m_doc.ForgetLastRefusal();
    if (m_doc.StartCapture()) return Result(TRUE, kOk);
    return DocumentFailed(kFailed);
}

BOOL CDocAutomation::StopCapture() {
    m_doc.ForgetLastRefusal();
    if (m_doc.StopCapture()) return Result(TRUE, kOk);
    return DocumentFailed(kFailed);
}

// ---- parameters

CKTDict& CDocAutomation::DictOf(Dictionary which) {
    switch (which) {
    case Dictionary::ProtocolDefaults: return m_doc.GetProtocolDefaults();
    case Dictionary::ProtocolOptions: return m_doc.GetProtocolOptions();
    case Dictionary::PointInfo: return m_doc.GetPointInfo();
    case Dictionary::Settings: break;
    }
    return m_doc.GetSettings();
}

BOOL CDocAutomation::GetDictParameter(Dictionary which, const CString& key, AutomationValue& value) {
    const CKTDict& dict = DictOf(which);
    if (!dict.Has(key)) return Result(FALSE, kNoSuchKey, CString::Formatted("No parameter \"%s\".", key.c_str()));
    const CQorTypeData data = dict.GetValue(key);
    switch (KindOf(dict, key)) {
    case Kind::Number: value = static_cast<DWORD>(data.GetValue()); return Result(TRUE, kOk);
    case Kind::Text:
        if (!text_scan::IsValidUtf8(data.GetText().view())) return Result(FALSE, kNotUtf8);
        value = data.GetText();
        return Result(TRUE, kOk);
    case Kind::List: break;
    }
    return Result(FALSE, kWrongType,
                  CString::Formatted("The parameter \"%s\" is a list, neither a number nor a text.", key.c_str()));
}

BOOL CDocAutomation::SetDictParameter(Dictionary which, const CString& key, const AutomationValue& value) {
    // Refused before it enters: every save would refuse the document after it.
    if (!IsRecordKey(key.view()) || !IsKeepableText(key)) return Result(FALSE, kUnkeepableText);
    CKTDict& dict = DictOf(which);
    std::optional<Kind> kind;
    if (dict.Has(key)) {
        kind = KindOf(dict, key);
    } else {
        const KnownKey* known = nullptr;
        switch (which) {
        case Dictionary::Settings: known = FindKey(kSettingsKeys, key); break;
        case Dictionary::ProtocolDefaults:
        case Dictionary::ProtocolOptions: known = FindKey(kProtocolKeys, key); break;
        case Dictionary::PointInfo: known = FindKey(kPointInfoKeys, key); break;
        }
        if (known) kind = known->kind;
    }
    if (!kind) return Result(FALSE, kNoSuchKey, CString::Formatted("No parameter \"%s\".", key.c_str()));

    const DWORD* number = std::get_if<DWORD>(&value);
    const CString* text = std::get_if<CString>(&value);
    if (!number && !text)
        return Result(FALSE, kWrongType, "A value is an unsigned 32-bit number (\"u\") or a text (\"s\").");
    if (*kind == Kind::List)
        return Result(FALSE, kWrongType,
                      CString::Formatted("The parameter \"%s\" is a list and cannot be set here.", key.c_str()));
    if ((*kind == Kind::Number) != (number != nullptr))
        return Result(FALSE, kWrongType,
                      CString::Formatted("The parameter \"%s\" takes %s.", key.c_str(),
                                         *kind == Kind::Number ? "a number" : "a text"));
    if (text && !IsKeepableText(*text)) return Result(FALSE, kUnkeepableText);

    if (which == Dictionary::Settings && key.view() == keys::protocol) return SelectProtocol(value);
    if (number)
        dict.SetInt(key, static_cast<int>(*number));
    else
        dict.SetString(key, *text);
    m_doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    return Result(TRUE, kOk);
}

// The protocol number is not a setting to store: the protocol itself changes,
// or nothing does.
BOOL CDocAutomation::SelectProtocol(const AutomationValue& value) {
    const int id = static_cast<int>(std::get<DWORD>(value));
    if (CProtocolHolder::DisplayNameOf(id).IsEmpty())
        return Result(FALSE, kUnknownProtocol, CString::Formatted("No protocol has the number %d.", id));
    if (id == m_doc.GetProtocolId() && m_doc.GetProtocol()) return Result(TRUE, kOk);
    if (m_doc.IsRunning()) return Result(FALSE, kRunActive);
    m_doc.ForgetLastRefusal();
    if (!m_doc.SelectProtocolById(id) || m_doc.GetProtocolId() != id) return DocumentFailed(kFailed);
    m_doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::GetParameter(const CString& key, AutomationValue& value) {
    return GetDictParameter(Dictionary::Settings, key, value);
}
BOOL CDocAutomation::SetParameter(const CString& key, const AutomationValue& value) {
    return SetDictParameter(Dictionary::Settings, key, value);
}
BOOL CDocAutomation::GetParameterProtocolDefaults(const CString& key, AutomationValue& value) {
    return GetDictParameter(Dictionary::ProtocolDefaults, key, value);
}
BOOL CDocAutomation::SetParameterProtocolDefaults(const CString& key, const AutomationValue& value) {
    return SetDictParameter(Dictionary::ProtocolDefaults, key, value);
}
BOOL CDocAutomation::GetParameterProtocolOptions(const CString& key, AutomationValue& value) {
    return GetDictParameter(Dictionary::ProtocolOptions, key, value);
}
BOOL CDocAutomation::GetParameterPointInfo(const CString& key, AutomationValue& value) {
    return GetDictParameter(Dictionary::PointInfo, key, value);
}

// The options file is written and the protocol configured again (hint 26).
BOOL CDocAutomation::SetParameterProtocolOptions(const CString& key, const AutomationValue& value) {
    if (!SetDictParameter(Dictionary::ProtocolOptions, key, value)) return FALSE;
    m_doc.UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
    return TRUE;
}
BOOL CDocAutomation::SetParameterPointInfo(const CString& key, const AutomationValue& value) {
    if (!SetDictParameter(Dictionary::PointInfo, key, value)) return FALSE;
    m_doc.UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
    return TRUE;
}

// ---- the rest

BOOL CDocAutomation::GetProtocolName(CString& name) {
    name = m_doc.GetProtocol() ? CProtocolHolder::DisplayNameOf(m_doc.GetProtocolId()) : CString();
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::GetCommunicationStats(std::array<DWORD, kStatisticsCount>& counters) {
    const LineStatistics& statistics = m_doc.GetLineStatistics();
    for (int i = 0; i < kStatisticsCount; ++i) counters[static_cast<size_t>(i)] = statistics.Get(i);
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::SetMsgBoxEnable(BOOL enable) {
    m_doc.EnableMessageBoxes(enable);
    return Result(TRUE, kOk);
}
