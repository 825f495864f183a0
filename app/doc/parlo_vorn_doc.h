// CParloVornDoc: the one document of the program. It owns what a user works
// on: the protocol object, the exchange list, the protocol's exchange
// parameters (special components) and forced errors, the four settings
// dictionaries, the display colours and font and the port choice. It reads
// and writes the document file (".mon") and the protocol files.
//
// The document is plain C++: it reaches the windows only through its host
// (messages, posted hints and commands, the wait cursor, the current
// document) and its observers (the main frame and the views, told of every
// change by UpdateAllViews on the GUI thread).
//
// The dictionaries:
//   settings            the document's general settings: the "entry" record of
//                       the document file ("protocol" = protocol id,
//                       "spcl_def" = default of each exchange parameter)
//   protocol_defaults   the protocol's "protocol_defaults" record of
//   protocol_options    "Protocol.prm", both overlaid by the "protocol_options"
//                       record of the per-protocol options file; the options
//                       are what that file keeps
//   point_info          point numbering and scaling: "point_info" of
//                       "Protocol.prm", overlaid by the options file
//
// Threads: everything here runs on the GUI thread. Workers reach the
// exchanges only under the exchange lock, which the document also takes
// while it changes the exchange list or configures the protocol.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/doc/doc_host.h"
#include "app/doc/doc_observer.h"
#include "app/doc/event_log.h"
#include "app/doc/point_db.h"
#include "app/doc/point_record.h"
#include "app/doc/view_hint.h"
#include "core/capture_store.h"
#include "core/component.h"
#include "core/core_strings.h"
#include "core/dict.h"
#include "core/exchange.h"
#include "core/sync.h"
#include "core/value_text.h"
#include "engine/analyzer/line_analyzer.h"
#include "engine/analyzer/line_trace.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_holder.h"
#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/types.h"

struct MonFileContent;
struct MonReadError;
class CKTMessage;
class CThread;
class CEvent;

// Colours are BGR words, 0x00BBGGRR.
using COLORREF = DWORD;

// The message font as the views draw it.
struct LogFont {
    static constexpr int kFaceChars = 31;  // characters the face name holds

    LONG lfHeight = 0;
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    CString lfFaceName;

    bool operator==(const LogFont&) const = default;
};

// The desktop colours the default message colours come from.
struct SystemColors {
    COLORREF activeCaption = 0x6A240A;  // the classic scheme's title bar
    COLORREF captionText = 0xFFFFFF;
    COLORREF inactiveCaption = 0x808080;
    COLORREF highlight = 0x6A240A;
};

// What the default port choice works from and what it gives.
struct DefaultPortInputs {
    bool network = false;                  // the protocol runs on a socket or an Ethernet adapter
    std::vector<CString> nicDescriptions;  // the Ethernet adapters
    std::vector<CString> adapterPorts;     // the line adapter's ports
    std::vector<CString> allPorts;         // every serial port
    bool asynchronous = false;             // a character protocol
    CString portA, portB;
    BOOL adapterPortsOnly = TRUE;
    CString savedNic;  // the adapter the document was last watched on ("nic_adapter")
};
struct DefaultPortChoice {
    CString portA, portB;
    BOOL adapterPortsOnly = TRUE;
    bool operator==(const DefaultPortChoice&) const = default;
};
// The default port choice: a network protocol keeps the adapter the
// document was watched on (or else the one chosen before) while it is listed,
// and takes the first Ethernet adapter otherwise, for both ports; otherwise the line adapter's ports are preferred
// (any serial port for a character protocol when there is no adapter port),
// a name that is not an adapter port is dropped where only adapter ports
// serve, and empty names take the free candidates in order.
DefaultPortChoice ChooseDefaultPorts(const DefaultPortInputs& in);

// What the search dialog answered: the kind of search and what to look for.
struct FindRequest {
    enum Mode { kTime = 0, kName = 1, kMark = 2, kEvent = 3 };
    int mode = kTime;
    CString name;       // an exchange name (kName)
    CQorDateTime time;  // the earliest start time (kTime)
};

// The document's exchanges; it owns every exchange in the list.
using OwnedExchangeList = std::vector<std::unique_ptr<CKTExchange>>;

class CKTStructStream;

