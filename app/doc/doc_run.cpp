// The document's side of running a line: the start commands and Stop, the
// owner callbacks of the runner, the message sink, capture, the search
// through the message store and the enable rules of the commands.
#include <set>
#include <system_error>

#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "engine/ports/port_registry.h"
#include "engine/registry/protocol_ids.h"
#include "engine/runners/master_control.h"
#include "engine/runners/master_send.h"
#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "platform/app_folders.h"
#include "platform/string_table.h"

namespace {

// s_runStrings below holds a text for each of these ids, so an id added here needs its line there
// as well.
enum RunStringId : UINT {
    IDS_UNABLE_TO_OPEN_PORT = 10075,  // "Unable to Open Port %1"
    IDS_PORT_NOT_AVAILABLE = 10102,
    IDS_UNABLE_TO_CONNECT = 10143,  // "Unable to Connect to  %1"
    IDS_UNABLE_TO_CREATE_SOCKET = 10144,
    IDS_HOST_NOT_SPECIFIED = 10145,
    IDS_NO_MATCH = 10150,
    IDS_CAPTURE_NOT_SET = 10153,
    IDS_CAPTURE_FILTER = 10154,
    IDS_CAPTURE_IO_ERROR = 10172,
    IDS_POINT_NOT_SET = 10182,  // "\"%1\" must specify ..."
    IDS_NO_TRANSMIT = 10217,
    IDS_CONFIRM_CONTROL = 10250,
    IDS_PORT_NOT_CHOSEN = 10480,  // a serial run without its port
};

const CStringTable::Block s_runStrings{
    {IDS_UNABLE_TO_OPEN_PORT, "Unable to Open Port %1"},
    {IDS_PORT_NOT_AVAILABLE, "Port Not Available"},
    {IDS_UNABLE_TO_CONNECT, "Unable to Connect to  %1"},
    {IDS_UNABLE_TO_CREATE_SOCKET, "Unable to Create Socket"},
    {IDS_HOST_NOT_SPECIFIED, "Host Not Specitied"},
    {IDS_NO_MATCH, "The search completed without finding a match."},
    {IDS_CAPTURE_NOT_SET, "Capture Parameters Not Set"},
    {IDS_CAPTURE_FILTER, "QOR Vorn Capture Files (*.cpt)|*.cpt|All Files (*.*)|*.*||\n"},
    {IDS_CAPTURE_IO_ERROR, "I/O error with capture file."},
    {IDS_POINT_NOT_SET, "\"%1\" must specify a Point value other than \"*\"."},
    {IDS_NO_TRANSMIT, "Warning! No exchanges with transmit flag set."},
    {IDS_CONFIRM_CONTROL, "A control operation will be attempted. Do you wish to continue?"},
    {IDS_PORT_NOT_CHOSEN,
     "Port Not Available: no port is chosen for channel %1. Choose one on the Channel page of the Communication "
     "settings."},
};

DocPrompt Prompt(UINT id, MsgIcon icon, MsgButtons buttons = MsgButtons::Ok, std::vector<CString> args = {}) {
    DocPrompt prompt;
    prompt.id = id;
    prompt.icon = icon;
    prompt.buttons = buttons;
    prompt.args = std::move(args);
    return prompt;
}

// Such an exchange needs a definite point, and the user may have to confirm it before it is sent.
bool IsControlExchange(const CKTExchange& exchange) { return (exchange.GetFlags() & EXF_CONTROLS) != 0; }

}  // namespace

// ---- owner callbacks (runner and analyzer threads) -----------------------------------------

void CParloVornDoc::RunnerOwner::DeliverMessage(std::unique_ptr<CKTMessage> message) {
    m_doc.OnMessage(std::move(message));
}
void CParloVornDoc::RunnerOwner::NotifyOwner() { m_doc.m_host.PostConnectPorts(); }
// Only posted, because this is called on the runner's own threads. Stopping directly would make
// DestroyRunner wait for the very thread it was called on.
void CParloVornDoc::RunnerOwner::RequestStop() { m_doc.m_host.PostStopCommand(); }
int CParloVornDoc::RunnerOwner::PostEvent(int code, LONG value) {
    m_doc.m_host.PostUpdateAllViews(code, HintPayload::Value(value));
    return 1;
}
void CParloVornDoc::RunnerOwner::PostUpdateAllViews(int hint, LONG value) {
    m_doc.m_host.PostUpdateAllViews(hint, HintPayload::Value(value));
}

// The hint is handled later, when the dropped messages can no longer be measured, so it carries
// their heights along with the total.
void CParloVornDoc::PostMessageStoreDrop(const CaptureDropNotice& drop) {
    HintPayload payload;
    payload.value = static_cast<LONGLONG>(drop.TotalHeight());
    payload.heights = drop.heights;
    m_host.PostUpdateAllViews(HINT_MESSAGE_DROPPED, std::move(payload));
}

// ---- the message sink ------------------------------------------------------------------------

