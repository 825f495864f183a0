// The protocol files of the document: "Protocol.prm" (defaults, exchange
// parameters, forced errors and point information of each protocol) and
// "Protocol.cfg" (exchange templates) in the program folder, and the
// per-protocol options file ("<short name>.opt") in the settings folder.
#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "core/point_key.h"
#include "core/struct_stream.h"
#include "platform/app_folders.h"
#include "platform/replace_file.h"

namespace {

constexpr const char* kPrmFile = "Protocol.prm";
constexpr const char* kCfgFile = "Protocol.cfg";
constexpr const char* kOptionsExtension = ".opt";
constexpr std::string_view kDefaultsRecord = "protocol_defaults";
constexpr std::string_view kOptionsRecord = "protocol_options";
constexpr std::string_view kPointInfoRecord = "point_info";

// The keys the tokens of a template's exchange line and element lines go to.
const std::vector<CString>& ExchangeTemplateKeys() {
    // The order counts: it is the order in which the tokens stand on the line, so a key moved here
    // would receive another token's value.
    static const std::vector<CString> k{CString(keys::exch::name), CString(keys::exch::icon),
                                        CString(keys::exch::flags), CString(keys::exch::period),
                                        CString(keys::exch::values)};
    return k;
}
const std::vector<CString>& ElementTemplateKeys() {
    static const std::vector<CString> k{CString(keys::elem::flags),    CString(keys::elem::type),
                                        CString(keys::elem::disp_fmt), CString(keys::elem::addl),
                                        CString(keys::elem::count),    CString(keys::elem::value),
                                        CString(keys::elem::link)};
    return k;
}

CString OptionsPath(const CString& shortName) { return GetSettingsPath(shortName + kOptionsExtension); }

}  // namespace

// Fills only the given struct and leaves the document's current protocol alone, so a caller can
// still give up. FALSE means that the file or the protocol's section is missing. Damaged records
// are only warned about, and the result is still TRUE.
BOOL CParloVornDoc::ReadProtocolFiles(const CString& shortName, ProtocolFiles& files) {
    const CString path = ProgramFolder() + kPrmFile;
    CKTStructStream in;
    if (!in.open(path)) {
        WarnUnableToOpen(path);
        return FALSE;
    }
    CKTStructStream::Pos section = 0;
    if (shortName.IsEmpty() || !in.FindSection(shortName, section)) {
        Warn(CStringTable::Load(IDS_PROTOCOL_NOT_IN_PRM));
        return FALSE;
    }
    in.CheckSectionEnd(section, shortName);
    const KeywordMap* words = &BuiltInKeywordMap();
    // Without a defaults record the reader goes back to the start of the section, so the records
    // that follow are not passed over.
    if (!in.ReadRecordAt(section, CString(kDefaultsRecord), files.defaults, 0, words)) in.Seek(section);
    // The options begin as a copy of the defaults, so a protocol without an options file of its
    // own runs on the defaults.
    files.options = files.defaults;
    // The same dictionary serves each record, so it is cleared between them; otherwise a key
    // missing from one record would keep the value of the record before.
    for (CKTDict record; in.ReadNextRecord(CString(keys::spcl::record), record, words); record.Clear())
        files.components.emplace_back(record);
    for (CKTDict record; in.ReadNextRecord(CString(keys::ferr::record), record, words); record.Clear())
        files.errors.emplace_back(record);
    in.ReadRecordAt(in.Tell(), CString(kPointInfoRecord), files.pointInfo, 0, words);
    // A record whose name is garbled would otherwise be passed over unseen.
    in.CheckRecordNames(section, {CString(kDefaultsRecord), CString(keys::spcl::record), CString(keys::ferr::record),
                                  CString(kPointInfoRecord)});
    WarnProblems(path, in);
    // The result is ignored on purpose: a protocol whose options were never saved has no such
    // file, and what was read above then stands.
    ReadOptionsInto(shortName, files.options, files.defaults, files.pointInfo);
    return TRUE;
}

