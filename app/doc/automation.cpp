#include "app/doc/automation.h"

#include "app/doc/mon_file.h"
#include "app/doc/parlo_vorn_doc.h"
#include "core/dict.h"
#include "core/struct_stream.h"
#include "core/text_scan.h"
#include "engine/ports/port_registry.h"

BOOL CDocAutomation::Result(BOOL ok, int errorWhenFalse) {
    m_error = ok ? kOk : errorWhenFalse;
    return ok;
}

CString CDocAutomation::LastErrorText() const {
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
    default: return CString::Formatted("Error %d.", m_error);
    }
}

// ---- documents

BOOL CDocAutomation::OpenDocument(const CString& path) {
    if (!m_doc.IsCommandEnabled(CParloVornDoc::kCmdFileOpen)) return Result(FALSE, kRunActive);
    if (path.IsEmpty()) return Result(FALSE, kMissingArgument);
    // A refused open leaves the document as it was, its modified mark too.
    const BOOL wasModified = m_doc.IsModified();
    m_doc.SetModifiedFlag(FALSE);
    if (m_doc.OnOpenDocument(path)) return Result(TRUE, kOk);
    m_doc.SetModifiedFlag(wasModified);
    return Result(FALSE, kFailed);
}

BOOL CDocAutomation::SaveDocument(const std::optional<CString>& path) {
    if (path && !path->IsEmpty()) return Result(m_doc.OnSaveDocument(*path), kFailed);
    const CString own = m_doc.GetPathName();
    if (own.IsEmpty()) return Result(FALSE, kMissingArgument);
    return Result(m_doc.OnSaveDocument(own), kFailed);
}

// ---- runs and capture

// Refused as the menu refuses it: never a second run over the first.
BOOL CDocAutomation::StartMonitor() {
    if (!m_doc.IsCommandEnabled(CParloVornDoc::kCmdMonitor))
        return Result(FALSE, m_doc.IsRunning() ? kRunActive : kNoProtocol);
    return Result(m_doc.OnMonitor(), kFailed);
}

BOOL CDocAutomation::StopMonitor() {
    m_doc.OnStop();
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::SetCommunicationPorts(const std::optional<CString>& portA, const std::optional<CString>& portB) {
    if (!portA || !portB) return Result(FALSE, kMissingArgument);
    CQorPortRegistry registry;  // lists the ports on first use in the process
    m_doc.SetPortA(*portA);
    m_doc.SetPortB(*portB);
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::StartCapture() { return Result(m_doc.StartCapture(), kFailed); }

BOOL CDocAutomation::StopCapture() { return Result(m_doc.StopCapture(), kFailed); }

// ---- parameters

BOOL CDocAutomation::GetDictParameter(const CKTDict& dict, const CString& key, AutomationValue& value) {
    if (!dict.Has(key)) return Result(FALSE, kNoSuchKey);
    const CQorTypeData data = dict.GetValue(key);
    switch (data.GetType()) {
    case TD_BITS:
    case TD_UNSIGNED:
    case TD_SIGNED:
    case TD_DOUBLE: value = static_cast<DWORD>(data.GetValue()); return Result(TRUE, kOk);
    case TD_STRING:
        if (!text_scan::IsValidUtf8(data.GetText().view())) return Result(FALSE, kNotUtf8);
        value = data.GetText();
        return Result(TRUE, kOk);
    default: return Result(FALSE, kWrongType);
    }
}

BOOL CDocAutomation::SetDictParameter(CKTDict& dict, const CString& key, const AutomationValue& value) {
    // Refused before it enters: every save would refuse the document after it.
    if (!IsRecordKey(key.view()) || !IsKeepableText(key)) return Result(FALSE, kUnkeepableText);
    if (const CString* text = std::get_if<CString>(&value); text && !IsKeepableText(*text))
        return Result(FALSE, kUnkeepableText);
    if (const DWORD* number = std::get_if<DWORD>(&value))
        dict.SetInt(key, static_cast<int>(*number));
    else if (const CString* text = std::get_if<CString>(&value))
        dict.SetString(key, *text);
    else
        return Result(FALSE, kWrongType);
    m_doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    return Result(TRUE, kOk);
}

BOOL CDocAutomation::GetParameter(const CString& key, AutomationValue& value) {
    return GetDictParameter(m_doc.GetSettings(), key, value);
}
BOOL CDocAutomation::SetParameter(const CString& key, const AutomationValue& value) {
    return SetDictParameter(m_doc.GetSettings(), key, value);
}
BOOL CDocAutomation::GetParameterProtocolDefaults(const CString& key, AutomationValue& value) {
    return GetDictParameter(m_doc.GetProtocolDefaults(), key, value);
}
BOOL CDocAutomation::SetParameterProtocolDefaults(const CString& key, const AutomationValue& value) {
    return SetDictParameter(m_doc.GetProtocolDefaults(), key, value);
}
BOOL CDocAutomation::GetParameterProtocolOptions(const CString& key, AutomationValue& value) {
    return GetDictParameter(m_doc.GetProtocolOptions(), key, value);
}
BOOL CDocAutomation::GetParameterPointInfo(const CString& key, AutomationValue& value) {
    return GetDictParameter(m_doc.GetPointInfo(), key, value);
}

// The options file is written and the protocol configured again (hint 26).
BOOL CDocAutomation::SetParameterProtocolOptions(const CString& key, const AutomationValue& value) {
    if (!SetDictParameter(m_doc.GetProtocolOptions(), key, value)) return FALSE;
    m_doc.UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
    return TRUE;
}
BOOL CDocAutomation::SetParameterPointInfo(const CString& key, const AutomationValue& value) {
    if (!SetDictParameter(m_doc.GetPointInfo(), key, value)) return FALSE;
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
