// The pages of the Display, Auxiliary Files, Timeline and Events sheets: how
// messages are shown, their colours and font, the default point formats, the
// capture and event-log files, the time line and which events are acted on.

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/qt_text.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/views/line_view.h"
#include "core/value_text.h"

namespace {

// ---- General -----------------------------------------------------------------------

class CKTPageDisplay : public CKTSettingsPage {
public:
    // Builds the two radio groups and two check boxes. The button ids count up in the order of the
    // labels, and the rest of the class relies on that: the time format id is stored as it is,
    // while the raw format id is an index into kCodes. Reordering the labels would change the
    // meaning of stored settings.
    CKTPageDisplay() : CKTSettingsPage(SettingsPageId::Display) {
        auto* grid = new QGridLayout(this);
        auto* time = new QGroupBox("Time Format", this);
        auto* timeGrid = new QGridLayout(time);
        m_time = AddRadios(time, timeGrid, 0, 0, {"&None", "&HH:MM:DD", "HH:MM:DD.&MMM"});
        m_time->setObjectName("time_format");
        auto* raw = new QGroupBox("Line Monitor - Raw Format", this);
        auto* rawGrid = new QGridLayout(raw);
        m_raw = AddRadios(raw, rawGrid, 0, 0, {"&Hex", "&Octal", "&Decimal", "&Binary", "&ASCII"});
        m_raw->setObjectName("raw_format");
        grid->addWidget(time, 0, 0);
        grid->addWidget(raw, 0, 1, 2, 1);
        m_selExch = new QCheckBox("Display-enabled &Exchanges Only", this);
        m_selExch->setObjectName("sel_exch");
        m_rtuTime = new QCheckBox("RT&U Response Time", this);
        m_rtuTime->setObjectName("disp_rtu_response_time");
        grid->addWidget(m_selExch, 2, 0, 1, 2);
        grid->addWidget(m_rtuTime, 3, 0, 1, 2);
        grid->setRowStretch(4, 1);
        // These two choices, HH:MM:DD and Hex, are what a document without the keys shows, since
        // LoadSettings leaves a control alone when its key is absent. They are set before the
        // Watch calls, while the page is still being built.
        m_time->button(1)->setChecked(true);
        m_raw->button(0)->setChecked(true);
        Watch(m_time);
        Watch(m_raw);
        Watch(m_selExch);
        Watch(m_rtuTime);
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        const CKTDict& s = doc->GetSettings();
        // A key the document lacks leaves what the page showed.
        if (s.Has("time_format")) {
            const int t = s.GetInt("time_format");
            // A value outside 0 to 2 is ignored and the present choice stays. The range test also
            // matters because a button group returns null for an id it does not have.
            if (t >= 0 && t <= 2) m_time->button(t)->setChecked(true);
        }
        // Unlike the time format, an unknown code here does change the page: CodeToIndex turns it
        // into index 0, so Hex gets checked.
        if (s.Has("raw_format")) m_raw->button(CodeToIndex(s.GetInt("raw_format")))->setChecked(true);
        if (s.Has("sel_exch")) m_selExch->setChecked(s.GetInt("sel_exch") != 0);
        if (s.Has("disp_rtu_response_time")) m_rtuTime->setChecked(s.GetInt("disp_rtu_response_time") != 0);
        return true;
    }

    // StoreInt's results are gathered with |= and not with ||, because || would stop at the first
    // change and leave the later keys unwritten.
    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        // checkedId gives -1 when no button is checked; max turns that into the first choice. On
        // the next line it also keeps -1 from being used as an index into kCodes.
        bool changed = StoreInt(s, "time_format", std::max(0, m_time->checkedId()));
        changed |= StoreInt(s, "raw_format", kCodes[std::max(0, m_raw->checkedId())]);
        changed |= StoreInt(s, "sel_exch", m_selExch->isChecked() ? 1 : 0);
        changed |= StoreInt(s, "disp_rtu_response_time", m_rtuTime->isChecked() ? 1 : 0);
        return changed;
    }

private:
    // Stored codes by button position, so the order must match the labels given to AddRadios. For
    // example, Binary is button 3 and is stored as 11; on loading, CodeToIndex(11) leads back to
    // button 3.
    static constexpr int kCodes[5] = {3, 2, 1, 11, 4};  // Hex, Octal, Decimal, Binary, ASCII
    // The inverse of kCodes, by linear search. A code that is not in the table gives 0, so the
    // result can be used as a button id without a further test.
    static int CodeToIndex(int code) {
        for (int i = 0; i < 5; ++i)
            if (kCodes[i] == code) return i;
        return 0;
    }