class CParloVornDoc {
public:
    // Message boxes of the document. Texts as the program shows them.
    enum StringId : UINT {
        IDS_ERASE_CHANGES = 10004,                                  // "This will erase all existing changes."
        IDS_PROTOCOL_NOT_IN_PRM = 10140,                            // "Requested protocol is not in the PRM file."
        IDS_UNABLE_TO_OPEN_FILE = core_strings::kUnableToOpenFile,  // "Unable to open file: ", the core layer's
        IDS_UNABLE_TO_OPEN_PROTOCOL = 10155,                        // "Unable to Open Protocol %s."
        IDS_DAMAGED_FILE = 10460,                                   // a document file that cannot be read
        IDS_UNKEEPABLE_TEXT = 10461,                                // a save refused for a text the file cannot keep
        IDS_BAD_EXCHANGE_NAME = 10462,                              // an exchange name the file cannot keep
        IDS_PROTOCOL_FILE_PROBLEM = 10463,                          // what a protocol file held that could not be read
        IDS_PROTOCOL_NOT_IN_CFG = 10464,                            // no templates section for the protocol
    };
    static constexpr int kCreateDefaultExchangeList = 32780;
    static constexpr int kCreateExchangeTemplate = 32777;
    static constexpr int kPaletteVersion = 0x300;
    static constexpr int kDefaultHiliteDuration = 5;
    static constexpr int kSpclDefCount = 9;  // "spcl_def" values of a new document
    // Where the settings profile keeps the protocol used last.
    static constexpr const char* kProfileSettings = "Settings";
    static constexpr const char* kProfileLastProtocol = "LastProtocol";

    explicit CParloVornDoc(IDocHost& host);
    ~CParloVornDoc();
    CParloVornDoc(const CParloVornDoc&) = delete;
    CParloVornDoc& operator=(const CParloVornDoc&) = delete;

    // ---- lifecycle
    // A new document on the current protocol (else the one used last, kept
    // in the settings profile; Binary when none was ever chosen), with the
    // protocol's line speed (where its defaults name one), default
    // exchanges and ports. TRUE even when the protocol could not be loaded.
    BOOL OnNewDocument();
    // Reads a document file. A file that cannot be opened or read leaves the
    // document as it was and says why, with the line for a damaged file.
    BOOL OnOpenDocument(const CString& path);
    // Writes the document file. A failure leaves an existing file as it was.
    BOOL OnSaveDocument(const CString& path);
    void OnCloseDocument();

    // Empties the document for a new content; settings and protocol_options
    // are kept. TRUE.
    BOOL ResetContents();

    // ---- protocol
    // Makes the protocol of the id current with its protocol files: TRUE when
    // it is loaded and configured. FALSE leaves the previous protocol and
    // everything loaded with it as it was.
    BOOL LoadProtocol(int protocolId);
    // The per-protocol options file of the current protocol. Read: TRUE when
    // the file was there (its absence is no error). Write: TRUE when written.
    BOOL ReadOptionsFile();
    BOOL WriteOptionsFile();
    // Configures the current protocol from the dictionaries and "spcl_def",
    // under the exchange lock. Nothing without a protocol.
    void ConfigureProtocol();

    // ---- exchange templates ("Protocol.cfg")
    // Appends the current protocol's templates to the list.
    void LoadExchangeTemplates(OwnedExchangeList& target);
    // Fills a keyword map from the built-in words.
    static void LoadKeywordTable(KeywordMap& map);
    // Replaces the exchange list by the templates; asks first when the list
    // is not empty.
    void OnCreateDefaultExchangeList();
    // Picks one template and returns a copy of it, or null. `choose` gets the
    // templates' names and the one to preselect and returns the name chosen
    // (nothing on Cancel): the exchange selection dialog.
    using TemplateChooser =
        std::function<std::optional<CString>(const std::vector<CString>& names, const CString& preselected)>;
    std::unique_ptr<CKTExchange> OnCreateExchangeTemplate(const TemplateChooser& choose);
    // Points every link element at the first exchange of the list named by
    // its link text. A link that names no exchange keeps its exchange only
    // while that exchange is still in the list.
    void LinkExchanges();