void CParloVornDoc::OnMessage(std::unique_ptr<CKTMessage> message) {
    if (!message) return;
    // The three handlers look at the message before it is stored, since the store takes it over.
    // Their requests are gathered and posted at the very end, so the message that caused the stop
    // is in the store by then.
    int stop = 0;
    if (message->GetErrorFlags() != 0) stop |= OnCommErrorEvent(*message);
    if (message->GetEvent()) stop |= OnExchangeEvent(*message);
    if (message->GetKind() == MK_FRAME) stop |= TrackPointValues(*message);

    int index = -1;
    bool failed = false;
    {
        CQorCriticalSectionLock hold(m_messageStore.GetLock());
        try {
            // After release the message belongs to the store and must not be touched here. The
            // index is taken while the lock is still held.
            index = m_messageStore.InsertByTime(message.release()).GetIndex();
        } catch (const CFileException&) {
            failed = true;
        }
    }
    if (failed) {
        // The capture file failed: the run stops on the GUI thread.
        m_host.PostStopCommand();
        m_host.PostUpdateAllViews(HINT_PLAIN_REFRESH);
        return;
    }
    m_host.PostUpdateAllViews(HINT_MESSAGE_ADDED, HintPayload::Value(index));
    if (stop) m_host.PostStopCommand();
}

// ---- starting and stopping -----------------------------------------------------------------

RunnerArgs CParloVornDoc::MakeRunnerArgs() {
    RunnerArgs args;
    // The runner gets pointers to the document's own members, not copies. The document therefore
    // has to outlive the runner, and the exchanges may be read only under the lock passed along
    // with them.
    args.components = &m_specialComponents;
    args.exchanges = &m_exchanges;
    args.exchangeLock = &m_csExchanges;
    args.statistics = &m_statistics;
    args.settings = &m_settings;
    args.protocolOptions = &m_protocolOptions;
    args.pointInfo = &m_pointInfo;
    return args;
}

// Called after the ports have been checked, so a start refused for want of a port leaves the point
// marks and the message store alone. It has to come before the runner starts, because the tick
// thread first sets every point to "not received".
BOOL CParloVornDoc::PrepareStart() {
    SetViewingCaptureFile(false);  // the views show the line from now on
    StartTickThread();
    if (!OpenEventLog()) return FALSE;  // the tick thread runs on until Stop
    if (m_bCaptureEnabled && m_bCaptureReset) {
        try {
            m_messageStore.Reset();
        } catch (const CFileException&) {
        }
        m_host.PostUpdateAllViews(HINT_REFRESH);
    }
    return TRUE;
}

// Runs before the runner is started, so its owner is in place for the first callback, and
// FailStart can ask it why a start failed. HINT_RUN_STARTED thus goes out before success is known;
// FailStart answers with HINT_RUN_STOPPED.
void CParloVornDoc::InstallRunner(std::unique_ptr<CKTMonitor> runner) {
    m_runner = std::move(runner);
    m_runner->SetOwner(&m_runnerOwner);
    UpdateMainFrameTitle();
    m_runner->ReadSettings();
    UpdateAllViews(nullptr, HINT_RUN_STARTED);
}

void CParloVornDoc::DestroyRunner() {
    // The two title texts are cleared even when there is no runner, so nothing of an earlier run
    // stays in them.
    m_strPortsInUse.Empty();
    m_strRunAdvice.Empty();
    if (!m_runner) return;
    // Its threads end before it goes, so no callback meets a deleted runner.
    m_runner->Stop();
    CloseEventLog();
    m_runner.reset();
}

// Undoes what PrepareStart and InstallRunner did, in full, before the message is shown. It also
// serves when the runner could not even be built; then there is no reason to add and the plain
// message stands.
void CParloVornDoc::FailStart(UINT messageId, const CString& argument, bool reasonAlone) {
    m_lastRefusal = Refusal::PortNotOpened;
    // What failed, as the port or the capture said it, goes with the message.
    const CString reason = m_runner ? m_runner->GetStartError() : CString();
    DestroyRunner();
    // Needed besides DestroyRunner, which returns before closing the log when there is no runner.
    CloseEventLog();
    StopTickThread();
    UpdateMainFrameTitle();
    UpdateAllViews(nullptr, HINT_RUN_STOPPED);
    DocPrompt prompt = Prompt(messageId, MsgIcon::Warning, MsgButtons::Ok, {argument});
    if (!reason.IsEmpty()) {
        // Either the reason alone, or the message with the reason on a second line. The message is
        // built before the id and arguments are cleared below, as they are what it is made from.
        prompt.text = reasonAlone ? reason : prompt.Text() + "\n" + reason;
        prompt.id = 0;
        prompt.args.clear();
    }
    Ask(prompt);
}

void CParloVornDoc::NotePortsInUse(const CString& text) {
    m_strPortsInUse = text;
    UpdateMainFrameTitle();
}

void CParloVornDoc::FailMissingPort(const CString& channels) {
    Ask(Prompt(IDS_PORT_NOT_CHOSEN, MsgIcon::Warning, MsgButtons::Ok, {channels}));
}