    QButtonGroup* m_time;
    QButtonGroup* m_raw;
    QCheckBox* m_selExch;
    QCheckBox* m_rtuTime;
};

// ---- Colors and Fonts --------------------------------------------------------------------

// A preview of the lines of one direction in the document's colours and font.
class CColorSample : public QLabel {
public:
    CColorSample(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setMinimumHeight(36);
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    }
    // Takes a complete look at once. The explicit update is needed because the colours are plain
    // members: changing them would not cause a repaint by itself, and setFont need not do so when
    // the font is unchanged.
    void SetLook(COLORREF back, COLORREF text, const QFont& font) {
        m_back = ToQColor(back);
        m_text = ToQColor(text);
        setFont(font);
        update();
    }
    QColor Back() const { return m_back; }

protected:
    // Replaces the label's own painting, so background, text and frame all have to be drawn here.
    // The fill covers the whole widget and must come first; the frame comes last so that neither
    // fill nor text hides it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_back);
        p.setPen(m_text);
        p.setFont(font());
        // The text is kept 6 pixels away from the left and right edges.
        p.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        drawFrame(&p);
    }

private:
    QColor m_back = Qt::white;
    QColor m_text = Qt::black;
};

// Edits a working copy, m_colors and m_font. The colour and font dialogs change that copy and the
// samples, and the document gets the values in StoreSettings. Reset is the exception: it works on
// the document at once.
class CKTPageColor : public CKTSettingsPage {
public:
    CKTPageColor() : CKTSettingsPage(SettingsPageId::Color) {
        auto* layout = new QVBoxLayout(this);
        auto* group = new QGroupBox("Monitor Colors and Font", this);
        layout->addWidget(group);
        layout->addStretch(1);
        auto* grid = new QGridLayout(group);
        m_sample[0] = new CColorSample("--> Request", group);
        m_sample[1] = new CColorSample("<-- Response", group);
        m_sample[0]->setObjectName("requestSample");
        m_sample[1]->setObjectName("responseSample");
        grid->addWidget(m_sample[0], 0, 0, 1, 2);
        grid->addWidget(m_sample[1], 0, 2, 1, 2);
        // Request background, request text, response background, response text.
        const char* names[4] = {"colorreqbg", "colorreqtx", "colorrspbg", "colorrsptx"};
        const char* captions[4] = {"Background Color...", "Text Color...", "Background Color...", "Text Color..."};
        // The loop index is both the column of the button and the index into m_colors. As each
        // sample spans two columns, the background and text buttons of a direction stand right
        // below its sample.
        for (int i = 0; i < 4; ++i) {
            auto* button = new QPushButton(captions[i], group);
            button->setObjectName(names[i]);
            grid->addWidget(button, 1, i);
            // The index is captured by value, because the loop variable is gone by the time the
            // button is clicked.
            connect(button, &QPushButton::clicked, this, [this, i] { ChooseColor(i); });
        }
        auto* font = new QPushButton("Font...", group);
        font->setObjectName("font");
        auto* reset = new QPushButton("Reset ", group);
        reset->setObjectName("reset");
        grid->addWidget(font, 2, 0);
        grid->addWidget(reset, 2, 3);
        connect(font, &QPushButton::clicked, this, [this] { ChooseFont(); });
        connect(reset, &QPushButton::clicked, this, [this] { Reset(); });
    }

