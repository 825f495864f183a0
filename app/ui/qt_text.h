// Conversions between the program's values and Qt's.
#pragma once

#include <QColor>
#include <QString>

#include "platform/cstring.h"
#include "platform/types.h"

inline QString ToQString(const CString& s) { return QString::fromUtf8(s.c_str(), s.GetLength()); }
inline CString FromQString(const QString& s) { return CString(s.toStdString()); }

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQColor(const QColor& c) {
    return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}
