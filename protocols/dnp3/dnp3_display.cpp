// What the Interpreted view shows of a decoded DNP 3.0 message: the header
// constants, the object headers, the objects kept as data and the quality of
// points.
#include <cstring>

#include "core/value_text.h"
#include "platform/string_table.h"
#include "protocols/dnp3/dnp3_strings.h"
#include "protocols/dnp3/protocol_dnp3.h"

namespace {

namespace ids = dnp3_strings;

CString Load(UINT id) { return CStringTable::Load(id); }

// The caption of code in a table of `count` codes from `first`; missing
// codes and codes without a text give `missing`.
CString TableText(UINT first, int count, int code, UINT missing) {
    if (code < 0 || code >= count) return Load(missing);
    const CString text = Load(first + static_cast<UINT>(code));
    return text.IsEmpty() ? Load(missing) : text;
}

CString ValueText(const CQorTypeData& value, int format) { return FormatDisplayValue(value, format, 0, 0, 0, FALSE); }

// Readers over the octets of a value; past the end they give 0 or nothing.
BYTE ByteAt(const std::vector<BYTE>& o, size_t at) { return at < o.size() ? o[at] : 0; }
DWORD U16At(const std::vector<BYTE>& o, size_t at) { return ByteAt(o, at) | (ByteAt(o, at + 1) << 8); }
DWORD U32At(const std::vector<BYTE>& o, size_t at) { return U16At(o, at) | (U16At(o, at + 2) << 16); }
CString TextAt(const std::vector<BYTE>& o, size_t at, size_t length) {
    if (at >= o.size()) return CString();
    length = std::min(length, o.size() - at);
    return CString(std::string(reinterpret_cast<const char*>(o.data() + at), length));
}
CString TextFrom(const std::vector<BYTE>& o, size_t at) { return TextAt(o, at, o.size()); }
CString TimeAt(const std::vector<BYTE>& o, size_t at) {
    ULONGLONG t = 0;
    for (int i = 5; i >= 0; --i) t = (t << 8) | ByteAt(o, at + static_cast<size_t>(i));
    return CProtocolAsynchDNP::DnpTimeToDateTime(t).Format("%c");
}

// Caption ids of the storage and file identifier fields.
UINT FieldCaption(LONG code) {
    switch (code) {
    case 953: return ids::kNameSize;
    case 954: return ids::kFileType;
    case 955: return ids::kAttributes;
    case 956: return ids::kStartRecord;
    case 957: return ids::kEndRecord;
    case 958: return ids::kFileSize;
    case 959: return ids::kTimeOfCreation;
    case 960: return ids::kPermission;
    case 961: return ids::kFileId;
    case 962: return ids::kOwnerId;
    case 963: return ids::kGroupId;
    case 964: return ids::kFileFunction;
    case 965: return ids::kStatus;
    case 967: return ids::kStatus;
    case 968: return ids::kGroup;
    case 969: return ids::kVariation;
    case 997: return ids::kFileName;
    default: return 0;
    }
}

}  // namespace

CString CProtocolAsynchDNP::HmacAlgorithmText(int code) {
    return TableText(ids::kHmacAlgorithms, 7, code, ids::kUnknown);
}
CString CProtocolAsynchDNP::ChallengeReasonText(int code) {
    return TableText(ids::kChallengeReasons, 2, code, ids::kUnknown);
}
CString CProtocolAsynchDNP::KeyWrapAlgorithmText(int code) {
    return TableText(ids::kKeyWrapAlgorithms, 3, code, ids::kUnknown);
}
CString CProtocolAsynchDNP::KeyStatusText(int code) { return TableText(ids::kKeyStatusNames, 5, code, ids::kUnknown); }
CString CProtocolAsynchDNP::AuthErrorText(int code) { return TableText(ids::kAuthErrors, 13, code, ids::kUnknown); }
CString CProtocolAsynchDNP::FileModeText(int code) { return TableText(ids::kFileModes, 4, code, ids::kUnknown); }
CString CProtocolAsynchDNP::FileStatusText(int code) {
    if (code == 255) return Load(ids::kFileStatusOther);
    return TableText(ids::kFileStatusNames, 21, code, ids::kUnknown);
}
CString CProtocolAsynchDNP::FileTypeText(int code) { return TableText(ids::kFileTypes, 2, code, ids::kUnknown); }
CString CProtocolAsynchDNP::ControlStatusText(int code) {
    return TableText(ids::kControlStatusNames, 10, code, ids::kUndefined);
}