    // Fills the working copy from the document and redraws the samples. Reset calls this too, to
    // bring the page in line with the defaults it has just set.
    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        // Request background, request text, response background, response text: the same order as
        // the buttons, ShowSamples and StoreSettings use.
        m_colors = {doc->GetRequestBackColor(), doc->GetRequestTextColor(), doc->GetResponseBackColor(),
                    doc->GetResponseTextColor()};
        m_font = doc->GetMessageFont();
        ShowSamples();
        return true;
    }

    bool StoreSettings() override {
        CParloVornDoc* doc = Doc();
        // Only a real change marks the document (closing the sheet on this
        // page must not).
        const std::array<COLORREF, 4> before = {doc->GetRequestBackColor(), doc->GetRequestTextColor(),
                                                doc->GetResponseBackColor(), doc->GetResponseTextColor()};
        // The comparison has to be made before the setters run; afterwards the document's font
        // would always equal m_font and a font change would go unnoticed.
        const bool changed = before != m_colors || !(doc->GetMessageFont() == m_font);
        doc->SetRequestBackColor(m_colors[0]);
        doc->SetRequestTextColor(m_colors[1]);
        doc->SetResponseBackColor(m_colors[2]);
        doc->SetResponseTextColor(m_colors[3]);
        doc->SetMessageFont(m_font);
        return changed;
    }

private:
    // Turns m_font into a font that can be shown, filling gaps without altering m_font: an empty
    // face becomes Courier New and a height of zero or less becomes 10. A document with neither
    // set is thus previewed in Courier New 10, and cancelling the font dialog leaves the stored
    // values as they were.
    QFont MessageFont() const {
        const CString face = m_font.lfFaceName.IsEmpty() ? CString("Courier New") : m_font.lfFaceName;
        return CParloViewProto::MakeFont(face, m_font.lfHeight > 0 ? m_font.lfHeight : 10, m_font.lfWeight,
                                         m_font.lfItalic != 0);
    }
    void ShowSamples() {
        const QFont font = MessageFont();
        m_sample[0]->SetLook(m_colors[0], m_colors[1], font);
        m_sample[1]->SetLook(m_colors[2], m_colors[3], font);
    }
    // Opens the colour dialog on the present colour. A cancelled dialog returns no value, and then
    // neither the working copy nor the changed state is touched.
    void ChooseColor(int index) {
        if (!Doc()) return;
        const auto chosen = SettingsPageDialogs().color(ToQColor(m_colors[static_cast<size_t>(index)]), this);
        if (!chosen) return;
        m_colors[static_cast<size_t>(index)] = FromQColor(*chosen);
        Change();
        ShowSamples();
    }
    void ChooseFont() {
        if (!Doc()) return;
        const auto chosen = SettingsPageDialogs().font(MessageFont(), this);
        if (!chosen) return;
        // The family name is cut to the number of characters LogFont allows for a face.
        m_font.lfFaceName = FirstCharacters(FromQString(chosen->family()), LogFont::kFaceChars);
        // A font whose size was given in pixels reports -1 for both point sizes; the next line
        // then falls back to a height of 10.
        const int points = chosen->pointSize() > 0 ? chosen->pointSize() : qRound(chosen->pointSizeF());
        m_font.lfHeight = points > 0 ? points : 10;
        m_font.lfWeight = chosen->weight();
        m_font.lfItalic = chosen->italic() ? 1 : 0;
        Change();
        ShowSamples();
    }
    // Takes effect on the document immediately, without waiting for StoreSettings. It therefore
    // has to mark the document as modified and notify the views itself.
    void Reset() {
        CParloVornDoc* doc = Doc();
        if (!doc) return;
        doc->SetDefaultColorsAndFont();
        // Without this reload the page would keep the old colours and font in its working copy,
        // and the next StoreSettings would write them back over the defaults.
        LoadSettings();
        GetDocument()->SetModifiedFlag(true);
        GetDocument()->UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
        doc->RebuildPalette();
        ShowSamples();
    }
    static CString FirstCharacters(const CString& s, int count) { return s.GetLength() > count ? s.Left(count) : s; }

    std::array<COLORREF, 4> m_colors{};
    LogFont m_font;
    CColorSample* m_sample[2] = {};
};

// ---- [Point] Formats ---------------------------------------------------------------------

