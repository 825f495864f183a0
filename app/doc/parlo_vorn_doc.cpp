/*
 * Keeps the state a user works on and orders the steps that replace, fill and tear it down. A new
 * document is emptied, given colours, a protocol with default exchanges, and then ports, because
 * the port choice depends on the loaded protocol. Settings changes arrive as hints in
 * UpdateAllViews, which reconfigures the protocol and rereads the cached settings before the
 * observers hear of them. The exchange list holds raw owning pointers and changes under
 * m_csExchanges, while the desktop colours and client font are shared by the whole process behind
 * their own mutex.
 */
#include "app/doc/parlo_vorn_doc.h"

#include <algorithm>
#include <mutex>

#include "core/keys.h"
#include "core/point_key.h"
#include "engine/ports/port_registry.h"
#include "platform/app_folders.h"
#include "platform/nic_capture.h"

namespace {

// A row of a defaults table; the table ends with a row without a key.
struct DefaultsRow {
    const char* key;
    LONG value;
    int type;
};

constexpr DefaultsRow kPointInfoDefaults[] = {
    {"analog_high", 2047, TD_SIGNED},
    {"analog_low", -2048, TD_SIGNED},
    {"pa_wrap", 65536, TD_SIGNED},
    {"per_ai", 12, TD_SIGNED},
    {"per_di", 8, TD_SIGNED},
    {"per_pi", 16, TD_SIGNED},
    {nullptr, 0, 0},
};

constexpr DefaultsRow kSettingsDefaults[] = {
    {"baud", 1200, TD_SIGNED},
    {"rtu", 1, TD_SIGNED},
    {"post_mark", 8, TD_SIGNED},
    {"pre_mark", 25, TD_SIGNED},
    {"protocol", 0, TD_SIGNED},
    {"resp_time", 2000, TD_SIGNED},
    {"rtu_day", -1, TD_SIGNED},
    {"rtu_hour", -1, TD_SIGNED},
    {"rtu_limit", 1, TD_SIGNED},
    {"rtu_minute", -1, TD_SIGNED},
    {"rtu_month", -1, TD_SIGNED},
    {"rtu_msec", -1, TD_SIGNED},
    {"rtu_second", -1, TD_SIGNED},
    {"rtu_year", -1, TD_SIGNED},
    {"slider_pos", 27, TD_SIGNED},
    {"show_text", 0, TD_SIGNED},
    {"show_message", 1, TD_SIGNED},
    {"show_carrier", 1, TD_SIGNED},
    {"time_format", 1, TD_SIGNED},
    {"disp_rtu_response_time", 0, TD_SIGNED},
    {"sel_exch", 0, TD_SIGNED},
    {"raw_format", 3, TD_SIGNED},
    {nullptr, 0, 0},
};

void FillFromTable(CKTDict& dict, const DefaultsRow* rows) {
    dict.Clear();
    // The loop stops only at the null key, so a table without that last row would be read past its
    // end.
    for (const DefaultsRow* row = rows; row->key; ++row)
        dict.SetValue(row->key, CQorTypeData(static_cast<LONGLONG>(row->value), 32, row->type));
}

// Process-wide, not per document: the static setters write it and each document copies from it
// when it takes its defaults.
struct DesktopLook {
    std::mutex lock;
    SystemColors colors;
    LogFont clientFont;
};
DesktopLook& Desktop() {
    // Built on first use, so a caller running during static initialisation still finds it
    // constructed.
    static DesktopLook look;
    return look;
}

// Indexed by ColorIndex (request back, request text, response back, response text). SetColor and
// ReadColorsAndFontFromSettings both rely on this order.
const CString kColorKeys[4] = {CString(keys::colorreqbg), CString(keys::colorreqtx), CString(keys::colorrspbg),
                               CString(keys::colorrsptx)};
// Parallel to m_eventActions: entry i here names the setting loaded into action i, so the two must
// keep the same length and order.
const CString kEventKeys[5] = {CString(keys::aievent), CString(keys::dievent), CString(keys::commevent),
                               CString(keys::exchevent), CString(keys::stopevent)};

// The first `count` characters of a UTF-8 text.
CString FirstCharacters(const CString& text, int count) {
    const std::string& s = text.str();
    int seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character.
        // Cutting only at such a byte never splits one. With count 2, "aéb" is cut at byte 3,
        // before the "b", and gives "aé".
        const bool starts = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
        if (starts && seen++ == count) return CString(s.substr(0, i));
    }
    return text;
}

