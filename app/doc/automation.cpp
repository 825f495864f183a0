/*
 * Carries out the automation methods on a document and keeps the outcome of the last one as a code
 * with an optional reason. Outcomes are recorded by Result, directly or through DocumentFailed and
 * ProtocolFilesRead, and LastErrorText turns them into words. The parameter methods share
 * GetDictParameter and SetDictParameter and differ in the dictionary they name; key, type and
 * range are checked there before anything is stored. A new protocol number is not stored but
 * handed to SelectProtocol. Methods that may end in DocumentFailed first clear the document's last
 * refusal, so that an older cause is not reported for a new failure.
 */
#include "app/doc/automation.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/doc/known_keys.h"
#include "app/doc/mon_file.h"
#include "app/doc/parlo_vorn_doc.h"
#include "core/dict.h"
#include "core/keys.h"
#include "core/struct_stream.h"
#include "core/text_scan.h"
#include "engine/ports/port_registry.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/registry/protocol_ids.h"
#include "platform/nic_capture.h"
#include "platform/serial.h"

namespace {

using namespace known_keys;

// Takes the table by reference to an array so that one function serves tables of different
// lengths. The result points into the table; null means the table does not have the key.
template <size_t N>
const KnownKey* FindKey(const KnownKey (&table)[N], const CString& key) {
    const auto found =
        std::find_if(std::begin(table), std::end(table), [&](const KnownKey& k) { return k.key == key.view(); });
    return found == std::end(table) ? nullptr : found;
}

// A held key's kind: lists (of numbers or values) are elements of their own.
Kind KindOf(const CKTDict& dict, const CString& key) {
    const CKTDictElem* elem = dict.Find(key);
    // A key that is not there also counts as a list, so callers that need to tell the difference
    // must ask Has first. The test for DEK_DATA is what makes the cast below valid.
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

// Why a number does not suit a key, with the values it takes; empty when it does.
CString CDocAutomation::RangeProblem(const CString& key, DWORD number) const {
    long long lo = 0, hi = 0;
    // The rates are a set with gaps, not an interval, so they cannot go through the lo and hi test
    // at the end.
    if (key.view() == keys::baud) {
        if (serial::IsSupportedBaud(number)) return CString();
        return CString::Formatted(
            "The parameter \"baud\" takes a rate the line can be set to (such as 9600 or "
            "115200); %lu is none.",
            static_cast<unsigned long>(number));
    }
    if (key.view() == keys::data_bits) {
        // The binary protocol's data size, else the character's data bits.
        const bool binary = m_doc.GetProtocolId() == protocol_id::kBinary;
        // A value of 16 therefore passes with the binary protocol and is refused with any other,
        // where only 7 and 8 remain.
        lo = binary ? 1 : 7;
        hi = binary ? 64 : 8;
    } else {
        const auto range = std::find_if(std::begin(known_keys::kKeyRanges), std::end(known_keys::kKeyRanges),
                                        [&](const known_keys::KeyRange& r) { return r.key == key.view(); });
        // A key without an entry in the table has no limits here, and any number suits it.
        if (range == std::end(known_keys::kKeyRanges)) return CString();
        lo = range->lo;
        hi = range->hi;
    }
    // Both ends belong to the range. The comparison is made in long long so that a large number
    // such as 4294967295 keeps its value and is not read as -1.
    if (static_cast<long long>(number) >= lo && static_cast<long long>(number) <= hi) return CString();
    return CString::Formatted("The parameter \"%s\" takes a value from %lld to %lld; %lu is outside.", key.c_str(), lo,
                              hi, static_cast<unsigned long>(number));
}

// Success wipes both code and reason, so nothing of an earlier failure survives it. A failure
// without a reason wipes the old reason too, and LastErrorText then falls back on the standard
// text for the code.
BOOL CDocAutomation::Result(BOOL ok, int errorWhenFalse, CString why) {
    m_error = ok ? kOk : errorWhenFalse;
    m_why = ok ? CString() : std::move(why);
    return ok;
}

BOOL CDocAutomation::ProtocolFilesRead() {
    // The protocol was loaded from what could be read; the client, which sees
    // no message box, is told where the files are damaged.
    const CString problem = m_doc.ProtocolFileProblem();
    if (problem.IsEmpty()) return Result(TRUE, kOk);
    // FALSE does not mean that nothing happened: by now the document is open or the protocol has
    // changed, and kDamagedFile only tells that it was built from incomplete files.
    return Result(FALSE, kDamagedFile, problem);
}

// To be called right after the failed document call, while its refusal and message are still the
// latest. A known refusal decides the code; with Refusal::None the caller's own code stands. A
// save refused with FileUnreadable, for example, reports kFileUnreadable and not kFailed.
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
    // The specific reason wins; the texts below are for failures recorded with a code alone.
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
    // The mark is cleared for the attempt and put back only if that fails. After a successful open
    // it is whatever the opening left.
    m_doc.SetModifiedFlag(FALSE);
    m_doc.ForgetLastRefusal();
    // Without this, ProtocolFilesRead could report damage found by an earlier load.
    m_doc.ForgetProtocolFileProblem();
    if (m_doc.OnOpenDocument(path)) return ProtocolFilesRead();
    m_doc.SetModifiedFlag(wasModified);
    return DocumentFailed(kFailed);
}

BOOL CDocAutomation::SaveDocument(const std::optional<CString>& path) {
    // An empty path counts as none, so both lead to the document's own path, which is empty as
    // long as it was never saved.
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
    // The command can be off because of a run or for want of a protocol, and IsRunning decides
    // which of the two is reported.
    if (!m_doc.IsCommandEnabled(CParloVornDoc::kCmdMonitor))
        return Result(FALSE, m_doc.IsRunning() ? kRunActive : kNoProtocol);
    m_doc.ForgetLastRefusal();
    if (m_doc.OnMonitor()) return Result(TRUE, kOk);
    return DocumentFailed(kFailed);
}

BOOL CDocAutomation::StopMonitor() {
    // Reports success whether or not a run was active, so a client may call it at any time.
    m_doc.OnStop();
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::SetCommunicationPorts(const std::optional<CString>& portA, const std::optional<CString>& portB) {
    // Only a missing name is refused. An empty one is a valid value and is passed on to the
    // document.
    if (!portA || !portB) return Result(FALSE, kMissingArgument, "SetCommunicationPorts needs two port names.");
    // The names are taken as they are, whether the ports are there or not
    // (a line made later, an adapter plugged in before the run): a start
    // on a port that cannot be opened says so. A device path becomes a port
    // as Add Device makes one, and stays in the list until removed.
    CString names[2] = {*portA, *portB};
    for (CString& name : names) {
        if (!CParloVornDoc::IsDevicePath(name)) continue;
        const CString port = m_doc.AddDevice(name);
        // If AddDevice gives no port name, the path itself stays as the name.
        if (!port.IsEmpty()) name = port;
    }
    m_doc.SetPortA(names[0]);
    m_doc.SetPortB(names[1]);
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::StartCapture() {
    m_doc.ForgetLastRefusal();
    // No command is checked beforehand, unlike in StartMonitor: the document's own refusal
    // decides, and DocumentFailed passes it on.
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

// On every failure value is left untouched, which the adaptor relies on to send an empty text.
BOOL CDocAutomation::GetDictParameter(Dictionary which, const CString& key, AutomationValue& value) {
    const CKTDict& dict = DictOf(which);
    if (!dict.Has(key)) return Result(FALSE, kNoSuchKey, CString::Formatted("No parameter \"%s\".", key.c_str()));
    const CQorTypeData data = dict.GetValue(key);
    switch (KindOf(dict, key)) {
    // Whichever of the four number types holds it, the value is handed over as an unsigned 32-bit
    // number, so a fraction is lost.
    case Kind::Number: value = static_cast<DWORD>(data.GetValue()); return Result(TRUE, kOk);
    case Kind::Text:
        // Strings on D-Bus must be valid UTF-8. Other text is reported as such rather than altered
        // on the way.
        if (!text_scan::IsValidUtf8(data.GetText().view())) return Result(FALSE, kNotUtf8);
        value = data.GetText();
        return Result(TRUE, kOk);
    case Kind::List: break;
    }
    return Result(FALSE, kWrongType,
                  CString::Formatted("The parameter \"%s\" is a list, neither a number nor a text.", key.c_str()));
}

// Runs all its checks before the first write, so a refused value leaves the dictionary as it was.
// The order is key text, known key, type of the value, kind of the key, text content and last the
// number's range.
BOOL CDocAutomation::SetDictParameter(Dictionary which, const CString& key, const AutomationValue& value) {
    // Refused before it enters: every save would refuse the document after it.
    if (!IsRecordKey(key.view()) || !IsKeepableText(key)) return Result(FALSE, kUnkeepableText);
    CKTDict& dict = DictOf(which);
    std::optional<Kind> kind;
    // What the dictionary already holds decides the kind. Only for an absent key is the table of
    // known keys asked, which lets a known key be created but no invented one. A held key that is
    // in no table can still be changed, within its present kind.
    if (dict.Has(key)) {
        kind = KindOf(dict, key);
    } else {
        const KnownKey* known = nullptr;
        switch (which) {
        case Dictionary::Settings: known = FindKey(kSettingsKeys, key); break;
        case Dictionary::ProtocolDefaults:
        // Defaults and options share one table, so both accept the same new keys.
        case Dictionary::ProtocolOptions: known = FindKey(kProtocolKeys, key); break;
        case Dictionary::PointInfo: known = FindKey(kPointInfoKeys, key); break;
        }
        if (known) kind = known->kind;
    }
    if (!kind) return Result(FALSE, kNoSuchKey, CString::Formatted("No parameter \"%s\".", key.c_str()));

    const DWORD* number = std::get_if<DWORD>(&value);
    const CString* text = std::get_if<CString>(&value);
    // Neither pointer is set when the client sent a type that FromVariant does not take.
    if (!number && !text)
        return Result(FALSE, kWrongType, "A value is an unsigned 32-bit number (\"u\") or a text (\"s\").");
    if (*kind == Kind::List)
        return Result(FALSE, kWrongType,
                      CString::Formatted("The parameter \"%s\" is a list and cannot be set here.", key.c_str()));
    // The two sides agree for a number on a number key and for a text on a text key. The text "12"
    // on a number key gives true against false and is refused, not converted.
    if ((*kind == Kind::Number) != (number != nullptr))
        return Result(FALSE, kWrongType,
                      CString::Formatted("The parameter \"%s\" takes %s.", key.c_str(),
                                         *kind == Kind::Number ? "a number" : "a text"));
    if (text && !IsKeepableText(*text)) return Result(FALSE, kUnkeepableText);

    // Leaves before the store below, so the number in the settings is not changed without the
    // protocol itself.
    if (which == Dictionary::Settings && key.view() == keys::protocol) return SelectProtocol(value);
    if (number) {
        // A number out of range shares the code kWrongType with a value of the wrong type; only
        // the text tells them apart.
        if (CString range = RangeProblem(key, *number); !range.IsEmpty()) return Result(FALSE, kWrongType, range);
    }
    if (number)
        dict.SetInt(key, static_cast<int>(*number));
    else
        dict.SetString(key, *text);
    // Sent after the store, so that views reading the dictionary on this hint see the new value.
    m_doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    return Result(TRUE, kOk);
}

// The protocol number is not a setting to store: the protocol itself changes,
// or nothing does.
BOOL CDocAutomation::SelectProtocol(const AutomationValue& value) {
    // std::get throws if the value is a text, so the caller must have made sure of a number first.
    const int id = static_cast<int>(std::get<DWORD>(value));
    // An empty display name is the sign that no protocol has this number.
    if (CProtocolHolder::DisplayNameOf(id).IsEmpty())
        return Result(FALSE, kUnknownProtocol, CString::Formatted("No protocol has the number %d.", id));
    // Choosing the loaded protocol again succeeds without reloading it, even during a run, because
    // this comes before the run check. The number alone is not enough: it may match while no
    // protocol is loaded.
    if (id == m_doc.GetProtocolId() && m_doc.GetProtocol()) return Result(TRUE, kOk);
    if (m_doc.IsRunning()) return Result(FALSE, kRunActive);
    m_doc.ForgetLastRefusal();
    m_doc.ForgetProtocolFileProblem();
    // A success from the document is not taken on its word; its protocol number must also be the
    // one asked for.
    if (!m_doc.SelectProtocolById(id) || m_doc.GetProtocolId() != id) return DocumentFailed(kFailed);
    m_doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    return ProtocolFilesRead();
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
    // Sends the settings hint only, without the HINT_PROTOCOL_OPTIONS that follows a change of the
    // options or the point info.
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
    // After a refusal no second hint goes out, and the error recorded by SetDictParameter stays
    // for the client to read.
    if (!SetDictParameter(Dictionary::ProtocolOptions, key, value)) return FALSE;
    // This is the second hint for one change: SetDictParameter has already stored the value and
    // sent HINT_SETTINGS_CHANGED.
    m_doc.UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
    return TRUE;
}
BOOL CDocAutomation::SetParameterPointInfo(const CString& key, const AutomationValue& value) {
    if (!SetDictParameter(Dictionary::PointInfo, key, value)) return FALSE;
    // Point info uses the same hint as the options, so a change to it sets off the same handling.
    m_doc.UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
    return TRUE;
}

// ---- the rest

BOOL CDocAutomation::GetProtocolName(CString& name) {
    // Having no protocol is not an error here: the call succeeds with an empty name.
    name = m_doc.GetProtocol() ? CProtocolHolder::DisplayNameOf(m_doc.GetProtocolId()) : CString();
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::GetCommunicationStats(std::array<DWORD, kStatisticsCount>& counters) {
    const LineStatistics& statistics = m_doc.GetLineStatistics();
    // A counter's place in the array is its index in LineStatistics, and the adaptor sends them on
    // in that order.
    for (int i = 0; i < kStatisticsCount; ++i) counters[static_cast<size_t>(i)] = statistics.Get(i);
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::SetMsgBoxEnable(BOOL enable) {
    // The switch is kept in the document, so it also covers messages raised outside of automation
    // calls.
    m_doc.EnableMessageBoxes(enable);
    return Result(TRUE, kOk);
}