BOOL CParloVornDoc::OnMonitor() {
    CProtocol* protocol = GetProtocol();
    // One runner at a time: a second start is refused until the first has been removed.
    if (!protocol || m_runner) return FALSE;
    int connectionPort = 0;
    {
        CQorCriticalSectionLock lock(m_csExchanges);
        // 0 means a serial line; another value means that the protocol runs over the network, and
        // the checks of the serial ports are then left out.
        connectionPort = protocol->GetConnectionPort();
    }
    // A serial line is watched on the ports chosen; with none the monitor
    // would run on nothing.
    if (connectionPort == 0 && m_strPortA.IsEmpty() && m_strPortB.IsEmpty()) {
        FailMissingPort("A or B");
        return FALSE;
    }
    if (connectionPort == 0 && !CheckRunPorts({&m_strPortA, &m_strPortB})) return FALSE;
    if (!PrepareStart()) return FALSE;
    {
        CQorCriticalSectionLock lock(m_csExchanges);
        // The link state left by an earlier run must not carry over into this one.
        protocol->ResetLinkState();
    }
    const UINT failure = connectionPort != 0 ? IDS_UNABLE_TO_CREATE_SOCKET : IDS_UNABLE_TO_OPEN_PORT;
    // The adapter's own message ("NIC %s not Found", "Unable to Open %s" and
    // why) says what failed better than "Unable to Create Socket".
    const bool reasonAlone = connectionPort != 0;
    std::unique_ptr<CKTMonitor> runner;
    try {
        runner = std::make_unique<CKTMonitor>(*protocol, MakeRunnerArgs());
    } catch (const std::system_error&) {
        // No runner is installed at this point, so FailStart finds no reason and shows the failure
        // text with port A.
        FailStart(failure, m_strPortA, reasonAlone);
        return FALSE;
    }
    InstallRunner(std::move(runner));
    const int bottomIsMaster = m_settings.GetOrDefault<int>(keys::bottom_is_master, 0);
    // The channel flag is 0 when the bottom is the master and 1 otherwise, also when the setting
    // is missing. StartRunner derives it in the same way.
    if (!m_runner->Start(bottomIsMaster ? 0 : 1, m_strPortA, m_strPortB, connectionPort, 1, 1)) {
        FailStart(failure, m_strPortA, reasonAlone);
        return FALSE;
    }
    // Each port sits at its own channel (a capture port at A or B by the
    // channel flag, with that channel's name).
    CString inUse;
    const struct {
        const char* label;
        const CKTMonitorPort* port;
        const CString& name;
    } sides[] = {{"Port A: ", m_runner->GetPortA(), m_strPortA}, {"Port B: ", m_runner->GetPortB(), m_strPortB}};
    for (const auto& side : sides) {
        // A side without a port is left out. With both open the text reads, for example, "Port A:
        // COM3  Port B: COM4".
        if (!side.port) continue;
        if (!inUse.IsEmpty()) inUse += "  ";
        inUse += side.label + side.name;
    }
    NotePortsInUse(inUse);
    return TRUE;
}

BOOL CParloVornDoc::OnSimulateMaster() { return StartRunner(RunKind::Master, nullptr, FALSE); }
BOOL CParloVornDoc::OnSimulateRtu() { return StartRunner(RunKind::Rtu, nullptr, FALSE); }
// The exchange is tested here because CheckControlExchanges uses it without testing it when
// sending.
BOOL CParloVornDoc::StartSendPeriodic(CKTExchange* exchange, BOOL confirm) {
    return exchange ? StartRunner(RunKind::SendPeriodic, exchange, confirm) : FALSE;
}
BOOL CParloVornDoc::StartSendOnce(CKTExchange* exchange, BOOL confirm) {
    return exchange ? StartRunner(RunKind::SendOnce, exchange, confirm) : FALSE;
}
BOOL CParloVornDoc::StartControl() { return StartRunner(RunKind::Control, nullptr, FALSE); }

// Decides whether a start may go ahead. The exchanges are examined under the lock and the
// questions asked after it, so the lock is not held while a message box waits. An RTU or control
// run sets none of the flags and passes without a question.
BOOL CParloVornDoc::CheckControlExchanges(RunKind kind, CKTExchange* exchange, BOOL confirm) {
    CProtocol* protocol = GetProtocol();
    CString pointless;  // the first control exchange to send without a point
    bool sendsControl = false;
    bool needsTransmit = false;
    bool anyTransmit = false;
    {
        CQorCriticalSectionLock lock(m_csExchanges);
        if (kind == RunKind::Master) {
            for (CKTExchange* e : m_exchanges) {
                if (!e->GetTransmit()) continue;
                anyTransmit = true;
                if (!IsControlExchange(*e)) continue;
                sendsControl = true;
                // Only the first name is kept, so the user gets one message however many exchanges
                // lack a point.
                if (pointless.IsEmpty() && protocol->GetPointParam(*e) == NOT_SET) pointless = e->GetName();
            }
            needsTransmit = protocol->NeedsTransmitExchange() != 0;
        } else if (kind == RunKind::SendPeriodic || kind == RunKind::SendOnce) {
            if (IsControlExchange(*exchange)) {
                // Without confirm only the question is dropped. A control exchange that has no
                // point is still refused.
                sendsControl = confirm != 0;
                if (protocol->GetPointParam(*exchange) == NOT_SET) pointless = exchange->GetName();
            }
        }
    }
    if (!pointless.IsEmpty()) {
        Ask(Prompt(IDS_POINT_NOT_SET, MsgIcon::Warning, MsgButtons::Ok, {pointless}));
        return FALSE;
    }
    if (sendsControl) {
        DocPrompt question = Prompt(IDS_CONFIRM_CONTROL, MsgIcon::Question, MsgButtons::YesNo);
        question.always = true;
        if (Ask(question) != MsgAnswer::Yes) return FALSE;
    }
    // Only Cancel ends the start here. After Ok the master runs although it has nothing to send,
    // and MasterRunAdvice then says so.
    if (needsTransmit && !anyTransmit &&
        Ask(Prompt(IDS_NO_TRANSMIT, MsgIcon::Warning, MsgButtons::OkCancel)) == MsgAnswer::Cancel)
        return FALSE;
    return TRUE;
}

