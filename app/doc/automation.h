// CDocAutomation: what an outside program (a test script, a plant
// simulator) may do with a document: open and save it, start and stop
// monitoring and capture, read and set settings, read the protocol's name
// and the line counters, and switch off the document's message boxes so that
// no box blocks an unattended run.
//
// Every method returns whether it did what was asked. A method that the
// document refuses in its present state (opening a document or starting a
// second run while a run lasts) returns FALSE and leaves its reason in
// LastError. Methods run on the document's GUI thread, like menu commands.
//
// Parameter values travel as an unsigned 32-bit number or a text; any other
// type (std::monostate stands for it) is refused.
#pragma once

#include <array>
#include <optional>
#include <variant>

#include "platform/cstring.h"
#include "platform/types.h"

class CParloVornDoc;
class CKTDict;

using AutomationValue = std::variant<std::monostate, DWORD, CString>;

class CDocAutomation {
public:
    enum ErrorCode : int {
        kOk = 0,
        kRunActive = 1,         // refused: a run lasts
        kNoProtocol = 2,        // refused: no protocol is loaded
        kFailed = 3,            // the document tried and failed (it said why)
        kNoSuchKey = 4,         // no such parameter in that dictionary
        kWrongType = 5,         // the value's kind does not suit the parameter
        kMissingArgument = 6,   // a path or port name was not given
        kUnkeepableText = 7,    // a key or text the document file cannot keep
        kNotUtf8 = 8,           // a stored text that is not valid UTF-8
        kFileNotFound = 9,      // the document file is not there
        kFileUnreadable = 10,   // the document file could not be read
        kDamagedFile = 11,      // the document file is damaged (the text names the line)
        kUnknownProtocol = 12,  // no protocol has that number
        kNoSuchPort = 13,       // no serial port or network adapter has that name
        kPortNotOpened = 14,    // the run's port or socket would not open
    };
    static constexpr int kStatisticsCount = 9;

    explicit CDocAutomation(CParloVornDoc& doc) : m_doc(doc) {}

    BOOL OpenDocument(const CString& path);
    // Without a path: the document's own path, FALSE when it has none.
    BOOL SaveDocument(const std::optional<CString>& path);
    BOOL StartMonitor();
    BOOL StopMonitor();
    // Both names are needed; each is a serial port or a network adapter that
    // is there, or empty for none. They take effect at the next start.
    BOOL SetCommunicationPorts(const std::optional<CString>& portA, const std::optional<CString>& portB);
    BOOL StartCapture();
    BOOL StopCapture();

    // Dictionaries: settings, protocol_defaults, protocol_options, point_info.
    // A Set method takes only a key that the dictionary holds or that a
    // reader of it knows, with a value of the key's kind (a number or a
    // text). The settings key "protocol" selects the protocol of that
    // number, as Select Protocol does.
    BOOL GetParameter(const CString& key, AutomationValue& value);
    BOOL SetParameter(const CString& key, const AutomationValue& value);
    BOOL GetParameterProtocolDefaults(const CString& key, AutomationValue& value);
    BOOL SetParameterProtocolDefaults(const CString& key, const AutomationValue& value);
    BOOL GetParameterProtocolOptions(const CString& key, AutomationValue& value);
    BOOL SetParameterProtocolOptions(const CString& key, const AutomationValue& value);
    BOOL GetParameterPointInfo(const CString& key, AutomationValue& value);
    BOOL SetParameterPointInfo(const CString& key, const AutomationValue& value);

    BOOL GetProtocolName(CString& name);
    // The nine line counters in their index order.
    BOOL GetCommunicationStats(std::array<DWORD, kStatisticsCount>& counters);
    BOOL SetMsgBoxEnable(BOOL enable);

    // Why the last method returned FALSE (kOk after a success), and the
    // reason in words.
    int LastError() const { return m_error; }
    CString LastErrorText() const;

private:
    enum class Dictionary { Settings, ProtocolDefaults, ProtocolOptions, PointInfo };
    CKTDict& DictOf(Dictionary which);
    // A numeric parameter as its 32-bit value, a text as its text; other
    // types (bytes) cannot be read.
    BOOL GetDictParameter(Dictionary which, const CString& key, AutomationValue& value);
    // Sets (or creates) the key; the views are told (hint 1).
    BOOL SetDictParameter(Dictionary which, const CString& key, const AutomationValue& value);
    BOOL SelectProtocol(const AutomationValue& value);
    CString RangeProblem(const CString& key, DWORD number) const;
    BOOL Result(BOOL ok, int errorWhenFalse, CString why = CString());
    // Success, unless the protocol files read on the way had problems: then
    // FALSE with kDamagedFile and the first problem's file and line.
    BOOL ProtocolFilesRead();
    // After a document operation failed: the code of its reason and what the
    // document said.
    BOOL DocumentFailed(int errorWhenUnknown);

    CParloVornDoc& m_doc;
    int m_error = kOk;
    CString m_why;  // the reason in words; empty: the code's own text
};