FieldLayout CProtocolAsynchDNP::FormatConstant(CString& text, const FieldFormatArgs& f) {
    text.Empty();
    const LONG field = f.key.part[PointKey::PointNumber];
    if (field != 0 && field != NOT_SET) return CProtocolAsynch::FormatConstant(text, f);
    const auto octet = static_cast<DWORD>(f.value.GetValue());
    switch (f.valueIndex) {
    case 0: text = SectionCaption(Section::DataLink); return FieldLayout::None;
    case 1: {
        const auto control = static_cast<BYTE>(octet);
        text = LinkFunctionName(control);
        text += " [";
        if (control & dnp3::kCtlPrm) {
            GetFields(Fields::PrimaryControl).AppendFormat(text, control & 0xD0, ':');
            text += ']';
            if (control & dnp3::kCtlFcv) {
                text += " [";
                GetFields(Fields::FrameCount).AppendFormat(text, control & 0x20, ':');
                text += ']';
            }
        } else {
            GetFields(Fields::SecondaryControl).AppendFormat(text, control & 0xF0, ':');
            text += ']';
        }
        text.TrimRight();
        return FieldLayout::None;
    }
    case 5:
        text = SectionCaption(Section::Transport);
        text += " [";
        GetFields(Fields::Transport).AppendFormat(text, octet, ':');
        text += ']';
        return FieldLayout::NewLine;
    case 6:
        text = SectionCaption(Section::Application);
        text += ' ';
        text += FunctionName(static_cast<int>(octet));
        return FieldLayout::NewLine;
    case 7:
        text = '[';
        GetFields(Fields::ApplicationControl).AppendFormat(text, octet, ':');
        text += ']';
        return FieldLayout::None;
    case 8:
        if (octet != 0) {
            text = '[';
            GetFields(Fields::Indications).AppendFormat(text, octet, ':');
            text += ']';
        }
        return FieldLayout::None;
    default: text = "(" + ValueText(f.value, f.displayFormat) + ")"; return FieldLayout::None;
    }
}