// Everything that can refuse the start without leaving a trace comes before PrepareStart. From
// there on each failure goes through FailStart, which puts things back.
BOOL CParloVornDoc::StartRunner(RunKind kind, CKTExchange* exchange, BOOL confirm) {
    CProtocol* protocol = GetProtocol();
    if (!protocol || m_runner) return FALSE;
    if (!CheckControlExchanges(kind, exchange, confirm)) return FALSE;

    BOOL network = FALSE;
    {
        CQorCriticalSectionLock lock(m_csExchanges);
        network = protocol->GetConnectionPort() != 0;
    }
    const int bottomIsMaster = m_settings.GetOrDefault<int>(keys::bottom_is_master, 0);
    CString port;
    // An RTU takes the channel opposite to the master. With bottomIsMaster 0 the master, send and
    // control runs use port A and the RTU uses port B; with 1 they change places.
    bool portB = false;
    if (network)
        port = m_settings.Has(keys::host_name) ? m_settings.GetString(keys::host_name) : CString();
    else if (kind == RunKind::Rtu)
        portB = bottomIsMaster != 1;
    else
        portB = bottomIsMaster != 0;
    if (!network) port = portB ? m_strPortB : m_strPortA;
    if (port.IsEmpty()) {
        // A serial run without its port would run on nothing: it fails and
        // says which channel lacks one. An empty host of a network run goes
        // on (an RTU listens on every address).
        if (!network) {
            FailMissingPort(portB ? "B" : "A");
            return FALSE;
        }
        // Only a warning: the run goes on, and if no connection can be made the start below
        // reports it.
        if (kind != RunKind::Rtu) Ask(Prompt(IDS_HOST_NOT_SPECIFIED, MsgIcon::Warning));
    }
    if (!network) {
        if (!CheckRunPorts({portB ? &m_strPortB : &m_strPortA})) return FALSE;
        // The name was copied before CheckRunPorts, which is given the member itself, so it is
        // copied again in case the check changed it.
        port = portB ? m_strPortB : m_strPortA;
    }
    if (!PrepareStart()) return FALSE;

    int connectionPort = 0;
    {
        CQorCriticalSectionLock lock(m_csExchanges);
        protocol->ResetLinkState();
        connectionPort = protocol->GetConnectionPort();
    }
    // A control run is not counted here, so on a network its failure is reported with the socket
    // text, like that of an RTU.
    const bool masterSide = kind != RunKind::Rtu && kind != RunKind::Control;
    const UINT failure = !network     ? IDS_UNABLE_TO_OPEN_PORT
                         : masterSide ? IDS_UNABLE_TO_CONNECT
                                      : IDS_UNABLE_TO_CREATE_SOCKET;

    const RunnerArgs args = MakeRunnerArgs();
    std::unique_ptr<CKTMonitor> runner;
    try {
        switch (kind) {
        case RunKind::Master: runner = protocol->CreateMasterSim(args); break;
        case RunKind::Rtu: runner = protocol->CreateRtuSim(args); break;
        case RunKind::SendPeriodic:
        case RunKind::SendOnce: runner = protocol->CreateMasterSend(args); break;
        case RunKind::Control: runner = protocol->CreateMasterControl(args); break;
        }
    } catch (const std::system_error&) {
        // Left null, so that an exception and a protocol that makes no runner of this kind take
        // the same way out below.
        runner.reset();
    }
    if (!runner) {
        FailStart(failure, port);
        return FALSE;
    }
    InstallRunner(std::move(runner));
    const int channelFlag = bottomIsMaster ? 0 : 1;
    int started = 0;
    // A send run needs the exchange; the last argument is 1 for a single sending and 0 for
    // repeated ones.
    if (kind == RunKind::SendPeriodic || kind == RunKind::SendOnce)
        started = m_runner->StartSend(channelFlag, port, connectionPort, exchange, kind == RunKind::SendOnce ? 1 : 0);
    else
        started = m_runner->StartSimulation(channelFlag, port, connectionPort);
    if (!started) {
        FailStart(failure, port);
        return FALSE;
    }
    // The one port of a simulator: the serial port of its channel, or its
    // socket (without a host an RTU listens on every address).
    if (network)
        NotePortsInUse("Socket: " + (port.IsEmpty() ? CString("any address") : port));
    else
        NotePortsInUse((portB ? "Port B: " : "Port A: ") + port);
    if (kind == RunKind::Master) {
        // A master that has nothing to send, or no station to send it to,
        // runs quietly: the status bar and the event log say what to set.
        m_strRunAdvice = MasterRunAdvice();
        if (!m_strRunAdvice.IsEmpty()) {
            WriteEventLogNow(m_strRunAdvice);
            UpdateMainFrameTitle();
        }
    }
    return TRUE;
}

