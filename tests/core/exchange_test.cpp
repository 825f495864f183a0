/*
 * Checks an exchange, an ordered list of elements together with its name, switches, period, values
 * and send schedule. Text records and template lines build an exchange and Save turns it back into
 * text, while ResetTimer, Tick and the due flag form the schedule that a runner drives by clearing
 * the flag after each send. Elements are searched by direction within one exchange, or across
 * exchanges by following link pointers, where cycles must not trap the walk. The last tests cover
 * the property dialog's data and the edit hook, which is shared by all exchanges and therefore
 * reset after use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/dict.h"
#include "core/exchange.h"
#include "core/point_key.h"
#include "core/struct_stream.h"
#include "support/exchange_fixtures.h"

using kxtest::Element;
using kxtest::Record;
using kxtest::Signed32;

namespace {

// With a target the element gets both the link name and the pointer, as a resolved link has. With
// null it gets only a name, which gives a link that the walks cannot follow. The target must
// outlive the element, since a plain pointer is stored.
CKTExchangeElement LinkTo(CKTExchange* target, int flags = DIRC_TO_RTU) {
    CKTExchangeElement e = Element(ET_LINK, 0, flags);
    if (target) {
        e.SetLink(target->GetName());
        e.SetLinkPtr(target);
    } else {
        e.SetLink("unresolved");
    }
    return e;
}

// Creates the exchange with three unset values, which the property test relies on when it writes
// values[2].
CKTExchange Named(const char* name) {
    CKTExchange x(3);
    x.SetName(name);
    return x;
}

// Restores the edit hook that a test installs.
struct EditHookGuard {
    // Runs even when a failed ASSERT leaves the test early. The hook installed below captures the
    // test's locals by reference, so it must not stay installed after they are gone.
    ~EditHookGuard() { SetExchangeEditHook(nullptr); }
};

}  // namespace

TEST(CKTExchange, Construction) {
    const CKTExchange plain;
    EXPECT_TRUE(plain.GetDisplay());
    EXPECT_FALSE(plain.GetTransmit());
    EXPECT_EQ(plain.GetPeriod(), 2000);
    EXPECT_TRUE(plain.IsChanged());
    EXPECT_EQ(plain.GetValueCount(), 0);
    EXPECT_EQ(plain.GetElementCount(), 0);

    // The second argument is the number of values to create as NOT_SET; it matters only when the
    // record brings no list of its own.
    const CKTExchange unset(Record({{"name", "\"Scan\""}}), 3);
    EXPECT_EQ(unset.GetName(), "Scan");
    EXPECT_EQ(unset.GetValues(), (std::vector<LONG>{NOT_SET, NOT_SET, NOT_SET}));

    // A stored list replaces the unset values whole, whatever its length.
    const CKTExchange stored(Record({{"values", "[2] 5 6"}}), 3);
    EXPECT_EQ(stored.GetValues(), (std::vector<LONG>{5, 6}));
    EXPECT_EQ(stored.GetValueAt(2), NOT_SET);  // past the stored list
    // Reading outside the list, at either end, gives NOT_SET instead of failing.
    EXPECT_EQ(stored.GetValueAt(-1), NOT_SET);

    // Any non-zero switch is on, so 7 sets transmit, which is stored under "sim_enable". The
    // negative period is kept as written. In the flags 308x, the 8 is the Event bit. The list "[1]
    // *" gives one NOT_SET value and wins over the count of 2 in the call.
    const CKTExchange full(Record({{"disp_enable", "0"},
                                   {"sim_enable", "7"},
                                   {"period", "-250"},
                                   {"flags", "308x"},
                                   {"icon", "ICON_CLOCK"},
                                   {"values", "[1] *"}}),
                           2);
    EXPECT_FALSE(full.GetDisplay());
    EXPECT_TRUE(full.GetTransmit());
    EXPECT_EQ(full.GetPeriod(), -250);
    EXPECT_EQ(full.GetFlags(), 0x308u);
    EXPECT_TRUE(full.IsEvent());
    EXPECT_EQ(full.GetIcon(), ICON_CLOCK);
    EXPECT_EQ(full.GetValues(), (std::vector<LONG>{NOT_SET}));
}

TEST(CKTExchange, SaveRecordAndLoadRoundTrip) {
    CKTExchange x(Record({{"disp_enable", "7"}}), 0);
    x.SetName("Poll A");
    x.SetTransmit(TRUE);
    x.SetPeriod(1500);
    x.SetFlags(0x88);
    x.SetIcon(ICON_SCAN);
    x.SetValues({1, NOT_SET, -7});

    CKTDict saved;
    x.Save(saved);
    const std::string text = CKTOutputStructStream::FormatRecord("exch_struct", saved);
    // The keys in ascending order; "disp_enable" = 7 is saved as 1.
    const char* order[] = {"disp_enable = 1", "flags", "icon", "name", "period", "sim_enable = 1", "values"};
    size_t at = 0;
    for (const char* key : order) {
        // Each search starts where the previous key was found, so a key in the wrong order is not
        // found and the assertion prints the whole text.
        const size_t found = text.find(std::string("  ") + key, at);
        ASSERT_NE(found, std::string::npos) << key << " in\n" << text;
        at = found;
    }

    CKTStructStream in;
    in.OpenText(text);
    CKTDict record;
    ASSERT_TRUE(in.ReadNextRecord("exch_struct", record, nullptr));
    // The 5 would give five unset values if the stored list were not read, so the comparison of
    // values below would fail.
    const CKTExchange back(record, 5);
    EXPECT_EQ(back.GetName(), x.GetName());
    EXPECT_TRUE(back.GetDisplay());
    EXPECT_TRUE(back.GetTransmit());
    EXPECT_EQ(back.GetPeriod(), 1500);
    EXPECT_EQ(back.GetFlags(), 0x88u);
    EXPECT_EQ(back.GetIcon(), ICON_SCAN);
    EXPECT_EQ(back.GetValues(), x.GetValues());
}

// The exchange templates: an exchange line, then its element lines in the
// key order "flags type disp_fmt addl count value link", up to the next
// exchange line.
TEST(CKTExchange, ReadElementsFromTheTemplates) {
    CKTStructStream in;
    // The columns are matched to the key lists by position. An element line may end early: the
    // lines without a seventh column simply set no link. The comment line between the elements
    // must not count as one.
    in.OpenText(
        "\"Scan\" ICON_SCAN 0 2000\r\n"
        "  DIRC_TO_RTU CONSTANT DSP_HEX MASK_RTU 1 05x\r\n"
        "  DIRC_TO_RTU LINK DSP_DEFAULT 0 1 0 \"Other\"\r\n"
        "  $ a comment line\r\n"
        "  DIRC_TO_MASTER ANALOG 6 1 8 0\r\n"
        "\"Other\" ICON_DEFAULT 0 0\r\n"
        "  DIRC_TO_RTU DATA DSP_HEX 0 1 0\r\n");
    const std::vector<CString> exchKeys = {"name", "icon", "flags", "period", "values"};
    const std::vector<CString> elemKeys = {"flags", "type", "disp_fmt", "addl", "count", "value", "link"};
    CKTDict line;
    ASSERT_TRUE(in.ReadTokenRecord(exchKeys, line, &BuiltInKeywordMap()));
    CKTExchange scan(line, 2);
    // Reading stops at the next exchange line without using it up, which is why the
    // ReadTokenRecord call further down still finds "Other".
    EXPECT_TRUE(scan.ReadElements(in, elemKeys, &BuiltInKeywordMap()));
    ASSERT_EQ(scan.GetElementCount(), 3);
    EXPECT_EQ(scan.GetElement(0).GetType(), ET_CONSTANT);
    EXPECT_EQ(scan.GetElement(0).GetAddl().GetInt64(), MASK_RTU);
    EXPECT_EQ(scan.GetElement(0).GetValue().GetInt64(), 5);
    EXPECT_EQ(scan.GetElement(1).GetLink(), "Other");
    EXPECT_EQ(scan.GetElement(2).GetFlags(), DIRC_TO_MASTER);
    EXPECT_EQ(scan.GetElement(2).GetDisplayFormat(), DSP_DECIMAL);  // 6 upgraded
    EXPECT_EQ(scan.GetElement(2).GetCount(), 8);
    EXPECT_FALSE(scan.GetElement(2).HasLink());  // the dictionary is cleared between lines

    // The same dictionary is used again, so it is emptied first to keep entries of the "Scan" line
    // out of the next exchange.
    line.Clear();
    ASSERT_TRUE(in.ReadTokenRecord(exchKeys, line, &BuiltInKeywordMap()));
    CKTExchange other(line, 2);
    EXPECT_EQ(other.GetName(), "Other");
    // Here the element lines end with the text and not with another exchange line, and that counts
    // as success too.
    EXPECT_TRUE(other.ReadElements(in, elemKeys, &BuiltInKeywordMap()));
    EXPECT_EQ(other.GetElementCount(), 1);
}

// Ticks of 100 ms counted from the start of a run, with the runner taking the
// exchange (clearing its due flag) whenever it falls due. Every period falls
// due at its exact rate; one below a tick falls due on every tick.
TEST(CKTExchange, TickFallsDueAtThePeriod) {
    struct Case {
        LONG period;
        std::vector<int> dueTicks;  // within the first 60 ticks
    };
    // Builds the ticks that are multiples of step, up to 60, for the periods that fall due at even
    // intervals.
    auto every = [](int step) {
        std::vector<int> t;
        for (int i = step; i <= 60; i += step) t.push_back(i);
        return t;
    };
    // The nth due time is the first tick at or after n periods. With 150 ms that is 1.5, 3, 4.5
    // and 6 ticks, so ticks 2, 3, 5 and 6: the part of a tick by which one send is late must be
    // taken off the next wait, or the rate would drift. A period of 50 ms cannot fall due twice in
    // one tick, so it falls due once on each.
    const Case cases[] = {
        {0, {}},
        {50, every(1)},
        {100, every(1)},
        {150, {2,  3,  5,  6,  8,  9,  11, 12, 14, 15, 17, 18, 20, 21, 23, 24, 26, 27, 29, 30,
               32, 33, 35, 36, 38, 39, 41, 42, 44, 45, 47, 48, 50, 51, 53, 54, 56, 57, 59, 60}},
        {250, {3, 5, 8, 10, 13, 15, 18, 20, 23, 25, 28, 30, 33, 35, 38, 40, 43, 45, 48, 50, 53, 55, 58, 60}},
        {2000, {20, 40, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        CKTExchange x;
        x.SetTransmit(TRUE);
        x.SetPeriod(c.period);
        EXPECT_EQ(x.ResetTimer(TRUE), c.period == 0);  // a one-shot exchange is due at once
        // Clears the flag that a one-shot exchange gets at the start, so that only what Tick
        // reports is collected below.
        x.SetDue(FALSE);
        std::vector<int> due;
        for (int tick = 1; tick <= 60; ++tick) {
            if (x.Tick(100)) {
                due.push_back(tick);
                // Plays the part of the runner. Without it Tick would go on returning true after
                // the first due time and each later tick would be recorded.
                x.SetDue(FALSE);
            }
        }
        EXPECT_EQ(due, c.dueTicks);
    }
}

TEST(CKTExchange, ResetTimerAndTheDueFlag) {
    CKTExchange oneShot;
    oneShot.SetPeriod(0);
    EXPECT_FALSE(oneShot.ResetTimer(TRUE));  // transmit clear: never due
    EXPECT_FALSE(oneShot.IsDue());
    oneShot.SetTransmit(TRUE);
    EXPECT_FALSE(oneShot.ResetTimer(FALSE));  // not starting
    EXPECT_TRUE(oneShot.ResetTimer(TRUE));
    EXPECT_TRUE(oneShot.IsDue());
    // The due flag is still set from the line above, yet Tick returns false, because a period of 0
    // leaves an exchange out of the timed schedule.
    EXPECT_FALSE(oneShot.Tick(100));  // never due from a tick, whatever the flag

    // Between sends Tick reports the due flag the runner has not yet cleared.
    CKTExchange periodic;
    periodic.SetTransmit(TRUE);
    periodic.SetPeriod(300);
    periodic.ResetTimer(TRUE);
    EXPECT_EQ(periodic.GetCountdown(), 300u);
    EXPECT_FALSE(periodic.Tick(100));
    EXPECT_FALSE(periodic.Tick(100));
    // The third tick uses up the 300 ms. The next one returns true as well, only because the flag
    // has not been cleared.
    EXPECT_TRUE(periodic.Tick(100));
    EXPECT_TRUE(periodic.Tick(100));  // still due: not taken
    periodic.SetDue(FALSE);
    // This fifth tick is just 200 ms after the time it fell due, so with the flag cleared there is
    // nothing to report yet.
    EXPECT_FALSE(periodic.Tick(100));
}

TEST(CKTExchange, CopyClearsTheScheduleAndAssignKeepsIt) {
    CKTExchange x = Named("A");
    x.AddElement(Element(ET_CONSTANT, 1));
    x.SetTransmit(TRUE);
    x.SetUnsolicited(1);
    x.SetChanged(FALSE);
    x.ResetTimer(TRUE);
    // Takes 50 ms off the default period of 2000, which leaves the countdown of 1950 that the
    // assigned exchange must show.
    x.Tick(50);
    x.SetDue(TRUE);
    x.SetCurrentElement(1);
    x.SetQueueDelay(40);

    // The copy constructor takes the content, including the unsolicited and changed marks, but
    // starts with an idle schedule: not due, no countdown, first element, no queue delay. Assign
    // below is the way to carry a running schedule over.
    const CKTExchange copy(x);
    EXPECT_EQ(copy.GetName(), "A");
    EXPECT_EQ(copy.GetElementCount(), 1);
    EXPECT_EQ(copy.GetUnsolicited(), 1);
    EXPECT_FALSE(copy.IsChanged());
    EXPECT_FALSE(copy.IsDue());
    EXPECT_EQ(copy.GetCountdown(), 0u);
    EXPECT_EQ(copy.GetCurrentElement(), 0u);
    EXPECT_EQ(copy.GetQueueDelay(), 0);

    CKTExchange assigned;
    assigned.Assign(x);
    EXPECT_EQ(assigned.GetName(), "A");
    EXPECT_TRUE(assigned.IsDue());
    EXPECT_EQ(assigned.GetCountdown(), 1950u);
    EXPECT_EQ(assigned.GetCurrentElement(), 1u);
    EXPECT_EQ(assigned.GetQueueDelay(), 40);
    EXPECT_EQ(assigned.GetElements(), x.GetElements());

    CKTExchange values = Named("B");
    values.CopyValues(x);
    EXPECT_EQ(values.GetName(), "B");
    EXPECT_EQ(values.GetValues(), x.GetValues());
}

TEST(CKTExchange, ElementAccessAndSearch) {
    CKTExchange x;
    x.AddElement(Element(ET_CONSTANT, 0, DIRC_TO_RTU));
    x.AddElement(LinkTo(nullptr, DIRC_TO_RTU));
    x.AddElement(Element(ET_DATA, 0, DIRC_TO_MASTER));

    struct Case {
        int start, flags;
        BOOL orLink;
        int found;
    };
    // With orLink set, a link matches whatever its direction, so the search for DIRC_TO_MASTER
    // from 0 stops at the link in position 1 and not at the data element in position 2. A start
    // outside the list, negative ones included, finds nothing; it is not moved to the nearest end.
    const Case cases[] = {
        {0, DIRC_TO_MASTER, FALSE, 2}, {0, DIRC_TO_MASTER, TRUE, 1},  {0, DIRC_TO_RTU, FALSE, 0},
        {2, DIRC_TO_RTU, FALSE, -1},   {3, DIRC_TO_MASTER, TRUE, -1}, {99, DIRC_TO_RTU, TRUE, -1},
        {-1, DIRC_TO_RTU, FALSE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.flags << " " << c.orLink);
        EXPECT_EQ(x.FindElementByFlags(c.start, c.flags, c.orLink), c.found);
    }

    // Of the two accessors, this one reports a bad index with null, while GetElement returns a
    // default element that the caller cannot tell from a real one.
    EXPECT_EQ(x.GetElementPtr(3), nullptr);
    EXPECT_EQ(x.GetElementPtr(2)->GetType(), ET_DATA);
    EXPECT_EQ(x.GetElement(7).GetType(), ET_CONSTANT);  // out of range: a default element
    // SetElement does not grow the list, unlike SetValueAt, so index 3 of a list of three is
    // ignored.
    x.SetElement(3, Element(ET_SOE));                   // out of range: nothing
    x.SetElement(-1, Element(ET_SOE));
    x.SetElement(0, Element(ET_SOE));
    EXPECT_EQ(x.GetElementCount(), 3);
    EXPECT_EQ(x.GetElement(0).GetType(), ET_SOE);
}

// Requests and replies of one exchange: two request runs around a reply, a
// link inside the first run, constants carrying exchange parameters.
TEST(CKTExchange, RunsOfOneDirection) {
    CKTExchange x;
    x.AddElement(Element(ET_CONSTANT, 0, DIRC_TO_RTU));       // 0
    x.AddElement(Element(ET_DATA, 0x4, DIRC_TO_RTU));         // 1: not a constant, carries nothing
    x.AddElement(LinkTo(nullptr, DIRC_TO_RTU));               // 2
    x.AddElement(Element(ET_DATA, 0, DIRC_TO_RTU));           // 3
    x.AddElement(Element(ET_CONSTANT, 0x4, DIRC_TO_MASTER));  // 4
    x.AddElement(Element(ET_DATA, 0, DIRC_TO_MASTER));        // 5
    x.AddElement(Element(ET_CONSTANT, 0x5, DIRC_TO_RTU));     // 6

    struct Range {
        int start, direction;
        bool upToLink;
        ElementRange range;
    };
    // A range is half open: {0, 4} covers elements 0 to 3. The search passes over the other
    // direction first, then takes the run. With upToLink the run stops before the next link, so
    // from 0 it is {0, 2}, and from the link itself it is empty at {2, 2}. A negative start counts
    // as 0, and when nothing is left both ends are the element count, 7.
    const Range ranges[] = {
        {0, DIRC_TO_RTU, false, {0, 4}},     {0, DIRC_TO_RTU, true, {0, 2}},
        {2, DIRC_TO_RTU, true, {2, 2}},  // starting on the link
        {2, DIRC_TO_RTU, false, {2, 4}},     {3, DIRC_TO_RTU, true, {3, 4}},
        {5, DIRC_TO_MASTER, false, {5, 6}},  // from inside a run
        {0, DIRC_TO_MASTER, false, {4, 6}},  // the other direction's elements are passed over
        {4, DIRC_TO_RTU, true, {6, 7}},      {6, DIRC_TO_MASTER, false, {7, 7}},  // none left
        {-5, DIRC_TO_RTU, false, {0, 4}},    {7, DIRC_TO_RTU, false, {7, 7}},
        {99, DIRC_TO_MASTER, false, {7, 7}},
    };
    for (const Range& c : ranges) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " direction " << c.direction << " link "
                                        << c.upToLink);
        const ElementRange r = x.DirectionRange(c.start, c.direction, c.upToLink);
        EXPECT_EQ(r.first, c.range.first);
        EXPECT_EQ(r.end, c.range.end);
        EXPECT_EQ(r.size(), c.range.end - c.range.first);
        EXPECT_EQ(r.empty(), c.range.first == c.range.end);
    }
    const CKTExchange none;
    // With no elements there is just one valid answer, {0, 0}, whatever the start, direction or
    // link setting.
    for (int start : {-1, 0, 3})
        for (int direction : {DIRC_TO_RTU, DIRC_TO_MASTER})
            EXPECT_EQ(none.DirectionRange(start, direction, start == 0), (ElementRange{0, 0}));

    struct RunStart {
        int index, direction, first;
    };
    // The walk goes back from the index while the element before it has the wanted direction, and
    // links do not stop it. From 6 towards the master it passes 5 and 4 and stops at 4. From 7 it
    // stays at 7, since element 6 goes the other way. An index outside the list is first moved to
    // 0 or 7.
    const RunStart starts[] = {
        {0, DIRC_TO_RTU, 0},     {3, DIRC_TO_RTU, 0},    {5, DIRC_TO_MASTER, 4}, {4, DIRC_TO_MASTER, 4},
        {4, DIRC_TO_RTU, 0},     {7, DIRC_TO_RTU, 6},    {7, DIRC_TO_MASTER, 7}, {99, DIRC_TO_RTU, 6},
        {-1, DIRC_TO_MASTER, 0}, {6, DIRC_TO_MASTER, 4},
    };
    for (const RunStart& c : starts)
        EXPECT_EQ(x.DirectionRunStart(c.index, c.direction), c.first) << c.index << " " << c.direction;
    EXPECT_EQ(none.DirectionRunStart(2, DIRC_TO_RTU), 0);

    // Element 1 also has bit 2 in its addl, but as a data element it is passed over, so the first
    // match towards the RTU is element 6 with 0x5.
    EXPECT_EQ(x.FindElementWithValueBit(DIRC_TO_RTU, 2), 6);
    EXPECT_EQ(x.FindElementWithValueBit(DIRC_TO_MASTER, 2), 4);
    EXPECT_EQ(x.FindElementWithValueBit(DIRC_TO_RTU, 0), 6);
    EXPECT_EQ(x.FindElementWithValueBit(DIRC_TO_MASTER, 0), -1);
    EXPECT_EQ(x.FindElementWithValueBit(DIRC_TO_RTU, 1), -1);
    EXPECT_EQ(none.FindElementWithValueBit(DIRC_TO_RTU, 0), -1);
}

TEST(CKTExchange, LinkFollowingQueries) {
    CKTExchange target = Named("Target");
    target.AddElement(Element(ET_CONSTANT, MASK_POINT));
    target.AddElement(Element(ET_XANALOG));

    CKTExchange linking = Named("Linking");
    linking.AddElement(Element(ET_CONSTANT, MASK_RTU));
    linking.AddElement(LinkTo(&target));

    CKTExchange unresolved = Named("Unresolved");
    unresolved.AddElement(LinkTo(nullptr));
    // Built as an unresolved link and then turned into a data element that still holds a pointer
    // to the target. The walks must go by the type and not by the pointer, so the target's bits
    // stay out of reach.
    CKTExchangeElement dataLink = LinkTo(nullptr);
    dataLink.SetType(ET_DATA);  // a data element with a link text is no link
    dataLink.SetLinkPtr(&target);
    unresolved.AddElement(dataLink);

    // Bit 0 comes from the exchange's own constant and bit 2 from the constant in the target, so
    // the combined mask is 1 | 4, which is binary 101.
    EXPECT_TRUE(linking.AnyElementHasValueBit(0));
    EXPECT_TRUE(linking.AnyElementHasValueBit(2));  // through the link
    EXPECT_FALSE(linking.AnyElementHasValueBit(1));
    // All of them at once: the same bits.
    EXPECT_EQ(linking.LinkedValueBits(), 0b101u);
    EXPECT_EQ(unresolved.LinkedValueBits(), 0u);  // a data element's bits are no parameters
    // As for a single element, the arguments are a count and an index and only the last index can
    // match; the exception element itself is found in the target.
    EXPECT_TRUE(linking.AnyExceptionElementAt(4, 3));
    EXPECT_FALSE(linking.AnyExceptionElementAt(4, 2));
    EXPECT_FALSE(linking.AnyDataElementAt(4, 3));
    EXPECT_FALSE(unresolved.AnyElementHasValueBit(2));
    EXPECT_FALSE(unresolved.AnyExceptionElementAt(1, 0));
    EXPECT_TRUE(unresolved.AnyDataElementAt(1, 0));
    EXPECT_FALSE(unresolved.AnyDataElementAt(0, -1));  // count 0 is never the last index

    EXPECT_TRUE(linking.HasLinkTo(&target));
    // The question has a direction: the target knows nothing of the exchanges that link to it.
    EXPECT_FALSE(target.HasLinkTo(&linking));
    EXPECT_FALSE(unresolved.HasLinkTo(&target));
    EXPECT_FALSE(linking.HasLinkTo(nullptr));
}

// A -> B -> A, and an exchange linking to itself: every walk ends, and what
// lies behind the cycle is still found.
TEST(CKTExchange, LinkCyclesEndTheWalk) {
    // The three exchanges exist before any link is made, because the elements store their
    // addresses. C is reachable only through B's last link, after the two that lead back to
    // exchanges already entered.
    CKTExchange a = Named("A");
    CKTExchange b = Named("B");
    CKTExchange c = Named("C");
    a.AddElement(LinkTo(&b));
    a.AddElement(Element(ET_DATA));
    b.AddElement(LinkTo(&a));
    b.AddElement(LinkTo(&b));
    b.AddElement(LinkTo(&c));
    c.AddElement(Element(ET_OPTIONAL, MASK_VAL));

    // Both members of the cycle must give the same answers. MASK_VAL is bit 3 and sits in C, while
    // the data element in A comes after the link, so a walk has to return from B to find it.
    for (CKTExchange* x : {&a, &b}) {
        SCOPED_TRACE(x->GetName().c_str());
        EXPECT_TRUE(x->AnyElementHasValueBit(3));
        EXPECT_FALSE(x->AnyElementHasValueBit(0));
        EXPECT_EQ(x->LinkedValueBits(), 1u << 3);
        EXPECT_TRUE(x->AnyDataElementAt(2, 1));
        EXPECT_FALSE(x->AnyExceptionElementAt(2, 1));
    }

    // Each exchange is entered once, in depth-first order from the walk's start.
    std::vector<CString> seen;
    // Returning false asks for the next element, so the whole walk is recorded. The order is A's
    // link, then B's three links, of which only the last opens a new exchange, then C's element,
    // and finally A's data element. The numbers are type codes: 19 for a link, 11 for ET_OPTIONAL
    // and 2 for ET_DATA.
    a.ForEachLinkedElement([&](CKTExchangeElement& e, CKTExchange& owner) {
        seen.push_back(owner.GetName() + ":" + CString::Formatted("%d", e.GetType()));
        return false;
    });
    EXPECT_EQ(seen, (std::vector<CString>{"A:19", "B:19", "B:19", "B:19", "C:11", "A:2"}));
}

TEST(CKTExchange, FlagText) {
    struct Case {
        BOOL display, transmit, event;
        const char* text;
    };
    // A set switch adds its letter and padding ("D  ", "M  ", "E "), and a clear one adds blanks
    // only: five, five and four. Display and event without transmit therefore give D, seven
    // blanks, E and one more blank.
    const Case cases[] = {
        {TRUE, TRUE, TRUE, "D  M  E "},
        {FALSE, FALSE, FALSE, "              "},
        {TRUE, FALSE, TRUE, "D       E "},
        {FALSE, TRUE, FALSE, "     M      "},
    };
    for (const Case& c : cases) {
        CKTExchange x;
        x.SetDisplay(c.display);
        x.SetTransmit(c.transmit);
        x.SetEventFlag(c.event);
        EXPECT_EQ(x.GetFlagText(), c.text);
    }
    CKTExchange x;
    x.SetFlags(0x300);
    x.SetEventFlag(TRUE);
    x.SetEventFlag(FALSE);
    EXPECT_EQ(x.GetFlags(), 0x300u);  // only the Event bit is touched
}

TEST(CKTExchange, ValuesByIndex) {
    CKTExchange x(2);
    x.SetValueAt(1, 9);
    // The list goes from two values to five, and the gap at 2 and 3 is filled with NOT_SET, not
    // zero.
    x.SetValueAt(4, 11);  // grows the list with unset values
    EXPECT_EQ(x.GetValues(), (std::vector<LONG>{NOT_SET, 9, NOT_SET, NOT_SET, 11}));
    EXPECT_EQ(ValueAt(x.GetValues(), 1), 9);
    EXPECT_EQ(ValueAt(x.GetValues(), 5), NOT_SET);
    EXPECT_EQ(ValueAt(x.GetValues(), -1), NOT_SET);
    x.SetValueAt(-1, 1);
    // kMaxValues is the first index refused. The limit keeps a stray index from growing the list
    // without bound, and the count stays at 5.
    x.SetValueAt(CKTExchange::kMaxValues, 1);
    EXPECT_EQ(x.GetValueCount(), 5);
}

// The property dialog's result: what counts as a change and how it is stored.
TEST(CKTExchange, PropertiesCompareAndApply) {
    CKTExchange x = Named("Scan");
    // Cleared so that the last check on x shows that ApplyProperties itself sets the changed mark.
    x.SetChanged(FALSE);
    // The dialog's frequency is a time in seconds, so the default period of 2000 ms appears as
    // 2.0.
    ExchangeProperties p = x.GetProperties();
    EXPECT_EQ(p.frequency, 2.0);
    EXPECT_FALSE(x.PropertiesDiffer(p));

    struct Case {
        const char* what;
        std::function<void(ExchangeProperties&)> edit;
    };
    const Case changes[] = {
        {"name", [](ExchangeProperties& q) { q.name = "Scan2"; }},
        {"period", [](ExchangeProperties& q) { q.frequency = 1.26; }},
        {"display", [](ExchangeProperties& q) { q.display = FALSE; }},
        {"event", [](ExchangeProperties& q) { q.event = TRUE; }},
        {"transmit", [](ExchangeProperties& q) { q.transmit = TRUE; }},
        {"values", [](ExchangeProperties& q) { q.values[2] = 4; }},
    };
    for (const Case& c : changes) {
        SCOPED_TRACE(c.what);
        // Each case edits a fresh copy, so a difference comes from that one field and not from an
        // earlier case.
        ExchangeProperties q = p;
        c.edit(q);
        EXPECT_TRUE(x.PropertiesDiffer(q));
    }
    ExchangeProperties same = p;
    // 2.0004 s is 2000.4 ms, which is stored as 2000, so accepting the dialog without a real
    // change does not mark the exchange as changed.
    same.frequency = 2.0004;  // the same whole milliseconds
    same.display = 5;         // any non-zero switch is on
    EXPECT_FALSE(x.PropertiesDiffer(same));

    p.name = "Fast";
    p.frequency = 1.26;
    p.event = TRUE;
    p.transmit = TRUE;
    p.values = {1, 2};
    x.ApplyProperties(p);
    EXPECT_EQ(x.GetName(), "Fast");
    EXPECT_EQ(x.GetPeriod(), 1260);
    EXPECT_TRUE(x.IsEvent());
    EXPECT_TRUE(x.GetTransmit());
    EXPECT_EQ(x.GetValues(), (std::vector<LONG>{1, 2}));
    EXPECT_TRUE(x.IsChanged());

    struct Period {
        double seconds;
        LONG ms;
    };
    // Seconds become whole milliseconds within the range of a LONG: 0.0004 s is less than one and
    // gives 0, negative numbers and NaN also give 0, and 1e12 s is held at INT32_MAX instead of
    // overflowing.
    const Period periods[] = {{1.26, 1260}, {0.0004, 0}, {0.0, 0}, {-3.0, 0}, {1e12, INT32_MAX}, {NAN, 0}};
    for (const Period& c : periods) EXPECT_EQ(CKTExchange::FrequencyToPeriod(c.seconds), c.ms) << c.seconds;
}

TEST(CKTExchange, EditGoesThroughTheInstalledHook) {
    // Declared before the hook is installed, so the reset happens however the test ends.
    EditHookGuard guard;
    CKTExchange x = Named("Scan");
    EXPECT_FALSE(x.Edit(nullptr));  // no editor installed

    // Any address will do, because the hook below only stores the pointer and never reads through
    // it.
    auto* doc = reinterpret_cast<CParloVornDoc*>(&x);  // only passed through
    CKTExchange* edited = nullptr;
    CParloVornDoc* passed = nullptr;
    SetExchangeEditHook([&](CKTExchange& e, CParloVornDoc* d) {
        edited = &e;
        passed = d;
        return TRUE;
    });
    // Edit returns the hook's result and hands over the exchange itself, not a copy, as the
    // address check below shows.
    EXPECT_TRUE(x.Edit(doc));
    EXPECT_EQ(edited, &x);
    EXPECT_EQ(passed, doc);
}
