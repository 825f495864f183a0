// The document's events: communication errors, event exchanges, analog
// limits and digital alarm states, each acted on by its settings mask
// (note in the message store, line in the event log, beep), and the event
// log file they write. The checks run on the runner's monitor thread.
#include <cmath>

#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "platform/app_folders.h"
#include "platform/string_table.h"

namespace {

// Decides whether a message or a point's new value is an event, words it and acts on it. Each
// handler builds its text from the string table and the protocol's names, then passes it to
// ActOnEvent with its own mask from m_eventActions; the result, a stop setting or 0, goes back to
// the caller. Point handlers keep the alarm state in the PointRecord, so they react to changes and
// not to values. The log lines go to m_eventLog, which ConfigureEventLog gives its path and limit
// before it is opened or reset.
enum EventStringId : UINT {
    IDS_AI = 10111,
    IDS_DI = 10113,
    IDS_EXCHANGE_DETECTED_VALUE = 10156,
    IDS_COMM_ERR_SECURITY = 10157,
    IDS_COMM_ERR_PARITY = 10158,
    IDS_COMM_ERR = 10160,
    IDS_UNKNOWN_EXCHANGE = 10161,
    IDS_ALARM = 10166,
    IDS_SET = 10167,
    IDS_RESET = 10168,
    IDS_NORM = 10169,
    IDS_VAL = 10170,
    IDS_LIM = 10171,
    IDS_EXCHANGE_DETECTED = 10240,
};

// The code passes fixed arguments to these formats: name, parameter and value for those with %d,
// the name alone for IDS_EXCHANGE_DETECTED. A changed placeholder would no longer match them.
const CStringTable::Block s_eventStrings{
    {IDS_AI, "AI"},
    {IDS_DI, "DI"},
    {IDS_EXCHANGE_DETECTED_VALUE, "Exchange %s detected %s %d "},
    {IDS_COMM_ERR_SECURITY, "COMM_ERR Security %s %s %d "},
    {IDS_COMM_ERR_PARITY, "COMM_ERR Parity %s %s %d "},
    {IDS_COMM_ERR, "COMM_ERR %s %s %d "},
    {IDS_UNKNOWN_EXCHANGE, "Unknown Exchange"},
    {IDS_ALARM, "Alarm"},
    {IDS_SET, "Set"},
    {IDS_RESET, "Reset"},
    {IDS_NORM, "Norm"},
    {IDS_VAL, "Val"},
    {IDS_LIM, "Lim"},
    {IDS_EXCHANGE_DETECTED, "Exchange %s detected"},
};

// The event kinds' places in the document's action masks.
enum EventMask { kAnalogMask = 0, kDigitalMask = 1, kCommMask = 2, kExchangeMask = 3, kStopEvent = 4 };

// Bits of an action mask.
constexpr int kActNote = 1;
// The bits add up: a mask of 6 logs and beeps but adds no note.
constexpr int kActLog = 2;
constexpr int kActBeep = 4;

CString ExchangeNameOf(const CKTMessage& message) {
    return message.GetText().IsEmpty() ? CStringTable::Load(IDS_UNKNOWN_EXCHANGE) : message.GetText();
}

// A string-table format with an exchange name, a parameter name and value.
CString FormatEvent(UINT id, const CString& name, const CString& parameter, LONG value) {
    // With the name "Read", the parameter "Func" and the value 3, IDS_EXCHANGE_DETECTED_VALUE
    // gives "Exchange Read detected Func 3 ". The cast matches the value to %d, which takes an
    // int.
    return CString::Formatted(CStringTable::Load(id).c_str(), name.c_str(), parameter.c_str(), static_cast<int>(value));
}

void Join(CString& text, const CString& part) {
    if (!text.IsEmpty()) text += " ";
    text += part;
}

}  // namespace

// ---- acting on events ----------------------------------------------------------------------

int CParloVornDoc::ActOnEvent(int mask, const CKTMessage& message, const CString& text) {
    if (mask & kActLog) WriteEventLog(message, text);
    // The stop setting comes back only by way of the note: without kActNote the result is 0,
    // whatever the stop slot holds.
    const int stop = (mask & kActNote) ? AddEventMessage(message, text) : 0;
    if (mask & kActBeep) m_host.Beep();
    return stop;
}

