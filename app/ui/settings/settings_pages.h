// The settings pages of the fixed sheets: Communication (Channel, Line,
// Modem Timing, Delays; Filters and Monitor for network protocols), Display
// (General, Colors and Fonts, Formats), Auxiliary Files (Capture, Event Log),
// Timeline, Events and the first three pages of the Protocol-specific sheet
// (Exchange Defaults, Message Time, Force Errors).
//
// Each page registers itself for its page id, so a sheet that lists the id
// gets it. Every control change runs the page base's cycle: the values are
// checked (a bad one is refused with a message and nothing is stored), stored
// into the document and, when something changed, the document is marked and
// its views told.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QString>

#include "app/ui/settings/property_sheet_frame.h"
#include "core/dict.h"

class QGridLayout;
class QLabel;

// What every page here shares: connecting controls to the change cycle
// (not while the page loads them), reading numbers, and the warning box.
class CKTSettingsPage : public CKTPageBase {
public:
    explicit CKTSettingsPage(SettingsPageId pageId);

protected:
    // The change cycle, once: a warning that moves the focus makes the edit
    // left behind report its end again, which must not ask twice.
    void Change();

    // While a page fills its controls their signals do not store.
    bool Loading() const { return m_loading > 0; }
    struct LoadGuard {
        explicit LoadGuard(CKTSettingsPage& p) : page(p) { ++page.m_loading; }
        ~LoadGuard() { --page.m_loading; }
        LoadGuard(const LoadGuard&) = delete;
        LoadGuard& operator=(const LoadGuard&) = delete;
        CKTSettingsPage& page;
    };

    // The change cycle on a click, a selection or an edit that is left.
    void Watch(QCheckBox* box);
    void Watch(QButtonGroup* group);
    void Watch(QComboBox* combo);
    void Watch(QLineEdit* edit);

    // A message box through the document's host ("Kestrix" warning).
    void Warn(const QString& text);
    // A value the page cannot take: the reason is said once (the focus
    // change of the message box itself ends the edit again, and that is not
    // asked about a second time), the controls show again what the document
    // holds, and the focus goes back to the control.
    void Refuse(QWidget* control, const QString& text);
    // While a refusal is being said.
    bool Refusing() const { return m_refusing; }
    // After a refusal: the controls show the document's values. The page is
    // loaded again unless a page knows better.
    virtual void ShowStored() { LoadSettings(); }
    // The whole number an edit holds, within lo..hi; else a warning, the
    // focus on the edit, and false.
    bool ReadInt(QLineEdit* edit, long long lo, long long hi, long long& value);
    // A decimal number; else a warning and false.
    bool ReadDouble(QLineEdit* edit, double& value);

    // The document has a runner.
    bool Running() const;

    // Writes an integer or text key; true when it differs from what was there.
    static bool StoreInt(CKTDict& dict, const char* key, int value);
    static bool StoreText(CKTDict& dict, const char* key, const CString& text);

    // Puts a radio group of captions into a grid column; the ids are the indexes.
    static QButtonGroup* AddRadios(QWidget* parent, QGridLayout* grid, int row, int column,
                                   const std::vector<const char*>& captions);

private:
    int m_loading = 0;
    bool m_inChange = false;
    bool m_refusing = false;
};

// The texts of the pages' messages.
namespace settings_text {
inline const char* const kInvalidDataValue = "Invalid data value entered";
inline const char* const kPortCannotSupport = "The selected port can not support the current protocol.";
inline const char* const kAny = "Any";
inline const char* const kNone = "None";
}  // namespace settings_text

// The standard dialogs the pages open; each answers nothing on Cancel.
// Tests put their own answers in place of the user's.
struct SettingsDialogs {
    std::function<std::optional<QColor>(const QColor& initial, QWidget* parent)> color;
    std::function<std::optional<QFont>(const QFont& initial, QWidget* parent)> font;
    // An Open dialog: the start folder or file, the filter, the title.
    std::function<std::optional<QString>(const QString& start, const QString& filter, QWidget* parent)> file;
    // A serial device node to add as a port.
    std::function<std::optional<QString>(QWidget* parent)> device;
    // One of the devices added before (their paths), to take off the list.
    std::function<std::optional<QString>(const std::vector<QString>& added, QWidget* parent)> removeDevice;
    // The settings text of an emulated line adapter to add.
    std::function<std::optional<QString>(QWidget* parent)> emulatedAdapter;
    // A computer of the network (the names and addresses this machine
    // knows, or one typed in); nothing when none is known, as when the
    // network cannot be looked at.
    std::function<std::optional<QString>(QWidget* parent)> computer;
};
// The dialogs in use (Qt's own unless replaced).
SettingsDialogs& SettingsPageDialogs();

// The desktop's colours become the source of the documents' default colours.
void ApplyDesktopColors();
