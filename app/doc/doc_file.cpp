// The document file (".mon"): opening and saving a document.
#include <cerrno>
#include <cstring>

#include "app/doc/mon_file.h"
#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "platform/file.h"
#include "platform/replace_file.h"

UINT CParloVornDoc::CheckExchangeName(const CString& name) {
    return IsKeepableText(name) ? 0u : static_cast<UINT>(IDS_BAD_EXCHANGE_NAME);
}

BOOL CParloVornDoc::OnSaveDocument(const CString& path) {
    std::string text;
    CString unkeepable;
    {
        CQorCriticalSectionLock lock(m_csExchanges);
        unkeepable = FindUnkeepableText(m_settings, m_pointInfo, m_exchanges);
        if (unkeepable.IsEmpty()) text = FormatMonText(m_settings, m_pointInfo, m_exchanges);
    }
    if (!unkeepable.IsEmpty()) {
        Warn(CString::Formatted(CStringTable::Load(IDS_UNKEEPABLE_TEXT).c_str(), path.c_str(), unkeepable.c_str()));
        return FALSE;
    }
    CString reason;
    if (!ReplaceFileContents(path, text, &reason)) {
        WarnFileError(path, reason);
        return FALSE;
    }
    m_strPathName = path;
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CParloVornDoc::OnOpenDocument(const CString& path) {
    std::vector<BYTE> bytes;
    try {
        bytes = ReadWholeFile(path);
    } catch (const CFileException& e) {
        m_lastRefusal = e.SystemError() == ENOENT ? Refusal::FileMissing : Refusal::FileUnreadable;
        WarnFileError(path, e.SystemError() ? CString(std::strerror(e.SystemError())) : e.Reason());
        return FALSE;
    }
    MonFileContent content;
    MonReadError error;
    if (!ParseMonText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), content, error) ||
        !CheckDocumentValues(content, error)) {
        m_lastRefusal = Refusal::FileDamaged;
        Warn(CString::Formatted(CStringTable::Load(IDS_DAMAGED_FILE).c_str(), path.c_str(), error.line,
                                error.reason.c_str()));
        return FALSE;
    }
    ApplyReadConversions(content);
    if (!ApplyDocumentFile(content)) return FALSE;
    m_strPathName = path;
    return TRUE;
}

bool CParloVornDoc::CheckDocumentValues(MonFileContent& content, MonReadError& error) {
    // A protocol number that no protocol has is damage, not a reason to fall
    // back to another protocol and lose the family's settings.
    if (const auto protocol = content.entrySources.find(keys::protocol); protocol != content.entrySources.end()) {
        const CKTDictElem* elem = content.entry.Find(CString(keys::protocol));
        const bool number = elem && elem->GetKind() == DEK_DATA &&
                            static_cast<const CKTDictElemData*>(elem)->m_value.GetType() != TD_STRING;
        const int id = content.entry.GetInt(keys::protocol);
        if (number && CProtocolHolder::DisplayNameOf(id).IsEmpty()) {
            error.line = protocol->second.line;
            error.reason = CString::Formatted("no protocol has the number %s", protocol->second.text.c_str());
            return false;
        }
    }
    // A new exchange of the file's protocol, as it saves itself, tells what
    // each key of the file's exchange records holds.
    CKTDict example;
    const int fileProtocol = content.hasEntry ? content.entry.GetInt(keys::protocol) : 0;
    if (std::unique_ptr<CProtocol> protocol =
            CProtocolHolder().CreateByDisplayName(CProtocolHolder::DisplayNameOf(fileProtocol))) {
        if (std::unique_ptr<CKTExchange> exchange = protocol->CreateExchangeFromDict(CKTDict(), 0))
            exchange->Save(example);
    }
    return CheckMonValues(content, example.IsEmpty() ? nullptr : &example, error);
}

BOOL CParloVornDoc::ApplyDocumentFile(const MonFileContent& content) {
    // Whether the file's protocol, or else the current one, can be loaded is
    // found out before anything of the open document changes: a refused open
    // leaves it as it was, its modified mark included.
    const int fileProtocol = content.hasEntry ? content.entry.GetInt(keys::protocol) : 0;
    int protocolId = fileProtocol;
    ProtocolFiles files;
    const bool fileProtocolLoads = ReadFilesOf(fileProtocol, files);
    if (!fileProtocolLoads) {
        DocPrompt prompt;
        prompt.text = CString::Formatted(CStringTable::Load(IDS_UNABLE_TO_OPEN_PROTOCOL).c_str(),
                                         CProtocolHolder::DisplayNameOf(fileProtocol).c_str());
        prompt.icon = MsgIcon::None;
        Ask(prompt);
        protocolId = m_protocol.GetProtocolId();
        files = ProtocolFiles();
        if (!ReadFilesOf(protocolId, files)) return FALSE;
    }

    // A document that has to fall back to another protocol differs from its
    // file: building its default exchanges marks it as changed.
    SetModifiedFlag(FALSE);
    ResetContents();
    SetDefaultColorsAndFont();

    m_settings.Clear();
    m_namesFromFile.clear();
    if (content.hasEntry) {
        m_settings = content.entry;
        for (std::string_view key : {keys::capture_file, keys::event_logfile})
            if (content.entry.Has(key)) m_namesFromFile.emplace(key, content.entry.GetString(key));
        ReadCaptureSettings();
        ReadColorsAndFontFromSettings();
    }
    // The point information of the file is not used: it comes from the
    // protocol files.
    const LongVector fileDefaults = m_settings.GetLongVector(keys::spcl_def);

    // The files are read; what is left is making the protocol object.
    if (!LoadProtocolWith(protocolId, std::move(files))) return FALSE;
    if (!fileProtocolLoads) {
        DeleteAllExchanges();
        OnCreateDefaultExchangeList();
    }

    // The file's parameter defaults again, in place of the unset ones loading
    // the protocol wrote, fitted to the protocol's parameters.
    m_settings.SetLongVector(keys::spcl_def, FitSpecialDefaults(fileDefaults));
    ConfigureProtocol();

    CProtocol* protocol = GetProtocol();
    for (const MonExchangeRecord& record : content.exchanges) {
        std::unique_ptr<CKTExchange> exchange = protocol->CreateExchangeFromDict(record.record, 0);
        if (!exchange) continue;
        for (const CKTDict& element : record.elements) exchange->AddElement(CKTExchangeElement(element));
        AppendExchange(std::move(exchange));
    }
    LinkExchanges();

    ReloadRtuNames();
    SelectDefaultPorts();
    ReadEventSettings();
    m_host.SetCurrent(true);
    return TRUE;
}
