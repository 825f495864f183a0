// Messages whose fields the test protocol shows as written: each value is a
// text, "|" in front asks for a new line, and each field has one raw
// character (its index) linked to it.
#pragma once

#include <memory>
#include <vector>

#include "core/message.h"
#include "engine/protocol/protocol.h"

namespace kxtest {

class TextFieldProtocol : public CProtocol {
public:
    FieldLayout FormatField(CString& text, const CKTMessage& message, int valueIndex, int,
                            const ComponentList&) override {
        CQorTypeData value;
        if (valueIndex < 0 || !message.GetValueData(static_cast<UINT>(valueIndex), value)) return FieldLayout::NoValue;
        text = value.GetText();
        if (text.Left(1) == "|") {
            text = text.Mid(1);
            return FieldLayout::NewLine;
        }
        return FieldLayout::None;
    }
    // Characters written by this class itself, through the call per character.
    bool PlainRawCharacters() const override { return false; }
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override {
        int low = 0, high = 0, flags = 0;
        if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags))
            return FieldLayout::NoValue;
        text.Format("%02X", low & 0xFF);
        return FieldLayout::None;
    }
};

inline std::unique_ptr<CKTMessage> MakeFieldMessage(int channel, const char* name, const std::vector<CString>& fields,
                                                    DWORD errors = 0, int kind = MK_FRAME) {
    auto m = std::make_unique<CKTMessage>(kind);
    m->SetChannel(channel);
    m->SetText(name);
    m->SetErrorFlags(errors);
    for (size_t i = 0; i < fields.size(); ++i) {
        const int v = static_cast<int>(i);
        m->InsertValue(static_cast<UINT>(v), CQorTypeData(fields[i]), PointKey(), ET_DATA, 0, v, 1, FALSE);
        m->AddSpan(v, 0, 0, v, 1, FALSE);
    }
    return m;
}

}  // namespace kxtest