struct FormatItem {
    const char* text;
    // The number kept in the document. The text is for display, so captions can be reworded
    // without affecting stored settings.
    int code;
};
// Describes one row of the page: its label, its combo box and the setting behind it. The key
// serves both as the dictionary key and as the object name of the combo box. The default code
// should occur in the items, or a document without the key would show an empty selection.
struct FormatList {
    const char* caption;
    const char* key;
    int defaultCode;
    std::vector<FormatItem> items;
};

// Shared by the Digital and MCD rows. It must stay above kFormatLists, which copies it during
// initialisation; objects in one source file are initialised in the order of their definitions.
const std::vector<FormatItem> kDigitalFormats = {{"Decimal", 1},         {"Octal", 2},           {"Hex", 3},
                                                 {"ASCII", 4},           {"Binary", 11},         {"Unsigned Dec.", 14},
                                                 {"1 bit per Point", 8}, {"2 bits per Point", 9}};
// The order here sets the order of the rows and also the index into m_lists. The pages load and
// store by key, so rows can be moved without affecting documents.
const FormatList kFormatLists[] = {
    {"Digital", "dsp_di", 11, kDigitalFormats},
    {"MCD", "dsp_mcd", 11, kDigitalFormats},
    {"Analog",
     "dsp_ai",
     1,
     {{"Decimal", 1},
      {"Octal", 2},
      {"Hex", 3},
      {"Float", 16},
      {"ASCII", 4},
      {"Binary", 11},
      {"Percent", 5},
      {"Volts/ma", 15}}},
    {"Pulse",
     "dsp_pi",
     14,
     {{"Decimal", 1},
      {"Octal", 2},
      {"Hex", 3},
      {"Float", 16},
      {"ASCII", 4},
      {"Binary", 11},
      {"Unsigned Dec.", 14},
      {"Percent", 5}}},
    {"Point Id Default Display Format",
     "dsp_pointid",
     14,
     {{"Decimal", 1}, {"Octal", 2}, {"Hex", 3}, {"Unsigned Dec.", 14}}},
};

// A page driven by kFormatLists: a further entry in that table gets its row, its loading and its
// storing without changes to the class.
class CKTPagePointDisp : public CKTSettingsPage {
public:
    CKTPagePointDisp() : CKTSettingsPage(SettingsPageId::PointDisplay) {
        auto* grid = new QGridLayout(this);
        int row = 0;
        for (const FormatList& list : kFormatLists) {
            auto* combo = new QComboBox(this);
            combo->setObjectName(list.key);
            // The code travels with the item as its data. Loading searches for it and storing
            // reads it back, so the position of an item in the list carries no meaning.
            for (const FormatItem& item : list.items) combo->addItem(item.text, item.code);
            grid->addWidget(new QLabel(list.caption, this), row, 0);
            grid->addWidget(combo, row, 1);
            m_lists.push_back(combo);
            Watch(combo);
            ++row;
        }
        grid->setRowStretch(row, 1);
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        for (size_t i = 0; i < m_lists.size(); ++i) {
            // An absent key gives the default of the row. For dsp_di that is 11, which findData
            // locates at index 4, Binary.
            const int code = doc->GetPointInfo().GetOrDefault<int>(kFormatLists[i].key, kFormatLists[i].defaultCode);
            m_lists[i]->setCurrentIndex(m_lists[i]->findData(code));  // none when the list lacks the code
        }
        return true;
    }

    bool StoreSettings() override {
        CParloVornDoc* doc = Doc();
        CKTDict& info = doc->GetPointInfo();
        bool changed = false;
        for (size_t i = 0; i < m_lists.size(); ++i) {
            // With nothing selected the key is left alone, so a code the list does not offer
            // survives. For example, 15 under dsp_di selects nothing, and storing keeps the 15
            // unless the user picks a format.
            if (m_lists[i]->currentIndex() < 0) continue;
            changed |= StoreInt(info, kFormatLists[i].key, m_lists[i]->currentData().toInt());
        }
        // Sent after the loop, so the views are told once and find all the new formats in place,
        // however many rows changed.
        if (changed) GetDocument()->UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
        return changed;
    }

private:
    // Runs parallel to kFormatLists: entry i is the combo box for list i.
    std::vector<QComboBox*> m_lists;
};

// ---- Capture and Event Log -----------------------------------------------------------