// Reads into dictionaries the caller has already filled. The options record goes into both the
// options and the defaults, which ConfigureProtocol later hands over together. FALSE means an
// empty name or a file that did not open, and neither brings a message.
BOOL CParloVornDoc::ReadOptionsInto(const CString& shortName, CKTDict& options, CKTDict& defaults, CKTDict& pointInfo) {
    CKTStructStream in;
    const CString path = shortName.IsEmpty() ? CString() : OptionsPath(shortName);
    if (path.IsEmpty() || !in.open(path)) return FALSE;
    const KeywordMap* words = &BuiltInKeywordMap();
    in.ReadRecordAt(0, CString(kOptionsRecord), options, 0, words);
    in.ReadRecordAt(0, CString(kOptionsRecord), defaults, 0, words);
    in.ReadRecordAt(0, CString(kPointInfoRecord), pointInfo, 0, words);
    in.CheckRecordNames(0, {CString(kOptionsRecord), CString(kPointInfoRecord)});
    WarnProblems(path, in);
    return TRUE;
}

bool CParloVornDoc::ReadFilesOf(int protocolId, ProtocolFiles& files) {
    const CString shortName = CProtocolHolder::ShortNameOf(protocolId);
    if (shortName.IsEmpty()) return false;  // no protocol of that id in this program
    return ReadProtocolFiles(shortName, files) == TRUE;
}

void CParloVornDoc::WarnProblems(const CString& path, const CKTStructStream& in) {
    // A record read twice (the options record goes into both dictionaries)
    // meets its problems twice; each is said once.
    // One message for the file: its first problem and how many more there are.
    std::set<std::pair<int, std::string>> said;
    const RecordFileProblem* first = nullptr;
    for (const RecordFileProblem& problem : in.Problems())
        if (said.emplace(problem.line, problem.what.str()).second && !first) first = &problem;
    if (!first) return;
    CString text = CString::Formatted(CStringTable::Load(IDS_PROTOCOL_FILE_PROBLEM).c_str(), path.c_str(), first->line,
                                      first->what.c_str());
    // Three different problems give the text of the first and " 2 more lines could not be read."
    if (said.size() > 1) text.AppendFormat(" %d more lines could not be read.", static_cast<int>(said.size() - 1));
    // Kept for an automation client, which sees no message box, and in the
    // event log, which outlasts both.
    m_protocolFileProblem = text;
    ConfigureEventLog(true);
    WriteEventLogNow(text);
    Warn(text);
}

BOOL CParloVornDoc::LoadProtocol(int protocolId) {
    // Nothing of the document changes until the new protocol's files are read
    // and its object exists, so a protocol that cannot be loaded leaves the
    // previous one in place, fully configured.
    ProtocolFiles files;
    if (!ReadFilesOf(protocolId, files)) return FALSE;
    return LoadProtocolWith(protocolId, std::move(files));
}

// Takes files that are already read, so that SelectProtocolById can read them, then empty the
// document, and only then load. The swap happens under m_csExchanges, so no thread holding that
// lock meets the new protocol with the old options.
BOOL CParloVornDoc::LoadProtocolWith(int protocolId, ProtocolFiles&& files) {
    {
        CQorCriticalSectionLock lock(m_csExchanges);
        // This comes before the first assignment, so a refusal leaves the document's members as
        // they were.
        if (!m_protocol.SelectProtocol(protocolId)) return FALSE;
        m_protocol.GetProtocol()->SetExchangeList(&m_exchanges);
        m_nProtocolId = protocolId;
        m_settings.SetInt(keys::protocol, protocolId);
        m_protocolDefaults = std::move(files.defaults);
        m_protocolOptions = std::move(files.options);
        m_pointInfo = std::move(files.pointInfo);
        m_specialComponents = std::move(files.components);
        m_forcedErrors = std::move(files.errors);
        // Must follow the assignment of the components, as it makes one entry for each. Values
        // kept from the previous protocol would land on other parameters.
        ResetSpecialDefaults();
        m_settings.SetInt(keys::force_error, 0);
        // Comes last in the block because it hands the protocol the members set above.
        ConfigureProtocol();
    }
    // The next new document starts on it.
    m_host.WriteProfileInt(kProfileSettings, kProfileLastProtocol, protocolId);
    UpdateMainFrameTitle();
    ReadEventSettings();
    return TRUE;
}

