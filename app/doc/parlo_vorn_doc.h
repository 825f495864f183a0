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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/doc/doc_host.h"
#include "app/doc/doc_observer.h"
#include "app/doc/point_db.h"
#include "app/doc/point_record.h"
#include "app/doc/view_hint.h"
#include "core/capture_store.h"
#include "core/component.h"
#include "core/dict.h"
#include "core/exchange.h"
#include "core/sync.h"
#include "core/value_text.h"
#include "engine/protocol.h"
#include "engine/protocol_holder.h"
#include "platform/cstring.h"
#include "platform/types.h"

struct MonFileContent;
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
    COLORREF activeCaption = 0x6A240A;    // the classic scheme's title bar
    COLORREF captionText = 0xFFFFFF;
    COLORREF inactiveCaption = 0x808080;
    COLORREF highlight = 0x6A240A;
};

// What the default port choice works from and what it gives.
struct DefaultPortInputs {
    bool network = false;                   // the protocol runs on a socket or an Ethernet adapter
    std::vector<CString> nicDescriptions;   // the Ethernet adapters
    std::vector<CString> adapterPorts;      // the line adapter's ports
    std::vector<CString> allPorts;          // every serial port
    bool asynchronous = false;              // a character protocol
    CString portA, portB;
    BOOL adapterPortsOnly = TRUE;
};
struct DefaultPortChoice {
    CString portA, portB;
    BOOL adapterPortsOnly = TRUE;
    bool operator==(const DefaultPortChoice&) const = default;
};
// The default port choice: a network protocol takes the first Ethernet
// adapter for both ports; otherwise the line adapter's ports are preferred
// (any serial port for a character protocol when there is no adapter port),
// a name that is not an adapter port is dropped where only adapter ports
// serve, and empty names take the free candidates in order.
DefaultPortChoice ChooseDefaultPorts(const DefaultPortInputs& in);

// The document's exchanges; it owns every exchange in the list.
using OwnedExchangeList = std::vector<std::unique_ptr<CKTExchange>>;

class CParloVornDoc {
public:
    // Message boxes of the document. Texts as the program shows them.
    enum StringId : UINT {
        IDS_ERASE_CHANGES = 10004,        // "This will erase all existing changes."
        IDS_PROTOCOL_NOT_IN_PRM = 10140,  // "Requested protocol is not in the PRM file."
        IDS_UNABLE_TO_OPEN_FILE = 10152,  // "Unable to open file: "
        IDS_UNABLE_TO_OPEN_PROTOCOL = 10155,  // "Unable to Open Protocol %s."
        IDS_DAMAGED_FILE = 10460,         // a document file that cannot be read
        IDS_UNKEEPABLE_TEXT = 10461,      // a save refused for a text the file cannot keep
        IDS_BAD_EXCHANGE_NAME = 10462,    // an exchange name the file cannot keep
    };
    static constexpr int kCreateDefaultExchangeList = 32780;
    static constexpr int kCreateExchangeTemplate = 32777;
    static constexpr int kPaletteVersion = 0x300;
    static constexpr int kDefaultHiliteDuration = 5;
    static constexpr int kSpclDefCount = 9;  // "spcl_def" values of a new document

    explicit CParloVornDoc(IDocHost& host);
    ~CParloVornDoc();
    CParloVornDoc(const CParloVornDoc&) = delete;
    CParloVornDoc& operator=(const CParloVornDoc&) = delete;

    // ---- lifecycle
    // A new document on the current protocol (Binary when none was chosen
    // yet), with the protocol's default exchanges and ports. TRUE even when
    // the protocol could not be loaded.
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
    void SelectDefaultPorts();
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
    // Tells the observers, in the order they were added.
    void UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload = {});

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
    // Message sink, for frames without errors: files every point of the
    // message into the map, converts changed values, raises the analog and
    // digital events and posts hints 21 (one point) or 20 (points added).
    // The stop requests of the events raised.
    int TrackPointValues(const CKTMessage& message);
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
    // The document's tick thread: ages the change marks every 100 ms while a
    // run lasts. Start stops a thread that still runs first.
    void StartTickThread();
    void StopTickThread();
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
    int GetValueSpcl() const { return m_nValueSpcl; }
    int GetAnalogDeadband() const { return m_nAnalogDeadband; }
    int GetHiliteDuration() const { return m_nHiliteDuration; }
    // "aievent", "dievent", "commevent", "exchevent", "stopevent".
    const std::array<int, 5>& GetEventActions() const { return m_eventActions; }
    const CString& GetCaptureFile() const { return m_strCaptureFile; }
    int GetCaptureMaxSize() const { return m_nCaptureMaxSize; }
    BOOL IsCaptureEnabled() const { return m_bCaptureEnabled; }
    BOOL GetCaptureReset() const { return m_bCaptureReset; }

    // The two defaults tables: a dictionary is cleared, then filled.
    void SetPointInfoDefaults();
    void SetSettingsDefaults();

private:
    // The automation interface drives the document as its menu commands do.
    friend class CDocAutomation;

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
    struct ProtocolFiles;
    BOOL ReadProtocolFiles(const CString& shortName, ProtocolFiles& files);
    static BOOL ReadOptionsInto(const CString& shortName, CKTDict& options, CKTDict& defaults, CKTDict& pointInfo);
    // Sets "spcl_def" to one NOT_SET per special component.
    void ResetSpecialDefaults();
    // Fits a "spcl_def" list to the number of special components.
    LongVector FitSpecialDefaults(LongVector values) const;

    BOOL ApplyDocumentFile(const MonFileContent& content);
    void ReadColorsAndFontFromSettings();
    void ReadCaptureSettings();

    // ---- seams for the parts that run, log and track points: each is
    // filled by the part that owns it.
    // Run control: stops a run; nothing runs yet, so only hint 9 is sent.
    void OnStop();
    // Run control: capture on or off; TRUE when done.
    BOOL SetCapture(BOOL on);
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
    // Point events: the analog limit and digital state checks of a tracked
    // point; 0 until the event log joins.
    int RaisePointEvent(const CKTMessage& message, const PointKey& key, PointRecord& record, bool analog);

    CPointDatabase m_pointDb;
    mutable CQorCriticalSection m_csPointChanges;
    RtuPointMap m_pointChanges;
    std::map<LONG, CString> m_rtuNames;  // under m_csPointChanges
    std::unique_ptr<CThread> m_tickThread;
    std::unique_ptr<CEvent> m_tickStop;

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
    std::array<int, 5> m_eventActions{};
    int m_nValueSpcl = 4;
    int m_nAnalogDeadband = 0;
    int m_nHiliteDuration = kDefaultHiliteDuration;
    CString m_strCaptureFile = "Capture.cpt";
    int m_nCaptureMaxSize = 0x100000;
    BOOL m_bCaptureEnabled = FALSE;
    BOOL m_bCaptureReset = TRUE;
    BOOL m_bMsgBoxEnable = TRUE;
    BOOL m_bModified = FALSE;
    CString m_strPathName;
};