// A file name with a browse button, a size and a reset box.
class CKTFilePage : public CKTSettingsPage {
protected:
    // What sets one file page apart from another: captions, dictionary keys, defaults and the unit
    // of the size. The strings are kept as bare pointers, so they must outlive the page; the
    // derived pages pass literals.
    struct FileFields {
        const char* group;
        const char* sizeCaption;
        const char* nameKey;
        const char* defaultName;
        const char* sizeKey;
        const char* resetKey;
        int defaultReset;
        const char* extension;  // ".cpt"
        const char* filter;
        // With 20 the field counts megabytes, with 0 single bytes. The default of 0x100000 bytes
        // is therefore shown as 1 on the capture page and as 1048576 on the event log page.
        int sizeShift;  // the size is shown in units of 1 << shift bytes
    };

    // The description is copied into m_fields because the derived constructors pass a temporary,
    // while loading, validating, storing and browsing need it for as long as the page lives.
    CKTFilePage(SettingsPageId id, const FileFields& fields) : CKTSettingsPage(id), m_fields(fields) {
        auto* layout = new QVBoxLayout(this);
        auto* group = new QGroupBox(fields.group, this);
        layout->addWidget(group);
        layout->addStretch(1);
        auto* grid = new QGridLayout(group);
        grid->addWidget(new QLabel("File Name", group), 0, 0);
        m_name = new QLineEdit(group);
        m_name->setObjectName(fields.nameKey);
        m_name->setMinimumWidth(220);
        grid->addWidget(m_name, 0, 1);
        auto* browse = new QPushButton("...", group);
        browse->setObjectName("browse");
        grid->addWidget(browse, 0, 2);
        grid->addWidget(new QLabel(fields.sizeCaption, group), 1, 0);
        m_size = new QLineEdit(group);
        m_size->setObjectName(fields.sizeKey);
        grid->addWidget(m_size, 1, 1);
        m_reset = new QCheckBox("Reset File Each Time", group);
        m_reset->setObjectName(fields.resetKey);
        grid->addWidget(m_reset, 2, 0, 1, 3);
        Watch(m_name);
        Watch(m_size);
        Watch(m_reset);
        connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        const CKTDict& s = doc->GetSettings();
        const CString name = s.GetString(m_fields.nameKey);
        // An empty stored name counts as no name, so the field then offers the default.
        m_name->setText(name.IsEmpty() ? QString(m_fields.defaultName) : ToQString(name));
        m_size->setText(QString::number(s.GetOrDefault<long long>(m_fields.sizeKey, 0x100000) >> m_fields.sizeShift));
        m_reset->setChecked(s.GetOrDefault<int>(m_fields.resetKey, m_fields.defaultReset) != 0);
        return true;
    }

    // The limit is the largest 32-bit signed value, brought to the unit of the field: 2047 for
    // megabytes, 2147483647 for bytes. StoreSettings depends on this, as it shifts the number back
    // and narrows it to int; 2047 shifted by 20 is 2146435072, which still fits.
    bool ValidateControls() override {
        long long v = 0;
        return ReadInt(m_size, 0, 0x7FFFFFFFLL >> m_fields.sizeShift, v);
    }

    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        QString name = m_name->text().trimmed();
        // The extension is compared with regard to case: "trace" becomes "trace.cpt", and
        // "trace.CPT" becomes "trace.CPT.cpt". The completed name is put back into the field, so
        // the page shows what is stored.
        if (!name.endsWith(m_fields.extension, Qt::CaseSensitive)) name += m_fields.extension;
        m_name->setText(name);
        // Converts the shown unit back to bytes, the reverse of the shift in LoadSettings. The
        // text must have passed ValidateControls, since the conversion result is not tested here.
        const int size = static_cast<int>(m_size->text().trimmed().toLongLong() << m_fields.sizeShift);
        bool changed = StoreText(s, m_fields.nameKey, FromQString(name));
        changed |= StoreInt(s, m_fields.sizeKey, size);
        changed |= StoreInt(s, m_fields.resetKey, m_reset->isChecked() ? 1 : 0);
        return changed;
    }