int CParloVornDoc::AddEventMessage(const CKTMessage& message, const CString& text) {
    auto note = std::make_unique<CKTMessage>(MK_NOTE);
    note->SetStartTime(g_hiResClock.Now());
    // The end time carries the start time of the message that raised the event, so the note's two
    // times do not span a duration.
    note->SetEndTime(message.GetStartTime());
    note->SetChannel(2);
    note->SetText(text);
    OnMessage(std::move(note));
    // This slot is no action mask but the stop setting that all four event kinds share.
    return m_eventActions[kStopEvent];
}

// The first four values are action masks, the fifth is the stop setting.
std::array<int, 5> CParloVornDoc::GetEventActions() const {
    std::array<int, 5> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = m_eventActions[i];
    return out;
}

int CParloVornDoc::OnCommErrorEvent(const CKTMessage& message) {
    const DWORD flags = message.GetErrorFlags();
    UINT format = 0;
    // The order ranks the errors: a message with both a parity and a timeout flag is reported as
    // parity. With none of these flags format stays 0 and the text empty, but the mask is still
    // acted on.
    if (flags & (MEF_PARITY | MEF_FRAMING | MEF_CHARACTER))
        format = IDS_COMM_ERR_PARITY;
    else if (flags & MEF_CHECK_CODE)
        format = IDS_COMM_ERR_SECURITY;
    else if (flags & MEF_TIMEOUT)
        format = IDS_COMM_ERR;
    if (message.GetParamValues().empty()) return 0;
    CString parameter;
    {
        // The name is copied under the lock, which is released before ActOnEvent writes to the log
        // or adds a note.
        CQorCriticalSectionLock lock(m_csExchanges);
        if (!m_specialComponents.empty()) parameter = m_specialComponents[0].m_name;
    }
    const CString text =
        format ? FormatEvent(format, ExchangeNameOf(message), parameter, message.GetParamValue(0)) : CString();
    return ActOnEvent(m_eventActions[kCommMask], message, text);
}

int CParloVornDoc::OnExchangeEvent(const CKTMessage& message) {
    if (message.GetParamValues().empty()) return 0;
    const CString name = ExchangeNameOf(message);
    // Read once, so that the range check and the index below use the same number.
    const int valueSpcl = m_nValueSpcl;
    CString text;
    {
        CQorCriticalSectionLock lock(m_csExchanges);
        const ComponentList& components = m_specialComponents;
        const bool valued = !components.empty() && (components[0].m_attr & 1);
        if (valued)
            text = FormatEvent(IDS_EXCHANGE_DETECTED_VALUE, name, components[0].m_name, message.GetParamValue(0));
        else
            text = CString::Formatted(CStringTable::Load(IDS_EXCHANGE_DETECTED).c_str(), name.c_str());
        // The value parameter is added only when the protocol has it.
        if (valueSpcl > 0 && valueSpcl <= static_cast<int>(components.size())) {
            // m_nValueSpcl counts from 1: a 3 with four components takes value 2 and the name of
            // component 2. Zero, or a number past the list, adds nothing, and neither does a value
            // of NOT_SET.
            const LONG value = message.GetParamValue(static_cast<UINT>(valueSpcl - 1));
            if (value != NOT_SET)
                text += CString::Formatted(" %s %d", components[static_cast<size_t>(valueSpcl - 1)].m_name.c_str(),
                                           static_cast<int>(value));
        }
    }
    return ActOnEvent(m_eventActions[kExchangeMask], message, text);
}

// ---- point events --------------------------------------------------------------------------

int CParloVornDoc::OnAnalogLimitEvent(const CKTMessage* message, const PointKey& key, PointRecord& record) {
    // Equal limits switch the check off. An alarm that was on is cleared without an event.
    if (record.limitLo == record.limitHi) {
        record.alarm = 0;
        record.highSide = 0;
        return 0;
    }
    const double value = record.value.GetDouble();
    bool event = false;
    if (value >= record.limitHi) {
        // alarm and highSide together make three states: normal, high alarm and low alarm. Staying
        // in one raises nothing, while a jump from low straight to high is an event of its own. A
        // value equal to a limit is already in alarm.
        if (!(record.alarm && record.highSide)) {
            record.alarm = record.highSide = 1;
            event = true;
        }
    } else if (value <= record.limitLo) {
        if (!(record.alarm && !record.highSide)) {
            record.alarm = 1;
            record.highSide = 0;
            event = true;
        }
    } else if (record.alarm) {
        // Back inside only once it is further in than the deadband.
        const double inside = record.highSide ? record.limitHi - value : value - record.limitLo;
        const double deadband = static_cast<double>(static_cast<unsigned>(m_nAnalogDeadband.load()));
        // With a high limit of 100 and a deadband of 5, a high alarm lasts at 96 and at 95
        // (exactly 5 inside) and ends at 94.
        if (inside > deadband) {
            record.alarm = record.highSide = 0;
            event = true;
        }
    }
    // The record has already taken the new state, so a point whose events are off still tracks its
    // alarm, and switching them on reports the next change, not the past one.
    if (!event || !record.event || !message) return 0;
    return ActOnEvent(m_eventActions[kAnalogMask], *message, FormatPointEvent(key, record, TRUE));
}

