/*
 * Connects the controls of a settings page to its change cycle and opens the standard dialogs the
 * pages use. A user's signal from a watched control goes through Change to the page base, which
 * checks and stores the values; a failed check ends in Refuse, which warns through the document's
 * host, reloads the controls and gives the focus back. A load counter and two flags on the page
 * keep this path from starting again while controls are filled, a cycle runs or a refusal is said.
 * The dialogs sit in one shared table of functions, so a replaced entry serves later callers too.
 */
#include "app/ui/settings/settings_pages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QPalette>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/qt_text.h"
#include "platform/known_hosts.h"

CKTSettingsPage::CKTSettingsPage(SettingsPageId pageId) : CKTPageBase(pageId) {}

// A nested call returns without storing; the outer cycle finishes the work and then clears the
// flag for the next user action.
void CKTSettingsPage::Change() {
    if (m_inChange) return;
    m_inChange = true;
    OnControlChange();
    m_inChange = false;
}

// clicked follows a user's click and not setChecked, so code that ticks a box itself has to call
// Change to get it stored.
void CKTSettingsPage::Watch(QCheckBox* box) {
    connect(box, &QCheckBox::clicked, this, [this] {
        if (!Loading()) Change();
    });
}

void CKTSettingsPage::Watch(QButtonGroup* group) {
    connect(group, &QButtonGroup::idClicked, this, [this] {
        if (!Loading()) Change();
    });
}

// activated comes from a user's pick, unlike currentIndexChanged, which refilling the list would
// send as well.
void CKTSettingsPage::Watch(QComboBox* combo) {
    connect(combo, qOverload<int>(&QComboBox::activated), this, [this] {
        if (!Loading()) Change();
    });
}

// setText does not send editingFinished, so a button that fills an edit must call Change itself.
// An edit that is disabled is passed over, as losing the focus that way is no entry by the user.
void CKTSettingsPage::Watch(QLineEdit* edit) {
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
        // editingFinished comes on focus loss too; an edit left as it was
        // stores nothing new anyway, but is still checked.
        if (!Loading() && edit->isEnabled()) Change();
    });
}

// Without a document there is no host to ask, and the text is dropped.
void CKTSettingsPage::Warn(const QString& text) {
    CParloVornDoc* doc = Doc();
    if (!doc) return;
    DocPrompt prompt;
    prompt.text = FromQString(text);
    prompt.icon = MsgIcon::Warning;
    prompt.always = true;  // a refused value is always said
    doc->GetHost().Ask(prompt);
}

// The box comes first and the reload after it, under a LoadGuard, so the refilled controls do not
// start a store of their own. A null control gets the warning and the reload, but no focus.
void CKTSettingsPage::Refuse(QWidget* control, const QString& text) {
    if (m_refusing) return;
    m_refusing = true;
    Warn(text);
    if (Doc()) {
        LoadGuard guard(*this);
        ShowStored();
    }
    m_refusing = false;
    if (!control) return;
    // The box hands the activation back to the window it covered, not
    // always to this page's: the page's window is made active again and the
    // control gets the focus, now and once the box's events are through.
    auto focus = [page = QPointer<CKTSettingsPage>(this), control = QPointer<QWidget>(control)] {
        // The queued call may come after the page or the control is gone, hence the QPointers; a
        // control that is hidden by then does not take the focus.
        if (!page || !control || !control->isVisible()) return;
        control->window()->activateWindow();
        control->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
    };
    focus();
    QTimer::singleShot(0, this, focus);
}

// With 0..65535, "70000" parses but is out of range, and "12a" or an empty edit does not parse;
// all are refused. value is written on success alone. After a refusal the edit may already show
// the stored number, so a caller should stop there.
bool CKTSettingsPage::ReadInt(QLineEdit* edit, long long lo, long long hi, long long& value) {
    bool ok = false;
    const long long v = edit->text().trimmed().toLongLong(&ok);
    if (!ok || v < lo || v > hi) {
        Refuse(edit, QString("Please enter an integer between %1 and %2.").arg(lo).arg(hi));
        return false;
    }
    value = v;
    return true;
}

// The upper bound keeps a number of seconds storable as milliseconds: 2147483 * 1000 is
// 2147483000, which still fits a 32-bit int.
bool CKTSettingsPage::ReadDouble(QLineEdit* edit, double& value) {
    bool ok = false;
    const double v = edit->text().trimmed().toDouble(&ok);
    if (!ok || v < 0 || v > 2147483.0) {
        Refuse(edit, "Please enter a number.");
        return false;
    }
    value = v;
    return true;
}

bool CKTSettingsPage::Running() const {
    CParloVornDoc* doc = Doc();
    return doc && doc->IsRunning();
}

// A key that was absent counts as a change even when GetInt would have answered the same number,
// and the write makes it present from then on.
bool CKTSettingsPage::StoreInt(CKTDict& dict, const char* key, int value) {
    const bool changed = !dict.Has(key) || dict.GetInt(key) != value;
    dict.SetInt(key, value);
    return changed;
}