void CParloVornDoc::ConfigureProtocol() {
    // LoadProtocolWith calls this with the lock already held, so the lock has to allow a second
    // entry by the same thread.
    CQorCriticalSectionLock lock(m_csExchanges);
    CProtocol* protocol = GetProtocol();
    if (!protocol) return;
    protocol->Configure(m_protocolDefaults, m_protocolOptions, m_pointInfo, m_settings,
                        m_settings.GetLongVector(keys::spcl_def));
}

void CParloVornDoc::ResetSpecialDefaults() {
    m_settings.SetLongVector(keys::spcl_def, LongVector(m_specialComponents.size(), NOT_SET));
}

// Makes a list as long as the protocol has components. With three components, {5} becomes {5,
// NOT_SET, NOT_SET} and {1, 2, 3, 4} becomes {1, 2, 3}.
LongVector CParloVornDoc::FitSpecialDefaults(LongVector values) const {
    values.resize(m_specialComponents.size(), NOT_SET);
    return values;
}

// Reads into the document's live dictionaries but does not configure the protocol again; that
// takes a call of ConfigureProtocol.
BOOL CParloVornDoc::ReadOptionsFile() {
    if (m_nProtocolId == -1) return FALSE;
    return ReadOptionsInto(CProtocolHolder::ShortNameOf(m_nProtocolId), m_protocolOptions, m_protocolDefaults,
                           m_pointInfo);
}

BOOL CParloVornDoc::WriteOptionsFile() {
    const CString shortName = m_nProtocolId == -1 ? CString() : CProtocolHolder::ShortNameOf(m_nProtocolId);
    if (shortName.IsEmpty()) return FALSE;
    // Both records are written together because the file is replaced as a whole: writing one alone
    // would lose the other. The record names are those ReadOptionsInto looks for.
    const std::string text = CKTOutputStructStream::FormatRecord(CString(kOptionsRecord), m_protocolOptions) +
                             CKTOutputStructStream::FormatRecord(CString(kPointInfoRecord), m_pointInfo);
    return ReplaceFileContents(OptionsPath(shortName), text) ? TRUE : FALSE;
}

// ---- exchange templates ----------------------------------------------------------

void CParloVornDoc::LoadKeywordTable(KeywordMap& map) { FillKeywordMap(map); }

void CParloVornDoc::LoadExchangeTemplates(OwnedExchangeList& target) {
    CProtocol* protocol = GetProtocol();
    if (!protocol) return;
    const CString path = ProgramFolder() + kCfgFile;
    CKTStructStream in;
    if (!in.open(path)) {
        WarnUnableToOpen(path);
        return;
    }
    CKTStructStream::Pos section = 0;
    // The sections of this file go by the protocol's key name, those of Protocol.prm by its short
    // name.
    const CString keyName = CProtocolHolder::KeyNameOf(m_nProtocolId);
    if (keyName.IsEmpty() || !in.FindSection(keyName, section)) {
        Warn(CStringTable::Load(IDS_PROTOCOL_NOT_IN_CFG));
        return;
    }
    in.CheckSectionEnd(section, keyName);
    KeywordMap words;
    LoadKeywordTable(words);
    // This keyword depends on how many components the current protocol has, so it goes into a map
    // of this call's own and not into the shared built-in one.
    SetMaskLenKeyword(words, m_specialComponents.size());
    const int valueCount = static_cast<int>(m_specialComponents.size());
    for (CKTDict record; in.ReadTokenRecord(ExchangeTemplateKeys(), record, &words); record.Clear()) {
        std::unique_ptr<CKTExchange> exchange = protocol->CreateExchangeFromDict(record, valueCount);
        // A record that gives no exchange, or whose elements cannot be read, ends the loop, as the
        // place of the next exchange is no longer certain. The templates read so far are kept.
        if (!exchange || !exchange->ReadElements(in, ElementTemplateKeys(), &words)) break;
        target.push_back(std::move(exchange));
    }
    WarnProblems(path, in);
    LinkExchanges();
}