// Returns one sentence of advice, or an empty text when there is none to give. It looks first for
// anything to send and then for a station to send it to.
CString CParloVornDoc::MasterRunAdvice() {
    CQorCriticalSectionLock lock(m_csExchanges);
    std::vector<const CKTExchange*> sent;
    for (const CKTExchange* e : m_exchanges)
        if (e->GetTransmit()) sent.push_back(e);
    if (sent.empty())
        return "Nothing to send: no exchange has Transmit ticked. Tick Transmit in the properties of each exchange "
               "to poll (Exchange List, Edit Exchange Properties).";
    // The first parameter of every protocol is the station's address; IEC
    // 870-5-104 frames carry no link address, and its station is the common
    // address that follows.
    const size_t station = m_nProtocolId == protocol_id::kIec104 ? 1 : 0;
    // A protocol that has no such parameter, or no name for it, cannot be given sensible advice,
    // so nothing is said.
    if (m_specialComponents.size() <= station || m_specialComponents[station].m_name.IsEmpty()) return CString();
    const CString& address = m_specialComponents[station].m_name;
    const LongVector defaults = m_settings.GetLongVector(keys::spcl_def);
    // The list of defaults can be shorter than the components; a missing entry counts as not set.
    const LONG byDefault = defaults.size() <= station ? NOT_SET : static_cast<LONG>(defaults[station]);
    std::vector<CString> unset;
    for (const CKTExchange* e : sent) {
        const LONG value = e->GetValueAt(static_cast<int>(station));
        // The exchange's own value wins and the default fills in for one that is not set. With a
        // default of 3 an exchange showing "*" has an address and is not counted; it is counted
        // only if both are unset.
        if ((value == NOT_SET ? byDefault : value) == NOT_SET) unset.push_back(e->GetName());
    }
    if (unset.empty()) return CString();
    CString text = CString::Formatted("No address to send to: \"%s\" is \"*\" (any) for ", address.c_str());
    // With four exchanges sent and all four lacking an address the text says "every exchange
    // sent"; with two lacking it says "2 of the exchanges sent". The first of them is named as an
    // example.
    text += unset.size() == sent.size()
                ? CString("every exchange sent")
                : CString::Formatted("%d of the exchanges sent", static_cast<int>(unset.size()));
    text += " (\"" + unset.front() +
            "\"). Set it on the Exchange Defaults page of the Protocol-specific "
            "settings, or in the exchange's properties.";
    return text;
}

int CParloVornDoc::ExecuteControl(CKTExchange* exchange, int countdownMs) {
    // The cast gives null both when nothing runs and when another kind of runner is active, and
    // the method then returns 0.
    auto* control = dynamic_cast<CKTMasterControl*>(m_runner.get());
    return control ? control->ExecuteControl(exchange, countdownMs) : 0;
}

// Ends whatever is running: the runner, the tick thread and the line analyzers. It may be called
// with nothing running, as a posted stop can arrive after the run has ended. DeleteRunner does
// less: it leaves the analyzers and sends no HINT_RUN_STOPPED.
void CParloVornDoc::OnStop() {
    CloseEventLog();
    if (m_runner) {
        DestroyRunner();
        UpdateMainFrameTitle();
    }
    StopTickThread();
    DeleteLineAnalyzers();
    UpdateAllViews(nullptr, HINT_RUN_STOPPED);
}

void CParloVornDoc::DeleteRunner() {
    DestroyRunner();
    StopTickThread();
    UpdateMainFrameTitle();
}

void CParloVornDoc::DeleteLineAnalyzers() {
    // Only the contents of the slots are deleted; the slots remain for StartLineAnalyzer to fill
    // by index.
    for (auto& analyzer : m_analyzers) analyzer.reset();
}

void CParloVornDoc::StartLineAnalyzer(DWORD durationMs) {
    DestroyRunner();
    StopTickThread();
    UpdateMainFrameTitle();
    StartTickThread();
    // The trace is emptied and the views are told before the new analyzers are opened on it, so it
    // shows only the new recording.
    m_lineTrace.ClearAll();
    UpdateAllViews(nullptr, HINT_ANALYZER_DATA);
    const struct {
        const CString& port;
        DWORD channelA;
    } sides[] = {{m_strPortA, 1}, {m_strPortB, 0}};
    for (const auto& side : sides) {
        if (side.port.IsEmpty()) continue;
        // Slot 0 belongs to channel A and slot 1 to channel B, whichever of them has a port.
        auto& analyzer = m_analyzers[side.channelA ? 0 : 1];
        analyzer = std::make_unique<CKTLineAnalyzer>(&m_lineTrace, side.channelA, durationMs);
        // A port that does not open brings a message, but the loop goes on, so the other channel
        // is still recorded.
        if (!analyzer->Open(side.port))
            Ask(Prompt(IDS_UNABLE_TO_OPEN_PORT, MsgIcon::Warning, MsgButtons::Ok, {side.port}));
    }
}