bool CKTSettingsPage::StoreText(CKTDict& dict, const char* key, const CString& text) {
    const bool changed = !dict.Has(key) || dict.GetString(key) != text;
    dict.SetString(key, text);
    return changed;
}

QButtonGroup* CKTSettingsPage::AddRadios(QWidget* parent, QGridLayout* grid, int row, int column,
                                         const std::vector<const char*>& captions) {
    auto* group = new QButtonGroup(parent);
    for (size_t i = 0; i < captions.size(); ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(captions[i]), parent);
        group->addButton(radio, static_cast<int>(i));
        grid->addWidget(radio, row + static_cast<int>(i), column);
    }
    return group;
}

// The table is filled on the first call and handed out by reference, so assigning to a member
// replaces that dialog for the rest of the run.
SettingsDialogs& SettingsPageDialogs() {
    static SettingsDialogs dialogs = [] {
        SettingsDialogs d;
        d.color = [](const QColor& initial, QWidget* parent) -> std::optional<QColor> {
            const QColor c = QColorDialog::getColor(initial, parent);
            if (!c.isValid()) return std::nullopt;
            return c;
        };
        d.font = [](const QFont& initial, QWidget* parent) -> std::optional<QFont> {
            bool ok = false;
            const QFont f = QFontDialog::getFont(&ok, initial, parent, QString(), QFontDialog::DontUseNativeDialog);
            if (!ok) return std::nullopt;
            return f;
        };
        d.file = [](const QString& start, const QString& filter, QWidget* parent) -> std::optional<QString> {
            // A save dialog also takes the name of a file that does not exist yet; the overwrite
            // question is turned off because picking a file here writes nothing.
            const QString path = QFileDialog::getSaveFileName(parent, QString(), start, filter, nullptr,
                                                              QFileDialog::DontConfirmOverwrite);
            if (path.isEmpty()) return std::nullopt;
            return path;
        };
        d.computer = [](QWidget* parent) -> std::optional<QString> {
            QStringList names;
            for (const CString& name : KnownComputers()) names << ToQString(name);
            if (names.isEmpty()) return std::nullopt;
            bool ok = false;
            // The list is editable, so a name that is not in it can be typed.
            const QString chosen =
                QInputDialog::getItem(parent, "Select Computer", "Computer:", names, 0, true, &ok).trimmed();
            if (!ok || chosen.isEmpty()) return std::nullopt;
            return chosen;
        };
        d.emulatedAdapter = [](QWidget* parent) -> std::optional<QString> {
            bool ok = false;
            const QString text = QInputDialog::
                getText(parent, "Add Emulated Adapter",
                        "Settings (key=value items separated by \";\"):\n"
                        "kind=usb|card|pcmcia; tap=DEVICE_A,DEVICE_B; format=BAUD,DATABITS,PARITY,STOPBITS\n"
                        "join=SOCKET: port A on one line with the port A of an adapter joined to the same socket",
                        QLineEdit::Normal, "kind=usb; tap=/dev/ttyUSB0,/dev/ttyUSB1; format=9600,8,N,1", &ok);
            if (!ok || text.trimmed().isEmpty()) return std::nullopt;
            return text.trimmed();
        };
        d.removeDevice = [](const std::vector<QString>& added, QWidget* parent) -> std::optional<QString> {
            QStringList paths;
            for (const QString& p : added) paths << p;
            if (paths.isEmpty()) return std::nullopt;
            bool ok = false;
            const QString chosen =
                QInputDialog::getItem(parent, "Remove Device", "Device to take off the list:", paths, 0, false, &ok);
            if (!ok || chosen.isEmpty()) return std::nullopt;
            return chosen;
        };
        d.device = [](QWidget* parent) -> std::optional<QString> {
            // A symbolic link is returned under its own path and not that of its target, which may
            // change when devices are plugged in again.
            const QString path = QFileDialog::getOpenFileName(parent, "Add Serial Device", "/dev", QString(), nullptr,
                                                              QFileDialog::DontResolveSymlinks);
            if (path.isEmpty()) return std::nullopt;
            return path;
        };
        return d;
    }();
    return dialogs;
}

// Reads the palette as it is at the call; a later change of the desktop's colours needs another
// call.
void ApplyDesktopColors() {
    // The title bar's colours of the old desktops are the selection's here.
    const QPalette palette = QApplication::palette();
    SystemColors colors;
    colors.activeCaption = FromQColor(palette.color(QPalette::Active, QPalette::Highlight));
    colors.captionText = FromQColor(palette.color(QPalette::Active, QPalette::HighlightedText));
    colors.inactiveCaption = FromQColor(palette.color(QPalette::Active, QPalette::Dark));
    colors.highlight = FromQColor(palette.color(QPalette::Active, QPalette::Highlight));
    CParloVornDoc::SetSystemColors(colors);
}