template <class T>
bool Contains(const std::vector<T>& list, const T& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Works on its inputs alone and touches neither registry nor document; SelectDefaultPorts gathers
// the inputs and stores the result.
DefaultPortChoice ChooseDefaultPorts(const DefaultPortInputs& in) {
    DefaultPortChoice out{in.portA, in.portB, in.adapterPortsOnly};
    if (in.network) {
        // The adapter the user chose stays chosen while it is there: the
        // document's own, else the one in use before the protocol changed.
        out.portA.Empty();
        // From here a name survives only if it is in the adapter list, so a serial port name left
        // from another protocol is not carried over. With no adapters listed both names stay
        // empty.
        out.portB.Empty();
        for (const CString& kept : {in.savedNic, in.portA}) {
            if (!kept.IsEmpty() && Contains(in.nicDescriptions, kept)) {
                out.portA = out.portB = kept;
                return out;
            }
        }
        if (!in.nicDescriptions.empty()) out.portA = out.portB = in.nicDescriptions.front();
        return out;
    }
    std::vector<CString> candidates = in.adapterPorts;
    // Only the output flag is cleared; the test below still reads the caller's flag. An
    // asynchronous protocol with no adapter ports therefore keeps the names it came with.
    if (candidates.empty() && in.asynchronous) {
        out.adapterPortsOnly = FALSE;
        candidates = in.allPorts;
    }
    // Where only the line adapter serves, another port's name is dropped;
    // a character protocol keeps the plain port a user chose with the
    // adapter's ports not the only ones shown.
    if (!in.asynchronous || (!in.adapterPorts.empty() && in.adapterPortsOnly)) {
        if (!Contains(in.adapterPorts, out.portA)) out.portA.Empty();
        if (!Contains(in.adapterPorts, out.portB)) out.portB.Empty();
    }
    // One iterator serves both ports, so a candidate given to A is not offered to B again. With
    // COM1 and COM2 listed and A already COM1, B first takes COM1, matches A and moves on to COM2.
    // If A is empty and COM1 is the sole candidate, A takes it and B stays empty.
    auto next = candidates.begin();
    if (next != candidates.end() && out.portA.IsEmpty()) out.portA = *next++;
    if (next != candidates.end() && out.portB.IsEmpty()) {
        out.portB = *next++;
        if (out.portB == out.portA && next != candidates.end()) out.portB = *next++;
    }
    return out;
}

// Runs in the constructor's initialiser list, before members declared after the store exist. The
// callbacks therefore capture just the document pointer and read members when called.
CaptureStoreOwner CParloVornDoc::MessageStoreOwner() {
    CaptureStoreOwner owner;
    owner.protocolId = [this] { return m_nProtocolId; };
    owner.postUpdate = [this](int hint) { m_host.PostUpdateAllViews(hint); };
    // Both come on the thread that adds, with the store locked: the drop
    // reaches the views through the GUI thread's queue.
    owner.dropped = [this](int, const CaptureDropNotice& drop) { PostMessageStoreDrop(drop); };
    owner.select = [this](int position, int firstItem, int itemCount, int highlightKind, BOOL notify) {
        SelectMessage(position, firstItem, itemCount, highlightKind, notify);
    };
    owner.showMessage = [this](const CString& text) {
        if (m_quietStore) return;  // the caller tells the user itself
        DocPrompt prompt;
        prompt.text = text;
        prompt.icon = MsgIcon::None;
        Ask(prompt);
    };
    return owner;
}

CParloVornDoc::CParloVornDoc(IDocHost& host) : m_host(host), m_messageStore(MessageStoreOwner()) {
    SetDefaultColorsAndFont();
    SetPointInfoDefaults();
    SetSettingsDefaults();
    // Must follow the settings defaults, since it reads m_settings; a key missing there leaves the
    // member's initial value in place.
    ReadEventSettings();
    OpenPointDatabase();
}

CParloVornDoc::~CParloVornDoc() {
    // The runner goes first because it holds pointers into the exchange list. It also means
    // DeleteAllExchanges at the end finds no runner and does not go through OnStop, which would
    // send hints from a document being destroyed.
    DestroyRunner();
    DeleteLineAnalyzers();
    StopTickThread();
    CloseEventLog();
    ClosePointDatabase();
    DeleteAllExchanges();
}

// ---- lifecycle ---------------------------------------------------------------------

int CParloVornDoc::NewDocumentProtocolId() const {
    // Once a protocol has been loaded, a new document stays on it and the profile is not
    // consulted.
    if (m_nProtocolId != -1) return m_protocol.GetProtocolId();
    // The protocol used last, while it is still one the program knows.
    const int last = m_host.GetProfileInt(kProfileSettings, kProfileLastProtocol, -1);
    // The stored number is used only if it still has a display name; otherwise the holder's own id
    // is the fallback.
    if (last >= 0 && !CProtocolHolder::DisplayNameOf(last).IsEmpty()) return last;
    return m_protocol.GetProtocolId();
}

void CParloVornDoc::ApplyProtocolLineDefaults() {
    // A protocol whose standard names a line speed starts the line on it.
    if (m_protocolDefaults.Has(keys::baud))
        m_settings.SetInt(keys::baud, m_protocolDefaults.GetOrDefault<int>(keys::baud, 0));
}

BOOL CParloVornDoc::OnNewDocument() {
    ResetContents();
    m_namesFromFile.clear();
    SetDefaultColorsAndFont();
    if (LoadProtocol(NewDocumentProtocolId())) {
        // Only after a successful load do m_protocolDefaults belong to the new protocol. Without a
        // "baud" key there, the speed already in the settings stays.
        ApplyProtocolLineDefaults();
        OnCreateDefaultExchangeList();
    }
    SelectDefaultPorts();
    ReloadRtuNames();
    m_strPathName.Empty();
    // Last, so that the steps above cannot leave a fresh document marked as modified.
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CParloVornDoc::OnCloseDocument() {
    // The run ends before the store, exchanges and dictionaries it works with are emptied.
    OnStop();
    if (m_bCaptureEnabled) {
        SetCapture(FALSE);
        // Cleared whatever SetCapture returned, so a file error cannot leave capture switched on
        // in a closed document.
        m_bCaptureEnabled = FALSE;
    }
    ResetMessageStore();
    DeleteAllExchanges();
    // ResetContents keeps the settings, but closing drops them and does not refill the defaults
    // table; later readers get their own fallback values.
    m_settings.Clear();
    m_pointInfo.Clear();
    m_protocolDefaults.Clear();
    m_specialComponents.clear();
    m_forcedErrors.clear();
    ClearPointChanges();
    m_host.HideSheetFrames();
    m_host.SetCurrent(false);
}

BOOL CParloVornDoc::ResetContents() {
    m_host.SetCurrent(true);
    SetViewingCaptureFile(false);
    ResetMessageStore();
    DeleteAllExchanges();
    m_pointInfo.Clear();
    m_protocolDefaults.Clear();
    m_specialComponents.clear();
    m_forcedErrors.clear();
    ClearPointChanges();
    // With the names emptied, a serial port choice starts afresh. A watched network adapter can
    // still be found again through "nic_adapter", because the settings are kept.
    m_strPortA.Empty();
    m_strPortB.Empty();
    m_bAdapterPortsOnly = TRUE;
    RebuildPalette();
    ReadEventSettings();
    return TRUE;
}

void CParloVornDoc::ResetMessageStore() { m_messageStore.Reset(); }

void CParloVornDoc::SetPointInfoDefaults() { FillFromTable(m_pointInfo, kPointInfoDefaults); }

void CParloVornDoc::SetSettingsDefaults() {
    FillFromTable(m_settings, kSettingsDefaults);
    // Must come after the table, because FillFromTable clears the dictionary first.
    m_settings.SetLongVector(keys::spcl_def, LongVector(kSpclDefCount, NOT_SET));
}

// ---- colours and font --------------------------------------------------------------

void CParloVornDoc::SetSystemColors(const SystemColors& colors) {
    std::lock_guard<std::mutex> lock(Desktop().lock);
    Desktop().colors = colors;
}

SystemColors CParloVornDoc::GetSystemColors() {
    std::lock_guard<std::mutex> lock(Desktop().lock);
    return Desktop().colors;
}

void CParloVornDoc::SetClientFont(const LogFont& font) {
    std::lock_guard<std::mutex> lock(Desktop().lock);
    Desktop().clientFont = font;
}

void CParloVornDoc::SetDefaultColorsAndFont() {
    // Takes a copy and releases the desktop mutex. That mutex is not recursive, so this call must
    // not move inside the locked block below.
    const SystemColors sys = GetSystemColors();
    m_colors[kReqBack] = sys.activeCaption;
    m_colors[kReqText] = sys.captionText;
    m_colors[kRspBack] = sys.inactiveCaption;
    m_colors[kRspText] = sys.captionText;
    // A request background equal to the highlight colour gives way to white on black. With the
    // SystemColors defaults both are 0x6A240A, so requests become 0xFFFFFF on 0, while responses
    // stay 0xFFFFFF on 0x808080.
    if (sys.highlight == m_colors[kReqBack]) {
        m_colors[kReqBack] = 0;
        m_colors[kReqText] = 0xFFFFFF;
    }
    if (sys.highlight == m_colors[kRspText]) m_colors[kRspText] = 0xFFFFFF;
    // A colour key in the settings means a colour set explicitly. Removing the keys lets a later
    // read fall back to the colours just computed.
    for (const CString& key : kColorKeys) m_settings.Remove(key);

    {
        std::lock_guard<std::mutex> lock(Desktop().lock);
        m_logFont = Desktop().clientFont;
    }
    // Only the remaining fields, such as the character set, are inherited from the client font;
    // face, width, weight and height are fixed here.
    m_logFont.lfFaceName = "Courier New";
    m_logFont.lfWidth = 0;
    m_logFont.lfWeight = 400;
    m_logFont.lfHeight = 10;
}

void CParloVornDoc::RebuildPalette() {
    // The order is not that of m_colors: it takes indices 0, 2, 1, 3, so the arrays cannot simply
    // be copied.
    m_palette = {m_colors[kReqBack], m_colors[kRspBack], m_colors[kReqText], m_colors[kRspText]};
    m_host.PostUpdateAllViews(HINT_REFRESH);
}

// Leaves m_palette alone; RebuildPalette has to run before the palette shows the new colour. The
// index must be a ColorIndex value, as it is not checked.
void CParloVornDoc::SetColor(int index, COLORREF color) {
    m_colors[index] = color;
    m_settings.SetInt(kColorKeys[index], static_cast<int>(color));
}
void CParloVornDoc::SetRequestBackColor(COLORREF color) { SetColor(kReqBack, color); }
void CParloVornDoc::SetRequestTextColor(COLORREF color) { SetColor(kReqText, color); }
void CParloVornDoc::SetResponseBackColor(COLORREF color) { SetColor(kRspBack, color); }
void CParloVornDoc::SetResponseTextColor(COLORREF color) { SetColor(kRspText, color); }

void CParloVornDoc::SetMessageFont(const LogFont& font) {
    m_logFont = font;
    // Face, weight and height are all that reach the settings. Other attributes, such as italic,
    // last only in m_logFont and are not read back.
    m_settings.SetString(keys::fontname, font.lfFaceName);
    m_settings.SetInt(keys::fontweight, font.lfWeight);
    m_settings.SetInt(keys::fontheight, font.lfHeight);
}

void CParloVornDoc::ReadColorsAndFontFromSettings() {
    // A missing key keeps the colour now in place, so the result depends on what was set before
    // this call.
    for (int i = 0; i < 4; ++i) m_colors[i] = m_settings.GetOrDefault<COLORREF>(kColorKeys[i], m_colors[i]);
    if (m_settings.Has(keys::fontname))
        m_logFont.lfFaceName = FirstCharacters(m_settings.GetString(keys::fontname), LogFont::kFaceChars);
    m_logFont.lfWeight = m_settings.GetOrDefault<LONG>(keys::fontweight, m_logFont.lfWeight);
    m_logFont.lfHeight = m_settings.GetOrDefault<LONG>(keys::fontheight, m_logFont.lfHeight);
    RebuildPalette();
}

void CParloVornDoc::ReadCaptureSettings() {
    // Missing keys here give fixed defaults, unlike ReadEventSettings, which keeps the present
    // values.
    m_bCaptureReset = m_settings.GetBoolDefault(keys::capture_reset, TRUE);
    m_nCaptureMaxSize = m_settings.GetOrDefault<int>(keys::capture_filesize, 0x100000);
    m_strCaptureFile =
        m_settings.Has(keys::capture_file) ? m_settings.GetString(keys::capture_file) : CString("Capture.cpt");
}

// ---- ports ---------------------------------------------------------------------------

void CParloVornDoc::SelectDefaultPorts() {
    // Has to precede the registry queries below, or these devices would be missing from the
    // candidates.
    RegisterAddedDevices();  // the devices a user added before are ports again
    DefaultPortInputs in;
    CProtocol* protocol = GetProtocol();
    // A non-zero connection port marks a network protocol. Without a protocol both this and the
    // asynchronous flag are false, so only the line adapter's ports are considered.
    in.network = protocol && protocol->GetConnectionPort() != 0;
    if (in.network) {
        CQorNicRegistry().GetDescriptions(in.nicDescriptions);
        in.savedNic = m_settings.GetString(keys::nic_adapter);
    } else {
        const CQorPortRegistry ports;
        ports.GetAdapterPortNames(in.adapterPorts);
        ports.GetPortNames(in.allPorts);
        in.asynchronous = protocol && protocol->IsAsynchronous();
    }
    in.portA = m_strPortA;
    in.portB = m_strPortB;
    in.adapterPortsOnly = m_bAdapterPortsOnly;
    const DefaultPortChoice choice = ChooseDefaultPorts(in);
    m_strPortA = choice.portA;
    m_strPortB = choice.portB;
    m_bAdapterPortsOnly = choice.adapterPortsOnly;
}

bool CParloVornDoc::UsesSerialPorts() {
    CProtocol* protocol = GetProtocol();
    if (!protocol) return false;
    // ConfigureProtocol works under this lock, so the connection port is not read halfway through
    // a configuration.
    CQorCriticalSectionLock lock(m_csExchanges);
    return protocol->GetConnectionPort() == 0;
}

BOOL CParloVornDoc::IsAdapterPortSelected() const {
    const CQorPortRegistry ports;
    return ports.IsAdapterPort(m_strPortA) || ports.IsAdapterPort(m_strPortB) ? TRUE : FALSE;
}

// ---- other operations ------------------------------------------------------------

void CParloVornDoc::ReadEventSettings() {
    // This one value comes from the protocol's defaults, not the settings. As with the others
    // below, a missing key keeps the current value.
    m_nValueSpcl = m_protocolDefaults.GetOrDefault<int>(keys::value_spcl, m_nValueSpcl.load());
    m_nAnalogDeadband = m_settings.GetOrDefault<int>(keys::analog_deadband, m_nAnalogDeadband.load());
    // The remainder keeps the duration below 1000: 1500 becomes 500 and 1000 becomes 0.
    m_nHiliteDuration = m_settings.GetOrDefault<int>(keys::hilite_duration, m_nHiliteDuration) % 1000;
    for (size_t i = 0; i < m_eventActions.size(); ++i)
        m_eventActions[i] = m_settings.GetOrDefault<int>(kEventKeys[i], m_eventActions[i].load());
    ConfigureEventLog();
}

void CParloVornDoc::MarkExchangesChanged() {
    CQorCriticalSectionLock lock(m_csExchanges);
    for (CKTExchange* exchange : m_exchanges) exchange->SetChanged(TRUE);
}

void CParloVornDoc::GetComponentNames(std::vector<CString>& names) const {
    names.clear();
    for (const CKTComponent& component : m_specialComponents) names.push_back(component.m_name);
}

CString CParloVornDoc::GetProtocolDisplayName() const {
    return m_nProtocolId == -1 ? CString() : CProtocolHolder::DisplayNameOf(m_nProtocolId);
}

void CParloVornDoc::UpdateMainFrameTitle() { m_host.UpdateFrameTitle(); }

// ---- exchanges -------------------------------------------------------------------

void CParloVornDoc::AppendExchange(std::unique_ptr<CKTExchange> exchange) {
    // A null pointer is ignored, so the list holds no null entries from here. After the release
    // below, the list owns the exchange and DeleteAllExchanges frees it.
    if (!exchange) return;
    CQorCriticalSectionLock lock(m_csExchanges);
    m_exchanges.push_back(exchange.release());
}

void CParloVornDoc::DeleteAllExchanges() {
    // A running runner holds pointers into the list: it ends first.
    if (m_runner) OnStop();
    // The list is emptied under the lock but the exchanges are deleted after it is released.
    // Workers taking the lock see either the full list or an empty one, and no destructor runs
    // while they wait.
    ExchangeList doomed;
    {
        CQorCriticalSectionLock lock(m_csExchanges);
        doomed.swap(m_exchanges);
    }
    for (CKTExchange* exchange : doomed) delete exchange;
}

// ---- observers -------------------------------------------------------------------

void CParloVornDoc::AddObserver(IDocObserver* observer) {
    // Null and repeated registrations are dropped, so an observer is told once per update and one
    // RemoveObserver call is enough.
    if (observer && !Contains(m_observers, observer)) m_observers.push_back(observer);
}

void CParloVornDoc::UpdateMonitorViews(int hint, const HintPayload& payload) {
    const std::vector<IDocObserver*> observers = m_observers;
    for (IDocObserver* observer : observers)
        if (observer->IsLineMonitorView() && Contains(m_observers, observer))
            observer->OnUpdate(nullptr, hint, payload);
}

void CParloVornDoc::RemoveObserver(IDocObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void CParloVornDoc::UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload) {
    if (hint == HINT_PROTOCOL_OPTIONS) {
        // The result is not looked at: the protocol is configured from the dictionaries even when
        // the file could not be written.
        WriteOptionsFile();
        ConfigureProtocol();
    } else if (hint == HINT_SETTINGS_CHANGED) {
        // All of this precedes the observer loop, so a view that queries the document in OnUpdate
        // gets the new values.
        ConfigureProtocol();
        ReadCaptureSettings();
        if (m_runner) m_runner->ReadSettings();
        ReadEventSettings();
    } else if (hint == HINT_MESSAGE_DROPPED) {
        UpdateMonitorViews(hint, payload);
        return;
    }
    // An observer may leave while it is told; those that left are skipped.
    const std::vector<IDocObserver*> observers = m_observers;
    // An observer added during this loop is not in the copy and hears only later hints.
    for (IDocObserver* observer : observers)
        if (Contains(m_observers, observer)) observer->OnUpdate(sender, hint, payload);
}

// ---- messages --------------------------------------------------------------------

MsgAnswer CParloVornDoc::Ask(const DocPrompt& prompt) {
    // Recorded before asking, so LastMessage already holds the text while the box is open, and
    // also when boxes are disabled.
    m_lastMessage = prompt.Text();
    return AskUser(m_host, m_bMsgBoxEnable, prompt);
}

void CParloVornDoc::Warn(const CString& text) {
    DocPrompt prompt;
    prompt.text = text;
    prompt.icon = MsgIcon::Warning;
    Ask(prompt);
}

void CParloVornDoc::WarnUnableToOpen(const CString& path) { Warn(CStringTable::Load(IDS_UNABLE_TO_OPEN_FILE) + path); }

void CParloVornDoc::WarnFileError(const CString& path, const CString& reason) {
    // The loaded string is a temporary that lives until the whole call ends, which keeps its c_str
    // pointer valid while formatting.
    Warn(CString::Formatted("%s %s : %s", CStringTable::Load(IDS_UNABLE_TO_OPEN_FILE).c_str(), path.c_str(),
                            reason.c_str()));
}