    // ---- colours and font
    void SetDefaultColorsAndFont();
    void RebuildPalette();
    void SetRequestBackColor(COLORREF color);
    void SetRequestTextColor(COLORREF color);
    void SetResponseBackColor(COLORREF color);
    void SetResponseTextColor(COLORREF color);
    void SetMessageFont(const LogFont& font);
    COLORREF GetRequestBackColor() const { return m_colors[kReqBack]; }
    COLORREF GetRequestTextColor() const { return m_colors[kReqText]; }
    COLORREF GetResponseBackColor() const { return m_colors[kRspBack]; }
    COLORREF GetResponseTextColor() const { return m_colors[kRspText]; }
    const LogFont& GetMessageFont() const { return m_logFont; }
    // Request background, response background, request text, response text.
    const std::array<COLORREF, 4>& GetPalette() const { return m_palette; }
    // The desktop colours the defaults come from; the windows set them once.
    static void SetSystemColors(const SystemColors& colors);
    static SystemColors GetSystemColors();
    // The font of the main window's client area, which the default message
    // font starts from; the windows set it once.
    static void SetClientFont(const LogFont& font);

    // ---- ports
    // Devices the user added as serial ports (Add Device, or a device path
    // named over automation): registered as ports and kept in the settings
    // profile, so that every later start lists them again, until removed.
    // Where the profile keeps them: one path a line.
    static constexpr const char* kProfileDevices = "Devices";
    static constexpr const char* kProfileAddedDevices = "Added";
    // Registers the device and remembers it; the port's name ("COMn"). A
    // path that is not there now is remembered all the same (an adapter
    // unplugged for now) and gives an empty name; so does a path that is
    // no serial device, which is not remembered. *error says why.
    CString AddDevice(const CString& path, CString* error = nullptr);
    // Forgets an added device; its port goes from the list unless open.
    BOOL RemoveDevice(const CString& path);
    std::vector<CString> GetAddedDevices();
    // Registers every remembered device that is there now.
    void RegisterAddedDevices();
    // A port name that is a device path ("/dev/ttyUSB1") rather than a
    // port's name ("COM3").
    static bool IsDevicePath(const CString& name) { return name.GetLength() > 0 && name.GetAt(0) == '/'; }
    void SelectDefaultPorts();
    // A protocol is loaded and runs on serial ports (not on a socket or a
    // captured network).
    bool UsesSerialPorts();
    BOOL IsAdapterPortSelected() const;
    const CString& GetPortA() const { return m_strPortA; }
    const CString& GetPortB() const { return m_strPortB; }
    void SetPortA(const CString& name) { m_strPortA = name; }
    void SetPortB(const CString& name) { m_strPortB = name; }
    BOOL GetAdapterPortsOnly() const { return m_bAdapterPortsOnly; }
    void SetAdapterPortsOnly(BOOL on) { m_bAdapterPortsOnly = on; }

    // ---- other operations
    void ReadEventSettings();
    void MarkExchangesChanged();
    void GetComponentNames(std::vector<CString>& names) const;
    CString GetProtocolDisplayName() const;
    CString GetRunnerName() const;
    void UpdateMainFrameTitle();
    // 0 when the text can be an exchange name; else the id of the message
    // that refuses it (a name the document file could not keep).
    static UINT CheckExchangeName(const CString& name);

    // ---- exchanges (the list owns them; change it under the exchange lock)
    ExchangeList& GetExchanges() { return m_exchanges; }
    const ExchangeList& GetExchanges() const { return m_exchanges; }
    void AppendExchange(std::unique_ptr<CKTExchange> exchange);
    void DeleteAllExchanges();

