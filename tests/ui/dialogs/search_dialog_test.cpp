/*
 * Drives the search dialog through its controls. A test sets the inputs first (names, or a default
 * time), then calls OnInitDialog to carry them into the controls, works the controls as a user
 * would, and calls OnOK, after which the choice is read from the dialog's public members. The
 * order matters, because the controls are filled in OnInitDialog and the results are read after
 * OnOK. The starting time can also come from a capture store, whose lock the tests hold for their
 * own inserts and marks.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QRadioButton>

#include "app/ui/dialogs/search_dialog.h"
#include "app/ui/qt_text.h"
#include "core/capture_store.h"

namespace {

TEST(SearchDialog, OpensOnTimeAndEachKindEnablesOnlyItsInput) {
    CKTSearchDialog dlg;
    dlg.m_names = {"Poll", "Scan"};
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.m_nSearchOn, 0);
    EXPECT_TRUE(dlg.RadioButton(0)->isChecked());
    EXPECT_TRUE(dlg.TimePicker()->isEnabled());
    EXPECT_FALSE(dlg.NameBox()->isEnabled());
    ASSERT_EQ(dlg.NameBox()->count(), 2);
    EXPECT_EQ(dlg.NameBox()->itemText(1), "Scan");

    struct Case {
        int radio;
        int kind;
        bool name, time;
    };
    // The dialog opens on time, so the time row comes last: by then the picker has been disabled
    // by the other kinds, and the row shows that it is enabled again.
    const Case cases[] = {{1, SEARCH_NAME, true, false},
                          {2, SEARCH_MARK, false, false},
                          {3, SEARCH_EVENT, false, false},
                          {0, SEARCH_TIME, false, true}};
    for (const Case& c : cases) {
        dlg.RadioButton(c.radio)->click();
        EXPECT_EQ(dlg.NameBox()->isEnabled(), c.name) << c.radio;
        EXPECT_EQ(dlg.TimePicker()->isEnabled(), c.time) << c.radio;
        dlg.OnOK();
        EXPECT_EQ(dlg.m_nKind, c.kind) << c.radio;
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
}

TEST(SearchDialog, PickedTimeReachesTheCallerWithItsDate) {
    CKTSearchDialog dlg;
    // A capture taken years ago: the picker starts on its day.
    dlg.SetDefaultTime(CQorDateTime(2019, 3, 7));
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.TimePicker()->date(), QDate(2019, 3, 7));
    // It shows the time of day alone, and its text is typed as such.
    EXPECT_EQ(dlg.TimePicker()->displayFormat(), "HH:mm:ss");
    // The 456 milliseconds are there to be lost: the picker shows whole seconds, and wMilliseconds
    // is expected to be 0 below.
    dlg.TimePicker()->setTime(QTime(13, 5, 9, 456));
    EXPECT_EQ(dlg.TimePicker()->text(), "13:05:09");
    dlg.OnOK();
    EXPECT_EQ(dlg.m_nKind, SEARCH_TIME);
    const SYSTEMTIME& t = dlg.m_time;
    EXPECT_EQ(t.wYear, 2019);
    EXPECT_EQ(t.wMonth, 3);
    EXPECT_EQ(t.wDay, 7);
    EXPECT_EQ(t.wDayOfWeek, 4);  // a Thursday, Sunday = 0
    EXPECT_EQ(t.wHour, 13);
    EXPECT_EQ(t.wMinute, 5);
    EXPECT_EQ(t.wSecond, 9);
    EXPECT_EQ(t.wMilliseconds, 0);
    // The full date and time is what a search compares against.
    const CQorDateTime expected = CQorDateTime(2019, 3, 7) + MakeTimeSpan(0, 13, 5, 9, 0);
    EXPECT_EQ(CQorDateTime(t).GetTime100us(), expected.GetTime100us());
}

TEST(SearchDialog, StartsOnTheDayOfTheMarkedOrOldestMessage) {
    CKTCaptureStore store;
    auto add = [&](int year, int month, int day) {
        auto m = std::make_unique<CKTMessage>();
        m->SetStartTime(CQorDateTime(year, month, day) + MakeTimeSpan(0, 8, 30, 0, 0));
        CQorCriticalSectionLock hold(store.GetLock());
        // release() gives up the test's ownership, so from here on the message is reached through
        // the store and the returned position.
        return store.InsertByTime(m.release());
    };
    CKTSearchDialog empty;
    empty.SetDefaultTimeFrom(store);  // no message: the picker keeps today
    // Year 0 is how m_time looks while no default has been set.
    EXPECT_EQ(empty.m_time.wYear, 0);

    add(2011, 5, 2);
    const CKTCapturePosition second = add(2011, 5, 3);
    CKTSearchDialog oldest;
    oldest.SetDefaultTimeFrom(store);
    EXPECT_EQ(oldest.m_time.wDay, 2);
    // The hour shows that the whole start time is taken over, 8:30 included, and not the date
    // alone.
    EXPECT_EQ(oldest.m_time.wHour, 8);
    {
        CQorCriticalSectionLock hold(store.GetLock());
        store.SetMark(second, TRUE, 0, 1, 1, -1, 0);
    }
    CKTSearchDialog marked;
    marked.SetDefaultTimeFrom(store);
    marked.OnInitDialog();
    // The marked message is the later of the two, so 3 May can only come from the mark; the oldest
    // message would give 2 May.
    EXPECT_EQ(marked.TimePicker()->dateTime(), QDateTime(QDate(2011, 5, 3), QTime(8, 30)));
}

TEST(SearchDialog, NameSearchTakesTheTypedName) {
    CKTSearchDialog dlg;
    dlg.m_names = {"Poll"};
    dlg.OnInitDialog();
    dlg.RadioButton(1)->click();
    // The typed name is not in the list, so m_strName has to come from the edit text and not from
    // a list item.
    dlg.NameBox()->setEditText("Scan Group 2");
    dlg.OnOK();
    EXPECT_EQ(dlg.m_nKind, SEARCH_NAME);
    EXPECT_EQ(dlg.m_strName, "Scan Group 2");
}

}  // namespace