void CParloVornDoc::OnCreateDefaultExchangeList() {
    // An empty list has nothing to lose, so the question is left out. Any answer but Ok leaves the
    // list as it is.
    if (!m_exchanges.empty()) {
        DocPrompt prompt;
        prompt.id = IDS_ERASE_CHANGES;
        prompt.icon = MsgIcon::Warning;
        prompt.buttons = MsgButtons::OkCancel;
        if (Ask(prompt) != MsgAnswer::Ok) return;
    }
    CWaitCursor wait(m_host);
    DeleteAllExchanges();
    UpdateAllViews(nullptr, HINT_EXCHANGES_CLEARED);
    OwnedExchangeList templates;
    LoadExchangeTemplates(templates);
    for (auto& exchange : templates) AppendExchange(std::move(exchange));
    // The links are resolved once all exchanges are in the list, since an element may name an
    // exchange that comes after its own.
    LinkExchanges();
    SetModifiedFlag(TRUE);
    UpdateAllViews(nullptr, HINT_EXCHANGES_LOADED);
}

// Returns a new exchange that the caller owns and that is not yet in the document's list. Null
// means that the user cancelled, that no protocol is loaded or that no template has the chosen
// name.
std::unique_ptr<CKTExchange> CParloVornDoc::OnCreateExchangeTemplate(const TemplateChooser& choose) {
    OwnedExchangeList templates;
    LoadExchangeTemplates(templates);
    std::vector<CString> names;
    for (const auto& t : templates) names.push_back(t->GetName());
    const std::optional<CString> chosen = choose(names, names.empty() ? CString() : names.front());
    CProtocol* protocol = GetProtocol();
    if (!chosen || !protocol) return nullptr;
    const auto it =
        std::find_if(templates.begin(), templates.end(), [&](const auto& t) { return t->GetName() == *chosen; });
    if (it == templates.end()) return nullptr;
    // A clone is needed because the templates are destroyed when this method returns.
    std::unique_ptr<CKTExchange> copy = protocol->CloneExchange(**it);
    // The copy joins the document's list later; its links are resolved there.
    for (CKTExchangeElement& element : copy->GetElements()) element.SetLinkPtr(nullptr);
    return copy;
}

void CParloVornDoc::LinkExchanges() {
    CQorCriticalSectionLock lock(m_csExchanges);
    std::unordered_map<std::string, CKTExchange*> byName;  // the first exchange of each name
    // Holds addresses only to compare them. A link may point to a deleted exchange, so its pointer
    // is looked up here and not followed.
    const std::unordered_set<const CKTExchange*> present(m_exchanges.begin(), m_exchanges.end());
    // emplace does not replace an entry, so of two exchanges with the same name the first in the
    // list takes the links.
    for (CKTExchange* exchange : m_exchanges) byName.emplace(exchange->GetName().str(), exchange);
    for (CKTExchange* exchange : m_exchanges) {
        for (CKTExchangeElement& element : exchange->GetElements()) {
            if (!element.HasLink()) continue;
            const auto named = byName.find(element.GetLink().str());
            // The name decides first. If no exchange has it, for instance after "Poll" was renamed
            // to "Poll 2", the old pointer stays as long as its exchange is still in the list.
            if (named != byName.end())
                element.SetLinkPtr(named->second);
            else if (!present.count(element.GetLinkPtr()))
                element.SetLinkPtr(nullptr);  // never a link to an exchange that is gone
        }
    }
}