    // ---- observers and hints
    void AddObserver(IDocObserver* observer);
    void RemoveObserver(IDocObserver* observer);
    // On the GUI thread: hint 26 writes the options file and configures the
    // protocol again, hint 1 configures it and reads the capture, runner and
    // event settings again (both under the exchange lock, so a running
    // runner never meets a half-configured protocol); then the observers are
    // told in the order they were added. Hint 16 goes to the line-monitor
    // views only.
    void UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload = {});
    // Tells the line-monitor views alone.
    void UpdateMonitorViews(int hint, const HintPayload& payload = {});

    // ---- running a line (GUI thread). Every start: the tick thread, the
    // event log, the store reset when capture with reset is on, the
    // protocol's link state reset, the runner made, its owner callbacks and
    // settings, hint 8, the runner started. A failed start deletes the
    // runner, stops the tick thread and sends hint 9.
    enum RunCommand : UINT {
        kCmdMonitor = 32786,
        kCmdStop = 32789,
        kCmdSimulateMaster = 32791,
        kCmdSimulateRtu = 32792,
        kCmdResetStatistics = 32795,
        kCmdSelectProtocol = 32796,
        kCmdFindMessage = 32825,
        kCmdFindNext = 32826,
        kCmdSpecifyEventLog = 32830,
        kCmdTriggerDefinition = 32831,
        kCmdViewCaptureFile = 32833,
        kCmdClearAllMessages = 32836,
        kCmdCaptureEnabled = 32902,
        kCmdFileNew = 57600,
        kCmdFileOpen = 57601,
        kCmdWorkspaceManager = 43008,
        kCmdSaveWorkspace = 43009,
        kCmdWorkspaceFirst = 43031,
        kCmdWorkspaceLast = 43039,
    };
    // The enable and check rules of the menu and tool-bar commands.
    bool IsCommandEnabled(UINT id) const;
    bool IsCommandChecked(UINT id) const;
    // Runs a command that needs no dialog; false when the document has none
    // by that id or its rules do not allow it now.
    bool OnCommand(UINT id);

    BOOL OnMonitor();
    BOOL OnSimulateMaster();
    BOOL OnSimulateRtu();
    // The transmit runner sending the exchange continuously or once; the
    // confirm flag asks before a control exchange is sent.
    BOOL StartSendPeriodic(CKTExchange* exchange, BOOL confirm);
    BOOL StartSendOnce(CKTExchange* exchange, BOOL confirm);
    BOOL StartControl();
    // Hands a control to the control runner: 1 when one runs and took it.
    int ExecuteControl(CKTExchange* exchange, int countdownMs);
    // Ends a run: event log closed, runner stopped (its threads joined) and
    // deleted, tick thread stopped, line analyzers deleted, hint 9.
    void OnStop();
    // Ends the run without hint 9 (the control views' end of a control).
    void DeleteRunner();
    void StartLineAnalyzer(DWORD durationMs);
    void ConnectPorts();
    // Serial devices arrived (TRUE) or went.
    void OnPortsChanged(BOOL arrival);
    CKTMonitor* GetRunner() const { return m_runner.get(); }
    BOOL IsRunning() const { return m_runner != nullptr; }
    CKTLineAnalyzer* GetLineAnalyzer(int which) const { return m_analyzers[which ? 1 : 0].get(); }
    LineTrace& GetLineTrace() { return m_lineTrace; }
    LineStatistics& GetLineStatistics() { return m_statistics; }
    const LineStatistics& GetLineStatistics() const { return m_statistics; }
    void OnResetStatistics() { m_statistics.Reset(); }

    // ---- the message sink, on a runner's monitor thread: events checked,
    // points tracked, the message stored, hint 10 posted. A stop that an
    // event asks for is posted, never done here.
    void OnMessage(std::unique_ptr<CKTMessage> message);

    // ---- capture and the message store (GUI thread)
    // Capture file on or off; FALSE after a file error.
    BOOL SetCapture(BOOL on);
    void OnCaptureEnabled();
    BOOL StartCapture();
    BOOL StopCapture();
    // View Capture File with the file the open dialog chose (nothing on
    // Cancel). The viewed file never becomes the capture file.
    void OnViewCaptureFile(const std::optional<CString>& chosenPath);
    // The name the open dialog starts from: the file viewed last, else the
    // capture file (in the data folder unless the user chose a folder).
    CString GetViewCaptureFileName() const;
    // The capture file the views show in place of the line, from View
    // Capture File until a run, a capture, Clear All Messages or another
    // protocol replaces it; empty while they show the line.
    CString GetViewedCaptureFile() const { return m_bViewingCaptureFile ? m_strViewFile : CString(); }
    // The ports the running runner has open, as "Port A: name  Port B:
    // name"; empty while nothing runs.
    const CString& GetPortsInUse() const { return m_strPortsInUse; }
    // What the running simulation will not do without the user setting
    // something (nothing to send, no station address), and what to set; it
    // also went to the event log when the run started. Empty when all is
    // set or nothing runs.
    const CString& GetRunAdvice() const { return m_strRunAdvice; }
    // The advice for a master simulation started now; empty when none.
    CString MasterRunAdvice();
    // Select Protocol with the display name the dialog chose (nothing on
    // Cancel).
    void OnSelectProtocol(const std::optional<CString>& displayName);
    // Makes the protocol of the id current with its default exchanges. FALSE
    // while a run lasts or when the protocol's files cannot be read; the
    // document is then left as it was.
    BOOL SelectProtocolById(int protocolId);
    void OnClearAllMessages();
    // The exchange names the search dialog offers: each once, in list order.
    std::vector<CString> GetFindNames() const;
    // Find Message with the search dialog's answer (nothing on Cancel).
    void OnFindMessage(const std::optional<FindRequest>& request);
    void OnFindNext();
    // The store index Find Next goes on from (the store's end: none).
    int GetFindPosition() const { return m_findPosition; }
    // Marks the message at a store index (the store's end: none).
    void SelectMessage(int position, int firstItem, int itemCount, int highlightKind, BOOL notify);

    // ---- events and the event log (the checks run on the monitor thread)
    // FALSE: the user gave up the start after the log could not be opened.
    BOOL OpenEventLog();
    void ResetEventLog();
    void WriteEventLog(const CKTMessage& message, const CString& text);
    // A line of the program's own (not of a message on the line), stamped
    // with the time it is written.
    void WriteEventLogNow(const CString& text);
    void CloseEventLog();
    BOOL IsEventLogOpen() const { return m_eventLog.IsOpen(); }
    CString GetEventLogFileName() const;
    // Stores an event note for the message; the "stopevent" setting.
    int AddEventMessage(const CKTMessage& message, const CString& text);
    // Each gives non-zero when its event made a note and "stopevent" is set.
    int OnCommErrorEvent(const CKTMessage& message);
    int OnExchangeEvent(const CKTMessage& message);
    // Point events; message null: the flags change without an event.
    int OnAnalogLimitEvent(const CKTMessage* message, const PointKey& key, PointRecord& record);
    int OnDigitalEvent(const CKTMessage* message, const PointKey& key, PointRecord& record);
    CString FormatPointEvent(const PointKey& key, const PointRecord& record, BOOL analog);

    // ---- point tracking: the points of a frame message, and the tick
    // thread that ages the highlighting of changed points. Tracking (frames
    // without errors) files every point of the message into the point map,
    // converts changed values, raises the analog and digital events and
    // posts hints 21 (one point) or 20 (points added); the stop requests of
    // the events raised. Starting the tick thread marks every point "not
    // received"; a thread that still runs is stopped first.
    int TrackPointValues(const CKTMessage& message);
    void StartTickThread();
    void StopTickThread();
    BOOL IsTickThreadRunning() const { return m_tickThread != nullptr; }

    // ---- points (the point list file and the point-change map)
    // The points of each RTU, by RTU id (the key's RTU part). Read and
    // change it only while holding GetPointLock().
    using RtuPointMap = std::map<LONG, PointMap>;
    CQorCriticalSection& GetPointLock() { return m_csPointChanges; }
    RtuPointMap& GetPointChanges() { return m_pointChanges; }
    // A copy of one point of the map, taken under the lock.
    bool GetPoint(const PointKey& key, PointRecord& record);
    // Opens (creating or upgrading) the point list file. On failure the
    // error is shown, the file is left as it is and points are kept in
    // memory only for this run. TRUE when open.
    BOOL OpenPointDatabase(const CString& path);
    BOOL IsPointDatabaseOpen() const { return m_pointDb.IsOpen(); }
    CPointDatabase& GetPointDatabase() { return m_pointDb; }
    // Empties the map and the RTU names, loads the active RTUs and their
    // points from the file (hint 14 once loaded). GUI thread.
    void ReloadPoints();
    // The name of an RTU id; empty when unknown.
    CString GetRtuName(LONG rtuId) const;
    std::map<LONG, CString> GetRtuNames() const;
    // The protocol's caption of a key part; empty without a protocol.
    CString GetRtuCaption(int part) const;
    // Adds (replacing any earlier entry of the id) an RTU with an empty
    // point map and loads its points from the file.
    void AddRtu(LONG rtuId, const CString& name);
    void RemoveRtu(LONG rtuId);
    // The engineering value of the record's raw value by the key's point
    // type; with a message, the point's analog or digital event is checked.
    int ConvertPointValue(const CKTMessage* message, const PointKey& key, PointRecord& record);
    // Stores a point in the map (value recomputed when it is there) and,
    // with a named RTU and an open file, in the file (a new row gives the
    // record its index). FALSE when the file refused it.
    BOOL SavePoint(const PointKey& key, PointRecord& record);
    // A point not yet in the map of a known RTU: it enters the map not yet
    // received and gets its row. FALSE when it was not added.
    BOOL AddPoint(const PointKey& key, PointRecord& record);
    // Saves every point of one RTU, or of all RTUs, in one transaction.
    BOOL SaveRtuPoints(LONG rtuId);
    BOOL SaveAllPoints();
    void DeletePoint(const PointKey& key, const PointRecord& record);
    // Deletes the RTU's points from the map and, with a name and an open
    // file, the RTU's rows.
    void DeleteRtuPoints(LONG rtuId, const CString& rtuName);
    // One ageing step: with all, every marked point gets newState; else each
    // counting point counts elapsedMs down and returns to newState when due.
    void AgePointChanges(bool all, int newState, int elapsedMs = 100);

    // ---- accessors
    IDocHost& GetHost() { return m_host; }
    ComponentList& GetSpecialComponents() { return m_specialComponents; }
    const ComponentList& GetSpecialComponents() const { return m_specialComponents; }
    const std::vector<CKTForceError>& GetForcedErrors() const { return m_forcedErrors; }
    CKTDict& GetSettings() { return m_settings; }
    const CKTDict& GetSettings() const { return m_settings; }
    CKTDict& GetProtocolDefaults() { return m_protocolDefaults; }
    const CKTDict& GetProtocolDefaults() const { return m_protocolDefaults; }
    CKTDict& GetProtocolOptions() { return m_protocolOptions; }
    const CKTDict& GetProtocolOptions() const { return m_protocolOptions; }
    CKTDict& GetPointInfo() { return m_pointInfo; }
    const CKTDict& GetPointInfo() const { return m_pointInfo; }
    CQorCriticalSection& GetExchangeLock() { return m_csExchanges; }
    // Received and simulated messages; take its lock around every use.
    CKTCaptureStore& GetMessageStore() { return m_messageStore; }
    CProtocol* GetProtocol() const { return m_protocol.GetProtocol(); }
    const CProtocolHolder& GetProtocolHolder() const { return m_protocol; }
    int GetProtocolId() const { return m_nProtocolId; }
    BOOL IsModified() const { return m_bModified; }
    void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
    const CString& GetPathName() const { return m_strPathName; }
    BOOL AreMessageBoxesEnabled() const { return m_bMsgBoxEnable; }
    void EnableMessageBoxes(BOOL on) { m_bMsgBoxEnable = on; }

    // Why the last open or start failed, and the message the user was told
    // (or, with message boxes off, would have been told).
    enum class Refusal { None, FileMissing, FileUnreadable, FileDamaged, PortNotOpened };
    Refusal LastRefusal() const { return m_lastRefusal; }
    const CString& LastMessage() const { return m_lastMessage; }
    // The last problem met in the protocol files (file, line and what), since
    // ForgetProtocolFileProblem; empty when none.
    const CString& ProtocolFileProblem() const { return m_protocolFileProblem; }
    void ForgetProtocolFileProblem() { m_protocolFileProblem.Empty(); }
    void ForgetLastRefusal() {
        m_lastRefusal = Refusal::None;
        m_lastMessage.Empty();
    }
    int GetValueSpcl() const { return m_nValueSpcl; }
    int GetAnalogDeadband() const { return m_nAnalogDeadband; }
    int GetHiliteDuration() const { return m_nHiliteDuration; }
    // "aievent", "dievent", "commevent", "exchevent", "stopevent".
    std::array<int, 5> GetEventActions() const;
    const CString& GetCaptureFile() const { return m_strCaptureFile; }
    int GetCaptureMaxSize() const { return m_nCaptureMaxSize; }
    BOOL IsCaptureEnabled() const { return m_bCaptureEnabled; }
    BOOL GetCaptureReset() const { return m_bCaptureReset; }

    // The two defaults tables: a dictionary is cleared, then filled.
    void SetPointInfoDefaults();
    void SetSettingsDefaults();

