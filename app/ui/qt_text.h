// Conversions between the program's values and Qt's.
#pragma once

#include <QColor>
#include <QString>

#include "core/text_scan.h"
#include "platform/cstring.h"
#include "platform/types.h"

// A text that is not valid UTF-8 is shown with its stray octets as \xNN
// instead of replacement characters, so that what is on file shows as it is.
inline QString ToQString(const CString& s) {
    if (text_scan::IsValidUtf8(s.view())) return QString::fromUtf8(s.c_str(), s.GetLength());
    return QString::fromStdString(text_scan::EscapeInvalidUtf8(s.view()));
}
inline CString FromQString(const QString& s) { return CString(s.toStdString()); }

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQColor(const QColor& c) {
    return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}