int CParloVornDoc::OnDigitalEvent(const CKTMessage* message, const PointKey& key, PointRecord& record) {
    if (record.alarmMask == 0) {
        record.alarm = 0;
        return 0;
    }
    // A state outside the mask's bits is no alarm state.
    const LONGLONG state = record.value.GetInt64();
    // Each bit stands for one state: a mask of 6 makes states 1 and 2 alarms. The range test comes
    // first because shifting a 32-bit number by 32 or more, or by a negative count, is undefined.
    const bool inAlarm = state >= 0 && state < 32 && ((static_cast<unsigned>(record.alarmMask) >> state) & 1u);
    if (inAlarm == (record.alarm != 0)) {
        record.seen = 1;
        return 0;
    }
    // Set even when no event follows: a point first seen in alarm enters it silently, and its
    // later return to normal is then reported.
    record.alarm = inAlarm ? 1 : 0;
    int stop = 0;
    // The first change after the point is first seen raises nothing.
    if (record.seen && record.event && message)
        stop = ActOnEvent(m_eventActions[kDigitalMask], *message, FormatPointEvent(key, record, FALSE));
    record.seen = 1;
    return stop;
}

CString CParloVornDoc::FormatPointEvent(const PointKey& key, const PointRecord& record, BOOL analog) {
    CString text;
    if (analog) {
        Join(text, CStringTable::Load(IDS_AI));
        Join(text, CStringTable::Load(record.alarm ? IDS_ALARM : IDS_NORM));
    } else {
        Join(text, CStringTable::Load(IDS_DI));
        Join(text, CStringTable::Load(record.alarm ? IDS_SET : IDS_RESET));
    }
    if (!record.pointName.IsEmpty()) Join(text, record.pointName);
    {
        // The lock covers m_specialComponents while the captions are read. Without a protocol the
        // line simply lacks the identifying parts.
        CQorCriticalSectionLock lock(m_csExchanges);
        if (CProtocol* protocol = GetProtocol()) {
            for (int part : {PointKey::Reserved, PointKey::Rtu, PointKey::GroupNumber, PointKey::PointNumber}) {
                const CString caption = protocol->PointIdPartCaption(m_specialComponents, part);
                // A part for which the protocol gives no caption is left out, value and all.
                if (caption.IsEmpty()) continue;
                CString partText;
                if (part == PointKey::GroupNumber)
                    protocol->FormatGroupText(partText, key);
                else if (part == PointKey::PointNumber)
                    protocol->FormatPointText(partText, key);
                else
                    partText = protocol->FormatPointIdPart(key, part, 0);
                Join(text, caption);
                Join(text, partText);
            }
        }
    }
    if (analog) {
        Join(text, CStringTable::Load(IDS_VAL));
        Join(text, record.value.GetText());
        // Limits of 10 and 100 end the line with "Lim:10/100". %g keeps six significant digits, so
        // 1234567 reads 1.23457e+06.
        Join(text, CStringTable::Load(IDS_LIM) + CString::Formatted(":%g/%g", record.limitLo, record.limitHi));
    }
    return text;
}

// ---- the event log -------------------------------------------------------------------------

CString CParloVornDoc::GetEventLogFileName() const {
    // The default name stands in for a missing key only; a key that holds an empty text yields an
    // empty name.
    return m_settings.Has(keys::event_logfile) ? m_settings.GetString(keys::event_logfile) : CString("EventLog.evl");
}