private:
    enum ColorIndex { kReqBack, kReqText, kRspBack, kRspText };
    // Stores a colour and its settings key.
    void SetColor(int index, COLORREF color);

    // The store's owner notifications that the document gives it itself.
    CaptureStoreOwner MessageStoreOwner();
    // Shows a message unless message boxes are off.
    MsgAnswer Ask(const DocPrompt& prompt);
    void Warn(const CString& text);
    // "Unable to open file: " + path.
    void WarnUnableToOpen(const CString& path);
    // "%s %s : %s" of the 10152 text, the path and a reason.
    void WarnFileError(const CString& path, const CString& reason);

    // The defaults, components, forced errors and point information of one
    // protocol section of "Protocol.prm", with the options file laid over.
    struct ProtocolFiles {
        CKTDict defaults;
        CKTDict options;
        CKTDict pointInfo;
        ComponentList components;
        std::vector<CKTForceError> errors;
    };
    BOOL ReadProtocolFiles(const CString& shortName, ProtocolFiles& files);
    BOOL ReadOptionsInto(const CString& shortName, CKTDict& options, CKTDict& defaults, CKTDict& pointInfo);
    // Reads the files of a protocol this program has, without changing
    // anything; says why not, as loading it would.
    bool ReadFilesOf(int protocolId, ProtocolFiles& files);
    // Makes the protocol current with files read by ReadFilesOf.
    BOOL LoadProtocolWith(int protocolId, ProtocolFiles&& files);
    // Says what a protocol file held that its reader had to pass over.
    void WarnProblems(const CString& path, const CKTStructStream& in);
    // Sets "spcl_def" to one NOT_SET per special component.
    void ResetSpecialDefaults();
    // Fits a "spcl_def" list to the number of special components.
    LongVector FitSpecialDefaults(LongVector values) const;

    BOOL ApplyDocumentFile(const MonFileContent& content);
    // The values of a document file checked against what the program reads
    // (CheckMonValues, with the file's protocol's exchanges), and its
    // protocol number against the protocols there are.
    static bool CheckDocumentValues(MonFileContent& content, MonReadError& error);
    void ReadColorsAndFontFromSettings();
    void ReadCaptureSettings();

    // ---- running (doc_run.cpp)
    // The owner side of the runner and of the line analyzers; called on
    // their threads.
    class RunnerOwner : public OwnerCallbacks, public LineTraceOwner {
    public:
        explicit RunnerOwner(CParloVornDoc& doc) : m_doc(doc) {}
        void DeliverMessage(std::unique_ptr<CKTMessage> message) override;
        void NotifyOwner() override;
        void RequestStop() override;
        int PostEvent(int code, LONG value) override;
        void PostUpdateAllViews(int hint, LONG value) override;

    private:
        CParloVornDoc& m_doc;
    };
    enum class RunKind { Master, Rtu, SendPeriodic, SendOnce, Control };
    BOOL PrepareStart();
    BOOL StartRunner(RunKind kind, CKTExchange* exchange, BOOL confirm);
    // The checks of a master or transmit start; FALSE ends the command.
    BOOL CheckControlExchanges(RunKind kind, CKTExchange* exchange, BOOL confirm);
    RunnerArgs MakeRunnerArgs();
    // Owner callbacks, settings, hint 8.
    void InstallRunner(std::unique_ptr<CKTMonitor> runner);
    // A start that failed: runner gone, tick thread stopped, hint 9, the
    // message of the id with its argument.
    // A start that failed: the runner goes, the message (with the reason the
    // port gave on a line of its own, or that reason alone) is shown.
    void FailStart(UINT messageId, const CString& argument, bool reasonAlone = false);
    // The protocol a new document starts on.
    int NewDocumentProtocolId() const;
    // The line settings the loaded protocol's defaults name ("baud") go to
    // the document's settings: a new document, another protocol chosen.
    void ApplyProtocolLineDefaults();
    // Keeps what the runner opened, for the status bar.
    void NotePortsInUse(const CString& text);
    // Whether the views show the viewed capture file; the title follows.
    void SetViewingCaptureFile(bool viewing);
    // A serial start without the port of the channels named: said, and
    // nothing is started.
    void FailMissingPort(const CString& channels);
    // The serial ports a run is to open, before it starts: a device path is
    // registered when it is there now, and a name no port has fails the
    // start with what to do about it. False when the start is not to go on.
    bool CheckRunPorts(const std::vector<CString*>& names);
    // Stops the runner (its threads joined) and the event log, then
    // deletes it; nothing without one.
    void DestroyRunner();
    void DeleteLineAnalyzers();
    void PostMessageStoreDrop(const CaptureDropNotice& drop);
    // One event acted on by its mask.
    int ActOnEvent(int mask, const CKTMessage& message, const CString& text);
    // The event log's file and limit from the settings; createFolder makes
    // the data folder a bare file name lies in.
    void ConfigureEventLog(bool createFolder = false);
    // The path of a file-name setting (capture_file, event_logfile): a bare
    // name lands in the data folder. A name that came with the document file,
    // unchanged since, must stay inside the data folder (no absolute path,
    // no ".."): a document from someone else never chooses which file on this
    // machine a run writes. Empty, with *refusal saying why, when it does not.
    CString SettingPath(std::string_view key, const CString& name, bool createFolder, CString* refusal) const;
    BOOL AskAfterLogFailure(const CString& error);

    // ---- seams for the parts that own them.
    // Every message of the store dropped.
    void ResetMessageStore();
    // Point tracking: the point-change map emptied.
    void ClearPointChanges();
    // Point database: opened from "PointList.mdb" in the settings folder,
    // closed, and the active RTU names reloaded.
    void OpenPointDatabase();
    void ClosePointDatabase();
    void ReloadRtuNames();

    // ---- points
    // A map record and the row the file keeps of it.
    PointRow MakePointRow(const PointKey& key, const PointRecord& record) const;
    PointKey KeyOfRow(LONG rtuId, const PointRow& row) const;
    // Reads an RTU's rows into its map under the lock.
    void LoadRtuPoints(LONG rtuId, const CString& name);
    BOOL SavePointRows(LONG rtuId);
    void ReportPointDbError();

    CPointDatabase m_pointDb;
    mutable CQorCriticalSection m_csPointChanges;
    RtuPointMap m_pointChanges;
    std::map<LONG, CString> m_rtuNames;  // under m_csPointChanges

    IDocHost& m_host;
    std::vector<IDocObserver*> m_observers;

    CString m_strPortA;
    CString m_strPortB;
    BOOL m_bAdapterPortsOnly = TRUE;
    ComponentList m_specialComponents;
    ExchangeList m_exchanges;  // owned
    std::vector<CKTForceError> m_forcedErrors;
    CKTDict m_protocolDefaults;
    CKTDict m_protocolOptions;
    CKTDict m_settings;
    CKTDict m_pointInfo;
    CQorCriticalSection m_csExchanges;
    CProtocolHolder m_protocol;
    int m_nProtocolId = -1;
    // The run control adds the store's drop and select notifications.
    CKTCaptureStore m_messageStore;
    std::array<COLORREF, 4> m_colors{};  // request back, request text, response back, response text
    LogFont m_logFont;
    std::array<COLORREF, 4> m_palette{};
    // Read by the event checks on the monitor thread while the GUI may set them.
    std::array<std::atomic<int>, 5> m_eventActions{};
    std::atomic<int> m_nValueSpcl{4};
    std::atomic<int> m_nAnalogDeadband{0};
    int m_nHiliteDuration = kDefaultHiliteDuration;
    CString m_strCaptureFile = "Capture.cpt";
    // The file-name settings as the open document file gave them.
    std::map<std::string, CString, std::less<>> m_namesFromFile;
    // Why the event log's name is not used, when it is not.
    CString m_eventLogRefusal;
    int m_nCaptureMaxSize = 0x100000;
    BOOL m_bCaptureEnabled = FALSE;
    BOOL m_bCaptureReset = TRUE;
    BOOL m_bMsgBoxEnable = TRUE;
    Refusal m_lastRefusal = Refusal::None;
    CString m_lastMessage;
    CString m_protocolFileProblem;
    BOOL m_bModified = FALSE;
    CString m_strPathName;

    // ---- running
    LineStatistics m_statistics;
    RunnerOwner m_runnerOwner{*this};
    LineTrace m_lineTrace{&m_runnerOwner};
    std::unique_ptr<CKTMonitor> m_runner;
    std::unique_ptr<CKTLineAnalyzer> m_analyzers[2];
    CKTEventLog m_eventLog;
    CString m_strViewFile;               // the capture file viewed last
    bool m_bViewingCaptureFile = false;  // the views show m_strViewFile, not the line
    bool m_quietStore = false;           // the store's own messages are held back
    CString m_strPortsInUse;             // the ports the runner opened
    CString m_strRunAdvice;              // what the run waits for the user to set
    FindRequest m_find;
    int m_findPosition = -1;  // -1: the store's end
    // The tick thread.
    std::unique_ptr<CThread> m_tickThread;
    std::unique_ptr<CEvent> m_tickStop;
};
