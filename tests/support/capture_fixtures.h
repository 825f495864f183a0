// Test and benchmark support: typical line messages made from a number, so
// that a message read back can be compared with the one written.
#pragma once

#include <memory>
#include <vector>

#include "core/message.h"

namespace kxtest {

// A frame (every seventh a line-state event) with `lineBytes` characters,
// one span each, and a value for every four characters (at most four); the
// text carries the id.
inline std::unique_ptr<CKTMessage> MakeCaptureMessage(int id, int lineBytes) {
    auto m = std::make_unique<CKTMessage>(id % 7 == 3 ? MK_LINE_STATE : MK_FRAME);
    m->SetText(CString::Formatted("message %d", id));
    m->SetStartTime(CQorDateTime(45000.0 + id / 86400.0));
    m->SetEndTime(CQorDateTime(45000.0 + (id + 0.5) / 86400.0));
    m->SetChannel(id % 2);
    m->SetCode(id);
    m->SetIcon(id % 5);
    m->SetDisplay(id % 5 != 0);
    m->SetResponseGap(id % 100);
    m->SetErrorFlags(static_cast<DWORD>(id) & (MEF_PARITY | MEF_CHECK_CODE));
    m->Reset(2);
    m->SetParamValue(0, id % 250);
    const int values = std::min(4, (lineBytes + 3) / 4);
    for (int i = 0; i < lineBytes; ++i)
        m->AddSpan((id + i) & 0xFF, 0, 0, std::min(i / 4, values - 1), i / 4 < values ? 1 : 0, FALSE);
    for (int v = 0; v < values; ++v) {
        PointKey key;
        key.Init(0, id % 16, NOT_SET, 1, 2, v);
        m->InsertValue(static_cast<UINT>(v), CQorTypeData(id * 10 + v, 16, TD_UNSIGNED), key, ET_CONSTANT, DSP_HEX,
                       v * 4, 4, FALSE);
    }
    return m;
}

// The capture record of a message (without the link in front of it).
inline std::vector<BYTE> CaptureRecordBytes(const CKTMessage& m) {
    std::vector<BYTE> bytes;
    m.AppendRecord(bytes);
    return bytes;
}

}  // namespace kxtest