CString CParloVornDoc::SettingPath(std::string_view key, const CString& name, bool createFolder,
                                   CString* refusal) const {
    // The check applies while the setting still equals the name that ApplyDocumentFile recorded
    // from the document; a different name skips it.
    const auto fromFile = m_namesFromFile.find(key);
    if (fromFile != m_namesFromFile.end() && fromFile->second == name && !name.IsEmpty()) {
        std::string_view rest = name.view();
        bool climbs = false;
        while (!rest.empty()) {
            const size_t slash = rest.find('/');
            // Compares whole path parts: "logs/../x" climbs, "a..b" does not. On the last part
            // slash is npos and substr takes all that is left.
            climbs = climbs || rest.substr(0, slash) == "..";
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        if (name[0] == '/' || climbs) {
            if (refusal)
                *refusal = CString::Formatted(
                    "The document names the file \"%s\", outside the data folder %s. A "
                    "document never chooses such a file; choose it in the settings to "
                    "use it.",
                    name.c_str(), DataFolder().c_str());
            return CString();
        }
    }
    // A bare name lands in the data folder, never the current directory.
    return ResolveDataPath(name, createFolder);
}

void CParloVornDoc::ConfigureEventLog(bool createFolder) {
    const DWORD limit = static_cast<DWORD>(m_settings.GetOrDefault<int>(keys::event_filesize, 0x100000));
    // Cleared first, so that a reason left from an earlier name cannot block a good one. After a
    // refusal the log is configured with an empty path.
    m_eventLogRefusal.Empty();
    m_eventLog.Configure(SettingPath(keys::event_logfile, GetEventLogFileName(), createFolder, &m_eventLogRefusal),
                         limit);
}

BOOL CParloVornDoc::AskAfterLogFailure(const CString& error) {
    DocPrompt prompt;
    const CString path = m_eventLog.GetPath();
    // After a refusal the log has no path, so the box shows the name from the settings instead.
    prompt.text = CStringTable::Load(IDS_UNABLE_TO_OPEN_FILE) + " " + (path.IsEmpty() ? GetEventLogFileName() : path);
    if (!error.IsEmpty()) prompt.text += "\n" + error;
    prompt.icon = MsgIcon::Warning;
    prompt.buttons = MsgButtons::OkCancel;
    return Ask(prompt) == MsgAnswer::Cancel ? FALSE : TRUE;
}

// TRUE means carry on, not that the log is open: it is also the result when the user answers a
// failure with OK. Cancel gives FALSE.
BOOL CParloVornDoc::OpenEventLog() {
    ConfigureEventLog(true);
    if (!m_eventLogRefusal.IsEmpty()) return AskAfterLogFailure(m_eventLogRefusal);
    const bool reset = m_settings.GetOrDefault<int>(keys::event_reset, 0) != 0;
    CString error;
    if (reset ? m_eventLog.Reset(&error) : m_eventLog.Open(&error)) {
        // Without a reset the views first hear of the log when a line is written.
        if (reset) m_host.PostUpdateAllViews(HINT_EVENTLOG_CHANGED);
        return TRUE;
    }
    return AskAfterLogFailure(error);
}

void CParloVornDoc::ResetEventLog() {
    ConfigureEventLog(true);
    if (!m_eventLogRefusal.IsEmpty()) {
        AskAfterLogFailure(m_eventLogRefusal);
        return;
    }
    CString error;
    // After a failed reset, OK still has the views updated; Cancel leaves them alone.
    if (!m_eventLog.Reset(&error) && !AskAfterLogFailure(error)) return;
    m_host.PostUpdateAllViews(HINT_EVENTLOG_CHANGED);
}

void CParloVornDoc::WriteEventLog(const CKTMessage& message, const CString& text) {
    // Posted rather than called directly, because events arrive on the monitor thread and views
    // belong to the GUI thread. A line that was not written posts nothing.
    if (m_eventLog.Write(message.FormatStartTime(1), text)) m_host.PostUpdateAllViews(HINT_EVENTLOG_CHANGED);
}

// For lines that belong to no message: stamped with the present time in brackets, and independent
// of the action masks.
void CParloVornDoc::WriteEventLogNow(const CString& text) {
    const CString time = CString::Formatted("[%s]", HiResClock().Now().FormatTime().c_str());
    if (m_eventLog.Write(time, text)) m_host.PostUpdateAllViews(HINT_EVENTLOG_CHANGED);
}

void CParloVornDoc::CloseEventLog() { m_eventLog.Close(); }