private:
    void Browse() {
        if (!Doc()) return;
        // An existing folder is where the dialog starts; an existing file
        // is offered again.
        QString start = m_name->text().trimmed();
        while (start.size() > 1 && start.endsWith('/')) start.chop(1);
        const QFileInfo info(start);
        // For a path that does not exist, the last part alone is offered: "/gone/run.cpt" becomes
        // "run.cpt".
        if (!info.exists()) start = QFileInfo(start).fileName();
        const auto chosen = SettingsPageDialogs().file(start, m_fields.filter, this);
        // Done before the test for a cancelled dialog, so the name field gets the focus in both
        // cases.
        m_name->setFocus();
        if (!chosen) return;
        m_name->setText(*chosen);
        Change();
    }

    FileFields m_fields;
    QLineEdit* m_name;
    QLineEdit* m_size;
    QCheckBox* m_reset;
};

// Supplies the description for the capture file; all behaviour comes from CKTFilePage. The size is
// in megabytes, and the file is reset each time unless the document says otherwise.
class CKTPageCapture : public CKTFilePage {
public:
    CKTPageCapture()
        : CKTFilePage(SettingsPageId::Capture, {"Capture File Properties", "Max. File Size (MB)", "capture_file",
                                                "Capture.cpt", "capture_filesize", "capture_reset", 1, ".cpt",
                                                "QOR Vorn Capture Files (*.cpt);;All Files (*)", 20}) {}
};

// The same page for the event log, with the size in plain bytes and the reset box off by default.
class CKTPageEventLog : public CKTFilePage {
public:
    CKTPageEventLog()
        : CKTFilePage(SettingsPageId::EventLog, {"Event Log File Properties", "Maximum File Size", "event_logfile",
                                                 "EventLog.evl", "event_filesize", "event_reset", 0, ".evl",
                                                 "QOR Vorn Event Log Files (*.evl);;All Files (*)", 0}) {}
};

// ---- Timeline ----------------------------------------------------------------------

class CKTPageTimeline : public CKTSettingsPage {
public:
    CKTPageTimeline() : CKTSettingsPage(SettingsPageId::Timeline) {
        auto* grid = new QGridLayout(this);
        grid->addWidget(new QLabel("Scroll Speed", this), 0, 0, 1, 2);
        m_slider = new QSlider(Qt::Horizontal, this);
        m_slider->setObjectName("slider_pos");
        m_slider->setRange(3, 70);
        grid->addWidget(m_slider, 1, 0, 1, 2);
        grid->addWidget(new QLabel("Slower", this), 2, 0, Qt::AlignLeft);
        grid->addWidget(new QLabel("Faster", this), 2, 1, Qt::AlignRight);
        for (int i = 0; i < 3; ++i) {
            m_box[i] = new QCheckBox(kCaptions[i], this);
            m_box[i]->setObjectName(kKeys[i]);
            grid->addWidget(m_box[i], 3 + i, 0, 1, 2);
            Watch(m_box[i]);
        }
        grid->setRowStretch(6, 1);
        // The slider is connected by hand. setValue emits valueChanged as well, so the test keeps
        // the filling of the page from counting as a change by the user.
        connect(m_slider, &QSlider::valueChanged, this, [this] {
            if (!Loading()) Change();
        });
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        const CKTDict& s = doc->GetSettings();
        // The default of 36 lies near the middle of the range. The slider itself limits what it is
        // given, so a stored 100 would appear as 70.
        m_slider->setValue(s.GetOrDefault<int>("slider_pos", 36));
        for (int i = 0; i < 3; ++i) m_box[i]->setChecked(s.GetOrDefault<int>(kKeys[i], kDefaults[i]) != 0);
        return true;
    }

    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        bool changed = StoreInt(s, "slider_pos", m_slider->value());
        for (int i = 0; i < 3; ++i) changed |= StoreInt(s, kKeys[i], m_box[i]->isChecked() ? 1 : 0);
        return changed;
    }

private:
    static constexpr const char* kCaptions[3] = {"Show Messages", "Show Message Name", "Show Carrier"};
    static constexpr const char* kKeys[3] = {"show_message", "show_text", "show_carrier"};
    // Used for keys the document lacks: messages and carrier are shown, message names are not. The
    // three arrays share one index and must be kept in step.
    static constexpr int kDefaults[3] = {1, 0, 1};
    QSlider* m_slider;
    QCheckBox* m_box[3] = {};
};