void CParloVornDoc::ConnectPorts() {
    if (m_runner) m_runner->ConnectPorts();
}

void CParloVornDoc::OnPortsChanged(BOOL arrival) {
    CQorPortRegistry registry;
    if (arrival) {
        registry.Rescan();
    } else {
        // When a port goes away the run ends first, whichever port it was, so nothing uses the
        // ports while they are scanned again. A new port only adds to the choice, and the run goes
        // on.
        OnStop();
        registry.Rescan();
        // Names of ports that no longer exist are emptied, so that SelectDefaultPorts finds them
        // unset.
        for (CString* name : {&m_strPortA, &m_strPortB})
            if (!registry.PortExists(*name)) name->Empty();
    }
    SelectDefaultPorts();
}

CString CParloVornDoc::GetRunnerName() const { return m_runner ? m_runner->GetName() : CString(); }

// ---- capture -------------------------------------------------------------------------------

BOOL CParloVornDoc::SetCapture(BOOL on) {
    bool writing = false;
    {
        CQorCriticalSectionLock hold(m_messageStore.GetLock());
        writing = m_messageStore.GetState() == CKTCaptureStore::kWriting;
    }
    // Create and StopWriting lock the store themselves; the runner goes on
    // adding while a message about the file is shown.
    try {
        // Acts only when the wanted state differs from the store's: switching on while it is
        // writing, or off while it is not, returns TRUE and does nothing.
        if (on && !writing) {
            // A maximum size of 0 counts as not set, just like an empty file name. The user is
            // told, and the result is still TRUE, so OnCaptureEnabled does not add its I/O
            // message.
            if (!m_strCaptureFile.IsEmpty() && m_nCaptureMaxSize != 0) {
                SetViewingCaptureFile(false);
                CString refusal;
                const CString path = SettingPath(keys::capture_file, m_strCaptureFile, true, &refusal);
                if (path.IsEmpty()) {
                    DocPrompt prompt;
                    prompt.text = CStringTable::Load(IDS_UNABLE_TO_OPEN_FILE) + " " + m_strCaptureFile + "\n" + refusal;
                    prompt.icon = MsgIcon::Warning;
                    Ask(prompt);
                    return FALSE;
                }
                // The store writes to the resolved path, while the setting keeps the name as the
                // user gave it.
                if (!m_messageStore.Create(path, static_cast<ULONGLONG>(m_nCaptureMaxSize))) return FALSE;
            } else {
                Ask(Prompt(IDS_CAPTURE_NOT_SET, MsgIcon::Warning));
            }
        } else if (!on && writing) {
            m_messageStore.StopWriting();
        }
    } catch (const CFileException&) {
        return FALSE;
    }
    return TRUE;
}

void CParloVornDoc::OnCaptureEnabled() {
    m_bCaptureEnabled = m_bCaptureEnabled ? FALSE : TRUE;
    if (!SetCapture(m_bCaptureEnabled)) Ask(Prompt(IDS_CAPTURE_IO_ERROR, MsgIcon::Warning));
}

BOOL CParloVornDoc::StartCapture() {
    m_bCaptureEnabled = TRUE;
    return SetCapture(TRUE);
}

BOOL CParloVornDoc::StopCapture() {
    m_bCaptureEnabled = FALSE;
    return SetCapture(FALSE);
}

// Gives the file last chosen for viewing and, before there is one, the capture file of the
// settings.
CString CParloVornDoc::GetViewCaptureFileName() const {
    return m_strViewFile.IsEmpty() ? SettingPath(keys::capture_file, m_strCaptureFile, false, nullptr) : m_strViewFile;
}

void CParloVornDoc::SetViewingCaptureFile(bool viewing) {
    if (m_bViewingCaptureFile == viewing) return;
    m_bViewingCaptureFile = viewing;
    UpdateMainFrameTitle();
}

void CParloVornDoc::OnViewCaptureFile(const std::optional<CString>& chosenPath) {
    StopCapture();
    if (!chosenPath) return;
    // The viewed file is remembered apart: the next capture keeps its own
    // file and never overwrites the one viewed.
    m_strViewFile = *chosenPath;
    // Off until the file has really been opened, so a failure leaves the document showing no
    // capture file.
    SetViewingCaptureFile(false);
    BOOL opened = FALSE;
    int fileProtocol = -1;
    CString problem;
    {
        // The lock is held from the reset to the last question, so the protocol id and the problem
        // text belong to this very file.
        CQorCriticalSectionLock hold(m_messageStore.GetLock());
        m_messageStore.Reset();
        // The store's own notes are held back: the user gets one message
        // that says which file and what is wrong with it.
        m_quietStore = true;
        opened = m_messageStore.OpenForView(*chosenPath);
        m_quietStore = false;
        fileProtocol = m_messageStore.GetProtocolId();
        problem = m_messageStore.GetProblem();
    }
    // The reason without the path the message names already.
    const CString pathPrefix = *chosenPath + ": ";
    // A problem such as "D:\\run.cpt: cut short" becomes "cut short", since both messages below
    // put the path in front themselves.
    if (problem.Left(pathPrefix.GetLength()) == pathPrefix) problem = problem.Mid(pathPrefix.GetLength());
    if (!opened) {
        DocPrompt prompt;
        prompt.text = CStringTable::Load(IDS_UNABLE_TO_OPEN_FILE) + " " + *chosenPath;
        if (!problem.IsEmpty()) prompt.text += "\n" + problem;
        prompt.icon = MsgIcon::None;
        Ask(prompt);
        // The store was reset before the attempt, so the views have to be drawn again although
        // nothing was opened.
        m_host.PostUpdateAllViews(HINT_REFRESH);
        return;
    }
    // A file read in part (cut short, damaged records) says what was left out.
    if (!problem.IsEmpty()) {
        DocPrompt prompt;
        prompt.text = *chosenPath + ": " + problem;
        prompt.icon = MsgIcon::None;
        Ask(prompt);
    }
    SetViewingCaptureFile(true);
    // With the protocol already loaded the exchange list can stay. Otherwise the file's protocol
    // is loaded, and with it a list of its own exchanges.
    if (fileProtocol == m_nProtocolId) {
        m_host.PostUpdateAllViews(HINT_REFRESH);
        return;
    }
    if (LoadProtocol(fileProtocol)) {
        OnCreateDefaultExchangeList();
        SelectDefaultPorts();
        m_host.SetCurrent(true);
        m_host.PostUpdateAllViews(HINT_REFRESH);
    }
}