FieldLayout CProtocolAsynchDNP::FormatData(CString& text, const FieldFormatArgs& f) {
    text.Empty();
    const LONG mark = f.key.part[PointKey::PointType];
    const LONG field = f.key.part[PointKey::PointNumber];
    switch (mark) {
    case kMarkIin:
    case kMarkOctets:
    case kMarkProfile:
    case kMarkRegistration: text = " " + ValueText(f.value, f.displayFormat); return FieldLayout::None;
    case kMarkStorage:
        text = Load(FieldCaption(field)) + " " + ValueText(f.value, f.displayFormat);
        return FieldLayout::None;
    case kMarkControlStatus:
        text = Load(ids::kControlStatus) + " " + ControlStatusText(static_cast<int>(f.value.GetInt64()));
        return FieldLayout::None;
    case kMarkRaw: text = Load(ids::kUndecoded) + " " + ValueText(f.value, DSP_HEX); return FieldLayout::None;
    case kMarkAttribute:
        text = Load(ids::kAttribute) + " " + ValueText(f.value, f.displayFormat);
        return FieldLayout::None;
    case kMarkDataSet: text = Load(ids::kDataSet) + " " + ValueText(f.value, DSP_HEX); return FieldLayout::None;
    case kMarkFile: {
        const std::vector<BYTE> o = f.value.GetBytes();
        if (const UINT caption = FieldCaption(field)) {
            CString shown;
            if (f.value.HasTimeStamp())
                FormatTimestamp(shown, f.value, 1);
            else
                shown = ValueText(f.value, f.displayFormat);
            text = Load(caption) + " " + shown;
            return FieldLayout::None;
        }
        auto L = [](UINT id) { return Load(id); };
        switch (field) {
        case 2:
            text.Format("%s (%s) %s (%s) %s (%u)", L(ids::kUserName).c_str(),
                        TextAt(o, U16At(o, 0), U16At(o, 2)).c_str(), L(ids::kPassword).c_str(),
                        TextAt(o, U16At(o, 4), U16At(o, 6)).c_str(), L(ids::kAuthenticationKey).c_str(),
                        static_cast<unsigned>(U32At(o, 8)));
            break;
        case 3: {
            const DWORD permissions = U16At(o, 10);
            CString granted;
            if (permissions != 0)
                granted.Format(" %s (%s)", L(ids::kPermissions).c_str(),
                               GetFields(Fields::Permissions).Format(permissions, ':').c_str());
            text.Format("%s (%s) %s (%s)%s %s (%u) %s (%s) %s (%s) %s (%u) %s (%u)", L(ids::kFileName).c_str(),
                        TextAt(o, U16At(o, 0), U16At(o, 2)).c_str(), L(ids::kTimeOfCreation).c_str(),
                        TimeAt(o, 4).c_str(), granted.c_str(), L(ids::kAuthenticationKey).c_str(),
                        static_cast<unsigned>(U32At(o, 12)), L(ids::kFileSize).c_str(),
                        FormatCountOrUnknown(static_cast<LONG>(U32At(o, 16))).c_str(), L(ids::kOperationalMode).c_str(),
                        FileModeText(static_cast<int>(U16At(o, 20))).c_str(), L(ids::kMaxBlockSize).c_str(),
                        static_cast<unsigned>(U16At(o, 22)), L(ids::kRequestId).c_str(),
                        static_cast<unsigned>(U16At(o, 24)));
            break;
        }
        case 4:
            text.Format("%s (%u) %s (%s) %s (%u) %s (%u) %s (%s) %s (%s)", L(ids::kFileHandle).c_str(),
                        static_cast<unsigned>(U32At(o, 0)), L(ids::kFileSize).c_str(),
                        FormatCountOrUnknown(static_cast<LONG>(U32At(o, 4))).c_str(), L(ids::kMaxBlockSize).c_str(),
                        static_cast<unsigned>(U16At(o, 8)), L(ids::kRequestId).c_str(),
                        static_cast<unsigned>(U16At(o, 10)), L(ids::kStatus).c_str(),
                        FileStatusText(ByteAt(o, 12)).c_str(), L(ids::kOptionalText).c_str(), TextFrom(o, 13).c_str());
            break;
        case 5:
            text.Format("%s (%u) %s (%s)", L(ids::kFileHandle).c_str(), static_cast<unsigned>(U32At(o, 0)),
                        L(ids::kBlockNumber).c_str(), FormatBlockNumber(U32At(o, 4)).c_str());
            break;
        case 6:
            text.Format("%s (%u) %s (%s) %s (%s) %s (%s)", L(ids::kFileHandle).c_str(),
                        static_cast<unsigned>(U32At(o, 0)), L(ids::kBlockNumber).c_str(),
                        FormatBlockNumber(U32At(o, 4)).c_str(), L(ids::kStatus).c_str(),
                        FileStatusText(ByteAt(o, 8)).c_str(), L(ids::kOptionalText).c_str(), TextFrom(o, 9).c_str());
            break;
        case 7: {
            const DWORD permissions = U16At(o, 16);
            CString granted;
            if (permissions != 0)
                granted.Format(" %s (%s)", L(ids::kPermissions).c_str(),
                               GetFields(Fields::Permissions).Format(permissions, ':').c_str());
            text.Format("%s (%s) %s (%s) %s (%s) %s (%s)%s %s (%u)", L(ids::kFileName).c_str(),
                        TextAt(o, U16At(o, 0), U16At(o, 2)).c_str(), L(ids::kType).c_str(),
                        FileTypeText(static_cast<int>(U16At(o, 4))).c_str(), L(ids::kFileSize).c_str(),
                        FormatCountOrUnknown(static_cast<LONG>(U32At(o, 6))).c_str(), L(ids::kTimeOfCreation).c_str(),
                        TimeAt(o, 10).c_str(), granted.c_str(), L(ids::kRequestId).c_str(),
                        static_cast<unsigned>(U16At(o, 18)));
            break;
        }
        case 8: text.Format("%s (%s)", L(ids::kFileDescriptor).c_str(), TextFrom(o, 0).c_str()); break;
        default: text = ValueText(f.value, DSP_HEX); break;
        }
        return FieldLayout::None;
    }
    case kMarkAuth: {
        const std::vector<BYTE> o = f.value.GetBytes();
        const auto fixed = static_cast<ULONGLONG>(f.value.GetAttribute2());
        const auto low = static_cast<int>(static_cast<DWORD>(fixed));
        const auto high = static_cast<DWORD>(fixed >> 32);
        auto L = [](UINT id) { return Load(id); };
        switch (field) {
        case 1:
            text.Format("%s (%d) %s (%d) %s (%s) %s (%s)", L(ids::kChallengeSequence).c_str(), low,
                        L(ids::kUserNumber).c_str(), static_cast<int>(high & 0xFFFF), L(ids::kHmacAlgorithm).c_str(),
                        HmacAlgorithmText(static_cast<int>((high >> 16) & 0xFF)).c_str(),
                        L(ids::kChallengeReason).c_str(), ChallengeReasonText(static_cast<int>(high >> 24)).c_str());
            break;
        case 2:
        case 3:
            text.Format("%s (%d) %s (%d)", L(ids::kChallengeSequence).c_str(), low, L(ids::kUserNumber).c_str(),
                        static_cast<int>(high & 0xFFFF));
            break;
        case 4: text.Format("%s (%d)", L(ids::kUserNumber).c_str(), low & 0xFFFF); break;
        case 5:
            text.Format("%s (%d) %s (%d) %s (%s) %s (%s) %s (%s)", L(ids::kKeyChangeSequence).c_str(), low,
                        L(ids::kUserNumber).c_str(), static_cast<int>(high & 0xFFFF), L(ids::kKeyWrapAlgorithm).c_str(),
                        KeyWrapAlgorithmText(static_cast<int>((high >> 16) & 0xFF)).c_str(), L(ids::kKeyStatus).c_str(),
                        KeyStatusText(static_cast<int>(high >> 24)).c_str(), L(ids::kHmacAlgorithm).c_str(),
                        HmacAlgorithmText(ByteAt(o, 0)).c_str());
            break;
        case 6:
            text.Format("%s (%d) %s (%d)", L(ids::kKeyChangeSequence).c_str(), low, L(ids::kUserNumber).c_str(),
                        static_cast<int>(high & 0xFFFF));
            break;
        case 7: {
            text.Format("%s (%d) %s (%d) %s (%u) %s (%s)", L(ids::kChallengeSequence).c_str(), low,
                        L(ids::kUserNumber).c_str(), static_cast<int>(high & 0xFFFF), L(ids::kAssociationId).c_str(),
                        static_cast<unsigned>(high >> 16), L(ids::kErrorCode).c_str(),
                        AuthErrorText(ByteAt(o, 0)).c_str());
            CString stamp;
            FormatTimestamp(stamp, f.value, 1);
            if (!stamp.IsEmpty()) text += " " + stamp;
            const CString message = TextFrom(o, 1);
            if (!message.IsEmpty()) text += " " + message;
            break;
        }
        case 9: text = Load(ids::kHmacValue); break;
        default: break;
        }
        return FieldLayout::None;
    }
    default: break;
    }
    // The object header values: a caption, " " and the number (every
    // object header of every message shows these).
    auto captioned = [&](HeaderCaptionId caption, int format) {
        text = HeaderCaption(caption);
        text += ' ';
        AppendDisplayValue(text, f.value, format);
    };
    switch (field) {
    case kValueGroup:
        // As "%s (%s %s)" wrote them.
        text.str().assign(ObjectGroupName(static_cast<int>(f.value.GetInt64())).UpToNul());
        text += " (";
        text.str() += HeaderCaption(HeaderCaptionId::Object).UpToNul();
        text += ' ';
        AppendDisplayValue(text, f.value, DSP_DECIMAL);
        text += ')';
        break;
    case kValueVariation: captioned(HeaderCaptionId::Var, DSP_DECIMAL); break;
    case kValueQualifier: captioned(HeaderCaptionId::Qualifier, DSP_HEX); break;
    case kValueStart: captioned(HeaderCaptionId::Start, DSP_DECIMAL); break;
    case kValueStop: captioned(HeaderCaptionId::Stop, DSP_DECIMAL); break;
    case kValueCount: captioned(HeaderCaptionId::Count, DSP_DECIMAL); break;
    case kValueIndex: captioned(HeaderCaptionId::Index, DSP_DECIMAL); break;
    case kValueSize: captioned(HeaderCaptionId::ObjectSize, DSP_DECIMAL); break;
    default: text = " " + ValueText(f.value, DSP_HEX); break;
    }
    return FieldLayout::None;
}

void CProtocolAsynchDNP::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (!value.HasAttribute2()) return;
    const auto flags = static_cast<DWORD>(value.GetAttribute2() & 0xFF);
    switch (key.part[PointKey::PointType]) {
    case 1:
    case 2: GetFields(Fields::BinaryFlags).AppendFormat(text, flags, ':'); break;
    case 3: GetFields(Fields::BinaryFlags).AppendFormat(text, flags & 0x1F, ':'); break;
    case 4:
    case 5: GetFields(Fields::AnalogFlags).AppendFormat(text, flags, ':'); break;
    case 6:
    case 7: GetFields(Fields::CounterFlags).AppendFormat(text, flags, ':'); break;
    case 9: text = ControlStatusText(static_cast<int>(flags)); break;
    case 10: text.Format("%u", static_cast<unsigned>(flags)); break;
    default: break;
    }
}