// ---- Enable Events -------------------------------------------------------------------

class CKTPageEvent : public CKTSettingsPage {
public:
    // Lays out a grid of event classes against actions. Row 0 and column 0 hold the headings,
    // hence the offset of one for the boxes.
    CKTPageEvent() : CKTSettingsPage(SettingsPageId::Event) {
        auto* grid = new QGridLayout(this);
        grid->addWidget(new QLabel("Event Class", this), 0, 0);
        for (int c = 0; c < 3; ++c) grid->addWidget(new QLabel(kColumns[c], this), 0, c + 1, Qt::AlignHCenter);
        for (int r = 0; r < 4; ++r) {
            grid->addWidget(new QLabel(kRows[r], this), r + 1, 0);
            for (int c = 0; c < 3; ++c) {
                auto* box = new QCheckBox(this);
                // Gives names such as "exchevent.Log", made of the settings key and the column
                // caption; rewording a caption therefore also renames the boxes.
                box->setObjectName(QString("%1.%2").arg(kKeys[r], kColumns[c]));
                grid->addWidget(box, r + 1, c + 1, Qt::AlignHCenter);
                m_box[r][c] = box;
                Watch(box);
            }
        }
        m_stop = new QCheckBox("Stop Communication on Display Event", this);
        m_stop->setObjectName("stopevent");
        grid->addWidget(m_stop, 5, 0, 1, 4);
        grid->setRowStretch(6, 1);
        Watch(m_stop);
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        const CKTDict& s = doc->GetSettings();
        for (int r = 0; r < 4; ++r) {
            const int mask = s.GetInt(kKeys[r]);
            // Each row is one integer with a bit per action. A stored 5 is 1 + 4 and checks
            // Display and Sound but not Log.
            for (int c = 0; c < 3; ++c) m_box[r][c]->setChecked((mask & kBits[c]) != 0);
        }
        m_stop->setChecked(s.GetInt("stopevent") != 0);
        return true;
    }

    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        bool changed = false;
        for (int r = 0; r < 4; ++r) {
            // The mask is built from zero and not from the stored value, so bits other than the
            // three in kBits are not carried over. Log and Sound checked give 2 + 4 = 6.
            int mask = 0;
            for (int c = 0; c < 3; ++c)
                if (m_box[r][c]->isChecked()) mask |= kBits[c];
            changed |= StoreInt(s, kKeys[r], mask);
        }
        changed |= StoreInt(s, "stopevent", m_stop->isChecked() ? 1 : 0);
        return changed;
    }

private:
    static constexpr const char* kColumns[3] = {"Log", "Display", "Sound"};
    // The bits for Log, Display and Sound, in the order of the columns and not in rising order.
    // They are what documents contain; to move a column, move its caption and its bit together.
    static constexpr int kBits[3] = {2, 1, 4};
    static constexpr const char* kRows[4] = {"Exchange", "Communication Error", "Analog", "Digital"};
    // Keys by row, parallel to kRows. Swapping entries in one array alone would attach a label to
    // the settings of another event class.
    static constexpr const char* kKeys[4] = {"exchevent", "commevent", "aievent", "dievent"};
    QCheckBox* m_box[4][3] = {};
    QCheckBox* m_stop;
};

// Ties each page id to a function that makes a new page when called. The id must be the one the
// page's constructor hands to its base class. The pages are created without a parent, so whoever
// calls the function has to take ownership.
const PageRegistration kRegistrations[] = {
    {SettingsPageId::Display, [] { return new CKTPageDisplay; }},
    {SettingsPageId::Color, [] { return new CKTPageColor; }},
    {SettingsPageId::PointDisplay, [] { return new CKTPagePointDisp; }},
    {SettingsPageId::Capture, [] { return new CKTPageCapture; }},
    {SettingsPageId::EventLog, [] { return new CKTPageEventLog; }},
    {SettingsPageId::Timeline, [] { return new CKTPageTimeline; }},
    {SettingsPageId::Event, [] { return new CKTPageEvent; }},
};

}  // namespace