void CParloVornDoc::OnSelectProtocol(const std::optional<CString>& displayName) {
    if (displayName) SelectProtocolById(CProtocolHolder::IdFromDisplayName(*displayName));
}

BOOL CParloVornDoc::SelectProtocolById(int protocolId) {
    // The runner works on the protocol object, so the protocol cannot be changed during a run.
    if (m_runner) return FALSE;
    // The files are read before anything of the document goes: a protocol
    // that cannot be loaded leaves the document as it was.
    ProtocolFiles files;
    if (!ReadFilesOf(protocolId, files)) return FALSE;
    const bool another = protocolId != m_nProtocolId;
    // The user's serial ports stay when the new protocol runs on serial
    // ports too (the default choice then drops those it cannot use).
    const bool wasSerial = UsesSerialPorts();
    // Copied before ResetContents and ApplyProtocolLineDefaults, either of which may change the
    // members.
    const CString portA = m_strPortA, portB = m_strPortB;
    const BOOL adapterPortsOnly = m_bAdapterPortsOnly;
    // Choosing the same protocol again reads its files afresh, but the rest of the document is not
    // reset.
    if (another) ResetContents();
    if (!LoadProtocolWith(protocolId, std::move(files))) return FALSE;
    if (another) ApplyProtocolLineDefaults();
    if (another && wasSerial && UsesSerialPorts()) {
        m_strPortA = portA;
        m_strPortB = portB;
        m_bAdapterPortsOnly = adapterPortsOnly;
    }
    OnCreateDefaultExchangeList();
    // Comes after the new protocol is in place, because KeyOfRow translates the names in the point
    // file through it.
    ReloadRtuNames();
    SelectDefaultPorts();
    m_host.SetCurrent(true);
    return TRUE;
}

void CParloVornDoc::OnClearAllMessages() {
    SetViewingCaptureFile(false);
    m_messageStore.Reset();
    // The old position refers to a message that is gone; -1 also disables Find Next until a new
    // search has found something.
    m_findPosition = -1;
    UpdateAllViews(nullptr, HINT_REFRESH);
}

// ---- finding and marking messages ----------------------------------------------------------

std::vector<CString> CParloVornDoc::GetFindNames() const {
    std::vector<CString> names;
    // Remembers the names already taken, so each appears once, in the order of the exchange list.
    std::set<std::string> seen;
    CQorCriticalSectionLock lock(const_cast<CQorCriticalSection&>(m_csExchanges));
    for (const CKTExchange* e : m_exchanges)
        if (seen.insert(e->GetName().str()).second) names.push_back(e->GetName());
    return names;
}

void CParloVornDoc::OnFindMessage(const std::optional<FindRequest>& request) {
    if (!request) return;
    m_find = *request;
    // The search starts with the first message, which is tested too.
    m_findPosition = -1;
    OnFindNext();
}

void CParloVornDoc::OnFindNext() {
    // Any other mode, such as one that no request has set, makes this do nothing.
    if (m_find.mode < FindRequest::kTime || m_find.mode > FindRequest::kEvent) return;
    int found = -1;
    {
        CQorCriticalSectionLock hold(m_messageStore.GetLock());
        CKTCaptureStore& store = m_messageStore;
        const int end = store.GetTail();
        // Goes on after the last hit while the store still holds it. If it has been dropped, or
        // there was none, the search begins at the oldest message.
        int position =
            (m_findPosition >= 0 && store.IsHeld(m_findPosition)) ? store.Next(m_findPosition) : store.GetHead();
        for (; position != end && store.IsHeld(position); position = store.Next(position)) {
            bool match = false;
            switch (m_find.mode) {
            case FindRequest::kTime: {
                const CKTMessage* message = store.MessageAt(position);
                // Matches the first message at or after the given time. The store is ordered by
                // time, so each further Find Next simply moves on to the following message.
                match = message && message->GetStartTime() >= m_find.time;
                break;
            }
            case FindRequest::kName: {
                const CKTMessage* message = store.MessageAt(position);
                match = message && message->GetText() == m_find.name;
                break;
            }
            case FindRequest::kMark: match = (store.GetFlags(position) & CKTCaptureStore::kFlagUserMark) != 0; break;
            case FindRequest::kEvent: match = store.GetEntryKind(position) == MK_NOTE; break;
            }
            if (match) {
                found = position;
                break;
            }
        }
        // A search without a hit sets -1, so IsCommandEnabled turns Find Next off.
        m_findPosition = found;
    }
    // The user is told with the store unlocked: the runner goes on adding.
    if (found >= 0)
        UpdateAllViews(nullptr, HINT_FIND_RESULT, HintPayload::Value(found));
    else
        Ask(Prompt(IDS_NO_MATCH, MsgIcon::Information));
}

// Keeps at most one message marked: the old mark is taken off before the new one is set. A
// negative position, or the tail, which lies behind the last message, only takes the mark off.
// With notify FALSE the mark changes without the views being told.
void CParloVornDoc::SelectMessage(int position, int firstItem, int itemCount, int highlightKind, BOOL notify) {
    int cleared = -1;
    int marked = -1;
    {
        CQorCriticalSectionLock hold(m_messageStore.GetLock());
        CKTCaptureStore& store = m_messageStore;
        const CKTCapturePosition old = store.GetMarked();
        if (old != store.End()) {
            store.SetMark(old, FALSE, 0, 0, 0, -1, 0);
            cleared = old.GetIndex();
        }
        if (position >= 0 && position != store.GetTail()) {
            store.SetMark(CKTCapturePosition(&store, position), TRUE, firstItem, itemCount, highlightKind, -1, 0);
            marked = position;
        }
    }
    if (!notify) return;
    // The hints go out with the store unlocked, the cleared position first. Marking the same
    // message again sends both for the same position, so the view ends with it marked.
    if (cleared >= 0) UpdateAllViews(nullptr, HINT_MARK_CLEARED, HintPayload::Value(cleared));
    if (marked >= 0) UpdateAllViews(nullptr, HINT_MARK_SET, HintPayload::Value(marked));
}

// ---- enable rules --------------------------------------------------------------------------

bool CParloVornDoc::IsCommandEnabled(UINT id) const {
    // The rules rest on two states: idle means that no runner exists, ready means idle with a
    // protocol loaded. The commands that start a run need the second, those that replace the
    // document only the first.
    const bool idle = m_runner == nullptr;
    const bool ready = idle && GetProtocol() != nullptr;
    bool storeEmpty = true;
    {
        // Asking for the lock needs a store that is not const, though nothing is changed. The lock
        // is needed because a runner may be adding messages at this moment.
        auto& store = const_cast<CKTCaptureStore&>(m_messageStore);
        CQorCriticalSectionLock hold(store.GetLock());
        storeEmpty = store.GetRecordCount() == 0;
    }
    if (id >= kCmdWorkspaceFirst && id <= kCmdWorkspaceLast) return idle;
    switch (id) {
    case kCreateDefaultExchangeList:
    case kCreateExchangeTemplate:
    case kCmdMonitor:
    case kCmdSimulateMaster:
    case kCmdSimulateRtu:
    case kCmdViewCaptureFile:
    case kCmdSpecifyEventLog:
    case kCmdTriggerDefinition: return ready;
    case kCmdStop: return !idle;
    case kCmdResetStatistics:
    case kCmdCaptureEnabled: return true;
    case kCmdSelectProtocol:
    case kCmdFileNew:
    case kCmdFileOpen:
    case kCmdWorkspaceManager:
    case kCmdSaveWorkspace: return idle;
    case kCmdFindMessage:
    case kCmdClearAllMessages: return !storeEmpty;
    // Needs an earlier hit to go on from, so it stays off until a search has found something.
    case kCmdFindNext: return !storeEmpty && m_findPosition >= 0;
    default: return false;
    }
}

bool CParloVornDoc::IsCommandChecked(UINT id) const { return id == kCmdCaptureEnabled && m_bCaptureEnabled; }

// True means that the command was handled, not that it succeeded: the results of the start methods
// are dropped, as they show their own messages. Commands that need an answer from a dialog, such
// as selecting a protocol, finding a message or viewing a capture file, give false even when
// enabled, because their methods take that answer as an argument.
bool CParloVornDoc::OnCommand(UINT id) {
    // Stop is always safe, and a worker's posted Stop may come late.
    if (id != kCmdStop && !IsCommandEnabled(id)) return false;
    switch (id) {
    case kCreateDefaultExchangeList: OnCreateDefaultExchangeList(); return true;
    case kCmdMonitor: OnMonitor(); return true;
    case kCmdStop: OnStop(); return true;
    case kCmdSimulateMaster: OnSimulateMaster(); return true;
    case kCmdSimulateRtu: OnSimulateRtu(); return true;
    case kCmdResetStatistics: OnResetStatistics(); return true;
    case kCmdFindNext: OnFindNext(); return true;
    case kCmdClearAllMessages: OnClearAllMessages(); return true;
    case kCmdCaptureEnabled: OnCaptureEnabled(); return true;
    default: return false;
    }
}
