/*
 * Lets the user edit an IEC 60870-5-101, 103 or 104 exchange on a working copy, so that a
 * cancelled dialog leaves the exchange untouched. EditIecExchange unpacks the exchange into
 * IecExchangeFields under the exchange lock, runs the main dialog without it, then takes the lock
 * again to compare and write back. One object row is edited through an IecObjectForm: a form
 * builder turns type id, value and second value into captions, texts and boxes, CKTEditIECQual
 * shows and checks them, and the matching apply function packs them back into the values. The 103
 * disturbance orders and generic lists have dialogs of their own. The parallel lists of values,
 * second values and addresses share one row index, so code that inserts or removes a row has to
 * treat them alike.
 */
#include "app/ui/dialogs/families/iec_dialogs.h"

#include <algorithm>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/dialogs/exchange_dialogs.h"
#include "app/ui/qt_text.h"
#include "core/point_key.h"
#include "core/value_text.h"
#include "engine/protocol/protocol.h"
#include "platform/string_table.h"
#include "protocols/iec60870/exchange_iec.h"

namespace {

using namespace iec_dialog_strings;
using Caption = CKTEditExchParamIEC101::Caption;
using Kind = CKTEditExchParamIEC101::Kind;

// The text under kReserved is also a marker: FillFunctionList compares captions with it to leave
// codes out of the list. It must therefore stay equal to the "Reserved" entries in the link
// function tables below.
const CStringTable::Block s_strings{
    {kReserved, "Reserved"},
    {kAddress, "Address"},
    {kValue, "Value"},
    {kQualifier, "Qualifier"},
    {kEachValueNeedsAddress, "Each Information Object Value must have an Information Object Address."},
    {kCountMismatch,
     "The number of Information Objects does not match Count.  Continue and have Count override the "
     "number of Information Objects?    "},
};

CString Str(UINT id) { return CStringTable::Load(id); }

// The hook is a static inside the function, so it is constructed on first use whichever caller
// comes first. Returning a reference lets SetIecQuestionHook assign to the same object that Ask
// reads.
std::function<bool(QWidget*, const CString&)>& AskHook() {
    static std::function<bool(QWidget*, const CString&)> hook;
    return hook;
}

// True means go on. With a hook set, its answer is taken and no message box opens; otherwise OK
// counts as yes, and Cancel or closing the box as no.
bool Ask(QWidget* parent, const CString& text) {
    if (AskHook()) return AskHook()(parent, text);
    return QMessageBox::question(parent, "Kestrix", ToQString(text), QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

// The filler for rows that have no value or second value yet. The constructor, SetCellText,
// OnAddRow and accept use it when they lengthen a list, so a new entry starts as a signed 32-bit
// zero.
CQorTypeData DefaultValue() { return CQorTypeData(0, 32, TD_SIGNED); }

// clang-format off
const char* const kPrimary101[12] = {"Reset Link (Confirm)", "Reset User (Confirm)", "Test (Confirm)",
    "User Data  (Confirm)", "User Data (No Confirm)", "Reserved", "Reserved", "Reserved",
    "Access Demand (Respond)", "Link Status (Respond)", "Class 1 (Respond)", "Class 2 (Respond)"};
// In these function tables the index is the function code itself, so an entry can't be dropped or
// moved. The lengths, 12 with PRM set and 16 without, are repeated as numbers in FillFunctionList
// and FunctionCaption and must change with them.
const char* const kSecondary101[16] = {"Ack", "Nack", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
    "Reserved", "User Data", "Nack (Data not Available)", "Reserved", "Status of Link", "Reserved", "Reserved",
    "Link Service not Functioning", "Link Service not Used or Implemented"};
// The 103 codes share numbers with 101 but not all the meanings: 7 is "Reset FCB" here and
// "Reserved" there. Codes 1, 2, 5, 6 and 8 are reserved here and so do not appear in the
// drop-down, yet they can be typed as numbers.
const char* const kPrimary103[12] = {"Reset Link", "Reserved", "Reserved", "User Data (Confirm)",
    "User Data (No Confirm)", "Reserved", "Reserved", "Reset FCB", "Reserved", "Link Status", "Class 1", "Class 2"};
const char* const kSecondary103[16] = {"Ack", "Nack", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
    "Reserved", "User Data", "Nack (Data not Available)", "Reserved", "Status of Link", "Reserved", "Reserved",
    "Link Service not Functioning", "Link Service not Implemented"};

// Type ids of a 101 exchange, in rising order of code. A code missing here, such as 22, can still
// be typed and is then shown as a number. TypeIdCaptions picks the 104 list out of this table by
// code, so a new entry reaches 104 only if its filter lets it through.
const std::vector<Caption> kTypeIds101 = {
    {0, "Not defined"}, {1, "Single-point"}, {2, "Single-point with time"}, {3, "Double-point"},
    {4, "Double-point with time"}, {5, "Step position"}, {6, "Step position with time"},
    {7, "Bitstring of 32 bit"}, {8, "Bitstring of 32 bit with time"}, {9, "Measured value - normalized"},
    {10, "Measured value - normalized with time"}, {11, "Measured value - scaled"},
    {12, "Measured value - scaled with time"}, {13, "Measured value - float"},
    {14, "Measured value - float with time"}, {15, "Integrated totals"}, {16, "Integrated totals with time"},
    {17, "Event of protection equipment with time"}, {18, "Packed start events of protection equipment with time"},
    {19, "Packed output circuit information of protection equipment with time"},
    {20, "Packed single-point information with status change detection"},
    {21, "Measured value - normalized w/o quality"}, {30, "Single-point with date/time"},
    {31, "Double-point with date/time"}, {32, "Step position with date/time"},
    {33, "Bitstring of 32 bit with date/time"}, {34, "Measured value - normalized with date/time"},
    {35, "Measured value - scaled with date/time"}, {36, "Measured value - float with date/time"},
    {37, "Integrated totals with date/time"}, {38, "Event of protection equipment with date/time"},
    {39, "Packed start events of protection equipment with date/time"},
    {40, "Packed output circuit information of protection equipment with date/time"},
    {45, "Single command"}, {46, "Double command"}, {47, "Regulating step command"},
    {48, "Set point command - normalized"}, {49, "Set point command - scaled"}, {50, "Set point command - float"},
    {51, "Bitstring of 32 bits"}, {70, "End of initialization"}, {100, "Interrogation command"},
    {101, "Counter interrogation command"}, {102, "Read command"}, {103, "Clock synchronization command"},
    {104, "Test command"}, {105, "Reset process command"}, {106, "Delay acquisition command"},
    {110, "Parameter of measured value - normalized"}, {111, "Parameter of measured value - scaled"},
    {112, "Parameter of measured value - float"}, {113, "Parameter activation"}, {120, "File ready"},
    {121, "Section ready"}, {122, "Call Directory, Select File, Call File, Call Section"}, {123, "Last section"},
    {124, "Ack file"}, {125, "Segment"}, {126, "Directory"}};

// Type ids offered for 104 on top of those taken from the 101 table. TypeIdCaptions appends them
// and sorts by code, so their place here does not matter, but a code must not repeat one that
// passes the filter or it would be listed twice.
const std::vector<Caption> kTypeIds104Extra = {
    {58, "Single command wih Date/Time"}, {59, "Double command with Date/Time"},
    {60, "Regulating Step Command with Date/Time"}, {61, "Set point command with Date/Time - normalized"},
    {62, "Set point command with Date/Time - scaled"}, {63, "Set point command with Date/Time - float"},
    {64, "Bitstring of 32 bits with Date/Time"}, {107, "Test command with Date/Time"}};

// The 103 type ids reuse low numbers with other meanings: 1 is a time-tagged message here and a
// single point in 101. For this reason the code that branches on a type id first asks which kind
// of exchange it has.
const std::vector<Caption> kTypeIds103 = {
    {0, "Not defined"}, {1, "Time-Tagged Message"}, {2, "Time-Tagged Message with Relative Time"},
    {3, "Measurands I"}, {4, "Time-Tagged Measurands with Relative Time"}, {5, "Identification"},
    {6, "Time Synchronization"}, {7, "General Interrogation"}, {8, "General Interrogation Termination"},
    {9, "Measurands II"}, {10, "Generic Data"}, {11, "Generic Identification"}, {20, "General Command"},
    {21, "Generic Command"}, {23, "List of Recorded Disturbances"}, {24, "Order for Disturbance Data Transmission"},
    {25, "Acknowledgement for Disturbance Data Transmission"}, {26, "Ready for Transmission of Disturbance Data"},
    {27, "Ready for Transmission of a Channel"}, {28, "Ready for Transmission of Tags"},
    {29, "Transmission of Tags"}, {30, "Transmission of Disturbance Data"}, {31, "End of Transmission"}};

// Causes for 103 only; the 101 and 104 dialogs take theirs from Causes101. A cause fills six bits,
// so codes run to 63, and those without a caption are shown and typed as numbers.
const std::vector<Caption> kCauses103 = {
    {0, "Not used"}, {1, "Spontaneous"}, {2, "Cyclic"}, {3, "Reset Frame Count Bit (FCB)"},
    {4, "Reset Communications Unit (CU)"}, {5, "Start/Restart"}, {6, "Power On"}, {7, "Test Mode"},
    {8, "Time Synchronization"}, {9, "General Interrogation"}, {10, "Termination of General Interrogation"},
    {11, "Local Operation"}, {12, "Remote Operation"}, {20, "General Command/Positive Ack"},
    {21, "Negative Ack of Command"}, {31, "Transmission of Disturbance Data"},
    {40, "Generic Write Command/Positive Ack"}, {41, "Negative Ack of Generic Write Command"},
    {42, "Generic Write Command/Positive Ack"}, {43, "Invalid Data Response to Generic Read Command"},
    {44, "Generic Write Confirmation"}};

// An unset function type is not in this table: the dialog shows it as "*" and OnFunctionTypeTyped
// turns "*" back into NOT_SET. Other codes from 0 to 255 can be typed as numbers.
const std::vector<Caption> kFunctionTypes103 = {{0, "Function Type"}, {128, "t(z)"}, {160, "|>>"}, {176, "d|T"},
                                                {192, "d|L"}, {254, "GEN"}, {255, "GLB"}};

// Offered by CKTEditIECQual15, which shows a code missing from this list as a decimal number and
// accepts 0 to 255 typed in.
const std::vector<Caption> kTypesOfOrder = {
    {1, "Selection of Fault"}, {2, "Request for Disturbance Data"}, {3, "Abortion of Disturbance Data"},
    {8, "Request for Channel"}, {9, "Abortion of Channel"}, {16, "Request for Tags"}, {17, "Abortion of Tags"},
    {24, "Request for List of Recorded Disturbances"},
    {32, "End of Disturbance Data Transmission without abortion"},
    {33, "End of Disturbance Data Transmission  with abortion by control system"},
    {34, "End of Disturbance Data Transmission with abortion by protection equipment"},
    {35, "End of Channel Transmission without abortion"},
    {36, "End of Channel Transmission  with abortion by control system"},
    {37, "End of Channel Transmission with abortion by protection equipment"},
    {38, "End of Tag Transmission without abortion"},
    {39, "End of Tag Transmission  with abortion by control system"},
    {40, "End of Tag Transmission with abortion by protection equipment"},
    {64, "Disturbance Data Transmitted successfully (positive)"},
    {65, "Disturbance Data Transmitted not successfully (negative)"},
    {66, "Channel Transmitted successfully (positive)"}, {67, "Channel Transmitted not successfully (negative)"},
    {68, "Tags Transmitted successfully (positive)"}, {69, "Tags Transmitted not successfully (negative)"}};

const std::vector<Caption> kTypesOfValues = {{1, "Instantaneous Value"}};

// The KOD column of the generic editor keeps a pointer to this table rather than a copy, so the
// table has to outlive the dialog. Being a namespace-level constant, it does.
const std::vector<Caption> kKindsOfDescription = {
    {1, "Actual Value"}, {2, "Default Value"}, {3, "Range"}, {5, "Precision"}, {6, "Factor"}, {7, "% Reference"},
    {8, "Enumeration"}, {9, "Dimension"}, {10, "Description"}, {12, "Password Entry"}, {13, "Is Read Only"},
    {14, "Is Write Only"}, {19, "Corresponding Function Type and Information Number"}, {20, "Corresponding Event"},
    {21, "Enumerated Text Array"}, {22, "Enumerated Value Array"}, {23, "Related Entries"}};

// Code 1 has a special part in OnGenericServices: the identification data of such an entry is
// stored as the typed text, while for other codes it is parsed into a value.
const std::vector<Caption> kDataTypes = {
    {0, "No Data"}, {1, "OS8ASCII"}, {2, "Bit String"}, {3, "UI"}, {4, "l"}, {5, "UF"}, {6, "F"},
    {7, "Short Real"}, {8, "Long Real"}, {9, "Double Point"}, {10, "Single Point"},
    {11, "Double Point with Transient and Error"}, {12, "Measurand with Quality"}, {14, "Binary Time"},
    {15, "Generic Identifivation Number"}, {16, "Relative Time"}, {17, "Function Type and Information Number"},
    {18, "Time Tagged Message"}, {19, "Time Tagged Message with Relative Time"},
    {20, "Time Tagged Measurand with Relative Time"}, {21, "External Text Number"}, {22, "Generic Reply Code"},
    {23, "Data Structure"}, {24, "Index"}};
// clang-format on

const std::vector<Caption>& Causes101() {
    // Built once, on the first call, because twenty of the captions are numbered and have to be
    // formatted. Later calls return the same list.
    static const std::vector<Caption> causes = [] {
        static std::vector<CString> texts;  // the numbered group texts live as long as the list
        std::vector<Caption> c = {{0, "Not used"},
                                  {1, "Periodic"},
                                  {2, "Background scan"},
                                  {3, "Spontaneous"},
                                  {4, "Initialized"},
                                  {5, "Request"},
                                  {6, "Activation"},
                                  {7, "Activation confirmation"},
                                  {8, "Deactivation"},
                                  {9, "Deactivation confirmation"},
                                  {10, "Activation termination"},
                                  {11, "retrem"},
                                  {12, "retloc"},
                                  {13, "File transfer"},
                                  {20, "Interrogated by general interrogation"}};
        // Room for 16 interrogation texts and 4 counter texts. A Caption holds a bare pointer to
        // its text, so the pointers are taken only after both loops have filled this vector; a
        // string added later could move the others and leave the captions dangling.
        texts.reserve(20);
        for (int code = 21; code <= 36; ++code) {
            CString t;
            t.Format("Interrogated by group %d interrogation", code - 20);
            texts.push_back(t);
        }
        for (int code = 38; code <= 41; ++code) {
            CString t;
            t.Format("Requested by a group %d counter request", code - 37);
            texts.push_back(t);
        }
        // Code 21 takes texts[0], "Interrogated by group 1 interrogation", and code 36 takes
        // texts[15].
        for (int code = 21; code <= 36; ++code) c.push_back({code, texts[static_cast<size_t>(code - 21)].c_str()});
        c.push_back({37, "Requested by a general counter request"});
        // The counter texts follow the 16 interrogation texts: code 38 takes texts[16], "Requested
        // by a group 1 counter request", and code 41 takes texts[19]. Code 37 has a fixed caption
        // and is pushed between the two loops to keep the list in order of code.
        for (int code = 38; code <= 41; ++code) c.push_back({code, texts[static_cast<size_t>(16 + code - 38)].c_str()});
        for (const Caption& x : std::vector<Caption>{
                 {44, "Unknown Type Id"}, {45, "Unknown COT"}, {46, "Unknown Common Address"}, {47, "Unknown IOA"}})
            c.push_back(x);
        return c;
    }();
    return causes;
}

// Returns null for a code that is not in the list. Callers use this to fall back to the plain
// number, so unlisted codes stay visible and editable.
const char* CaptionOf(const std::vector<Caption>& captions, int code) {
    for (const Caption& c : captions)
        if (c.code == code) return c.text;
    return nullptr;
}

// The code is stored as the item's data, since the position in the list says nothing about it once
// there are gaps. findData(code) and itemData(index) are the two ways across. An entry with a null
// or empty caption is left out.
void FillChoices(QComboBox* combo, const std::vector<Caption>& captions) {
    combo->clear();
    for (const Caption& c : captions)
        if (c.text && *c.text) combo->addItem(c.text, c.code);
}

CString Decimal(LONGLONG v) {
    CString t;
    t.Format("%lld", static_cast<long long>(v));
    return t;
}

// The number is narrowed to int before it is formatted, so bits above the low 32 do not show.
CString Hex(LONGLONG v) { return FormatDisplayInt(static_cast<int>(v), 3); }

CString Trimmed(const QString& text) {
    CString t = FromQString(text);
    t.Trim();
    return t;
}

// Reads a typed number into a value of the value's own type: a double takes
// any number, an integer only a whole one. False when the text is no such
// number; the value is then left as it was.
// An object of a float type id (short floating point) takes a fraction
// typed into an integer value as a double.
bool ReadInto(const CString& text, CQorTypeData& value, bool floatType = false) {
    // Worked cases for an integer value: "5" is stored as 5, "1.5" is refused unless floatType is
    // set, and blank text is refused. For a value that is already a double, "5" and "1.5" are both
    // taken. The caller's value is assigned only after the text has passed.
    CString t = text;
    t.Trim();
    if (t.IsEmpty()) return false;
    CQorTypeData read;
    if (!ParseValueText(t, read)) return false;
    // ParseValueText also accepts texts and byte strings, which are no numbers, so success of the
    // parse alone is not enough.
    if (read.GetType() == TD_STRING || read.GetType() == TD_BYTES) return false;
    if (value.GetType() == TD_DOUBLE) {
        value = read.GetDouble();
        return true;
    }
    if (floatType && read.GetType() == TD_DOUBLE) {
        // The double is built from a copy of the old value, not from the parsed one, so that what
        // the object carries besides its number is not replaced by what the parser produced. With
        // type id 13, "1.5" turns an integer value into a 64-bit double here, while "2" falls
        // through and stays an integer.
        CQorTypeData d = value;
        d.SetType(64, TD_DOUBLE);
        d = read.GetDouble();
        value = d;
        return true;
    }
    if (read.GetType() == TD_DOUBLE || read.GetType() == TD_STRING || read.GetType() == TD_BYTES) return false;
    value = read.GetInt64();
    return true;
}

// Reads a whole number and leaves out as it was on failure, which callers with a preset 0 rely on.
// It makes no range check, so each field's limits have to be tested by the caller after a true
// result.
bool ReadNumber(const CString& text, LONGLONG& out) {
    CString t = text;
    t.Trim();
    CQorTypeData read;
    if (t.IsEmpty() || !ParseValueText(t, read)) return false;
    if (read.GetType() == TD_DOUBLE || read.GetType() == TD_STRING || read.GetType() == TD_BYTES) return false;
    out = read.GetInt64();
    return true;
}

// The time boxes: attribute 1 bit 2 substituted, bit 1 invalid.
void AddTimeBoxes(IecObjectForm& f, const CQorTypeData& value) {
    const LONGLONG a1 = value.GetAttribute1();
    // TimeBits reads these two by position, the first as 4 and the second as 2, so their order is
    // fixed.
    f.timeBoxes = {{"Substituted", (a1 & 4) != 0}, {"Invalid", (a1 & 2) != 0}};
}
// Reverses AddTimeBoxes: both ticked gives 6, only "Invalid" gives 2. A form without time boxes
// gives 0.
LONGLONG TimeBits(const IecObjectForm& f) {
    if (f.timeBoxes.size() < 2) return 0;
    return (f.timeBoxes[0].checked ? 4 : 0) + (f.timeBoxes[1].checked ? 2 : 0);
}
// Boxes are known later by their position only, not by caption or bit. Adding or moving an AddBox
// call in a form builder needs the same change in the bit list that the apply function hands to
// BoxBits.
void AddBox(IecObjectForm& f, const char* caption, LONGLONG attr, int bit) {
    f.boxes.push_back({caption, ((attr >> bit) & 1) != 0});
}
// The boxes back as bits, each box on the bit given in the same order.
LONGLONG BoxBits(const IecObjectForm& f, std::initializer_list<int> bits) {
    // With bits {8, 0, 4, 5, 6, 7} and the first and last box ticked, the result is 0x180. Bits
    // without a box come out as 0, so a caller that wants to keep some of them must add them
    // itself. Positions beyond the form's boxes count as not ticked.
    LONGLONG out = 0;
    size_t i = 0;
    for (int bit : bits) {
        if (i < f.boxes.size() && f.boxes[i].checked) out |= LONGLONG(1) << bit;
        ++i;
    }
    return out;
}

bool In(int t, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), t) != set.end(); }
// The 101/104 type ids whose value is a short floating point number.
bool IsFloatType(int t) { return In(t, {13, 14, 36, 50, 63, 112}); }
bool InRange(int t, int lo, int hi) { return t >= lo && t <= hi; }

}  // namespace

// Replaces the message box behind Ask with a callback, for instance to answer the question without
// a user. An empty function brings the message box back.
void SetIecQuestionHook(std::function<bool(QWidget*, const CString&)> ask) { AskHook() = std::move(ask); }

// ---- the working fields ---------------------------------------------------------------

IecExchangeFields IecExchangeFields::From(const CKTExchangeIEC& e) {
    // Unpacks the packed octets into single fields the dialog can bind to. WriteTo packs them
    // again, so a bit that no control shows must be kept in a field here or it would be lost on
    // the way back.
    IecExchangeFields f;
    f.props = e.GetProperties();
    f.interrogation = e.GetAPInterrogation();
    // The first of the property values is the link address, the second the common address;
    // PropsWithLink puts them back in the same places. An exchange without property values has no
    // link address set.
    f.linkAddress = f.props.values.empty() ? NOT_SET : f.props.values[0];
    // Link control octet: bits 0 to 3 are the function, bit 4 is FCV, bit 6 is PRM. Bits 5 and 7
    // have no control and are carried in dlHighBits. For example 0x73 gives function 3, prm 1, fcv
    // 1 and dlHighBits 0x20.
    const BYTE dl = e.GetDLFunction();
    f.function = dl & 0x0F;
    f.prm = (dl >> 6) & 1;
    f.fcv = (dl >> 4) & 1;
    f.dlHighBits = dl & 0xA0;
    f.typeId = e.GetAPType();
    // The top bit is SQ and the low seven are the count: 0x85 gives sq 1 and count 5. This is why
    // the dialog limits Count to 127.
    f.sq = (e.GetAPVSQ() >> 7) & 1;
    f.count = e.GetAPVSQ() & 0x7F;
    // Bit 7 is the test flag, bit 6 P/N, the low six bits the cause: 0x47 gives pn 1 and cause 7.
    // The top two bits are also kept whole in cotHighBits, because a 103 dialog has no boxes for
    // them and must return them unchanged.
    f.test = (e.GetAPCOT() >> 7) & 1;
    f.pn = (e.GetAPCOT() >> 6) & 1;
    f.cause = e.GetAPCOT() & 0x3F;
    f.cotHighBits = e.GetAPCOT() & 0xC0;
    f.originator = e.GetAPCTO();
    f.commonAddress = e.GetCommonAddress();
    // The exchange counts classes from 1 and the dialog from 0, so class 1 becomes 0 and class 2
    // becomes 1. No class (0) becomes -1, and a number above 2 is folded to -1 as well, which
    // leaves both radio buttons clear.
    f.dataClass = e.GetAPClass() - 1;
    if (f.dataClass > 1) f.dataClass = -1;
    f.addresses = e.ObjectAddresses();
    f.values = e.ObjectValues();
    f.increments = e.ObjectIncrements();
    // These fields exist only in a 103 exchange. For the other kinds they keep their initial
    // values, and WriteTo and Differ pass over them.
    if (const auto* e103 = dynamic_cast<const CKTExchangeIEC103*>(&e)) {
        f.functionType = e103->GetFunctionType();
        f.infoNumber = e103->GetInfoNumber();
        f.fan = e103->GetFAN();
        f.too = e103->GetTOO();
        f.tov = e103->GetTOV();
        f.acc = e103->GetACC();
        f.gin = e103->GenericIdentNumbers();
        f.kod = e103->KindsOfDescription();
        f.gdd = e103->DataDescriptions();
        f.gid = e103->IdentData();
    }
    return f;
}

namespace {

// True when both lists have the same length and agree entry by entry in type, width, text, both
// attributes and number. An integer 5 and a double 5.0 therefore count as different, so a change
// of type alone is enough for the edit to be written.
bool SameData(const DataVector& a, const DataVector& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const CQorTypeData& x = a[i];
        const CQorTypeData& y = b[i];
        if (x.GetType() != y.GetType() || x.GetBitWidth() != y.GetBitWidth() || x.GetText() != y.GetText() ||
            x.HasAttribute1() != y.HasAttribute1() || x.HasAttribute2() != y.HasAttribute2() ||
            x.GetAttribute1() != y.GetAttribute1() || x.GetAttribute2() != y.GetAttribute2())
            return false;
        // A double is compared through GetDouble, since GetValue is the integer view used for the
        // other types.
        if (x.GetType() == TD_DOUBLE ? x.GetDouble() != y.GetDouble() : x.GetValue() != y.GetValue()) return false;
    }
    return true;
}

ExchangeProperties PropsWithLink(const IecExchangeFields& f) {
    // Works on a copy, so that Differ can use it as well as WriteTo. The slot for the link address
    // is created when missing, but the common address goes in only where a second slot already
    // exists; WriteTo also sets it through SetCommonAddress.
    ExchangeProperties p = f.props;
    if (p.values.empty()) p.values.resize(1, NOT_SET);
    p.values[0] = f.linkAddress;
    if (p.values.size() > 1) p.values[1] = f.commonAddress;
    return p;
}

BYTE ControlOf(const IecExchangeFields& f) {
    // The reverse of the unpacking in From: dlHighBits 0x20, prm, fcv and function 3 give 0x20 +
    // 0x40 + 0x10 + 0x03 = 0x73.
    return static_cast<BYTE>((f.dlHighBits & 0xA0) | (f.prm ? 0x40 : 0) | (f.fcv ? 0x10 : 0) | (f.function & 0x0F));
}

BYTE CotOf(const IecExchangeFields& f, bool is103) {
    // For 103 the top two bits come from the stored octet, because that dialog creates no Test and
    // P/N boxes. For the other kinds the two boxes decide: pn with cause 7 gives 0x47.
    if (is103) return static_cast<BYTE>((f.cotHighBits & 0xC0) | (f.cause & 0x3F));
    return static_cast<BYTE>((f.test ? 0x80 : 0) | (f.pn ? 0x40 : 0) | (f.cause & 0x3F));
}

}  // namespace

// Overwrites the exchange with the fields whether they changed or not, so EditIecExchange asks
// Differ first. Both calls belong under one hold of the exchange lock. The originator and the
// object addresses are skipped for 103, whose dialog shows neither.
void IecExchangeFields::WriteTo(CKTExchangeIEC& e) const {
    e.ApplyProperties(PropsWithLink(*this));
    e.SetAPInterrogation(interrogation);
    e.SetDLFunction(ControlOf(*this));
    e.SetAPType(typeId);
    e.SetAPVSQ(static_cast<BYTE>((sq ? 0x80 : 0) | (count & 0x7F)));
    auto* e103 = dynamic_cast<CKTExchangeIEC103*>(&e);
    e.SetAPCOT(CotOf(*this, e103 != nullptr));
    if (!e103) e.SetAPCTO(originator);
    e.SetCommonAddress(commonAddress);
    // Back to the exchange's count from 1: -1 (no class) is stored as 0.
    e.SetAPClass(dataClass + 1);
    if (!e103) e.ObjectAddresses() = addresses;
    e.ObjectValues() = values;
    e.ObjectIncrements() = increments;
    if (e103) {
        e103->SetFunctionType(functionType);
        e103->SetInfoNumber(infoNumber);
        e103->SetFAN(fan);
        e103->SetTOO(too);
        e103->SetTOV(tov);
        e103->SetACC(acc);
        e103->GenericIdentNumbers() = gin;
        e103->KindsOfDescription() = kod;
        e103->DataDescriptions() = gdd;
        e103->IdentData() = gid;
    }
}

// Compares what WriteTo would store, not the raw fields: the link control, structure and cause
// octets are packed first and then compared with the exchange. A field added to From and WriteTo
// has to be added here too, or an edit of it alone would be dropped as no change.
bool IecExchangeFields::Differ(const CKTExchangeIEC& e) const {
    const IecExchangeFields old = From(e);
    const bool is103 = dynamic_cast<const CKTExchangeIEC103*>(&e) != nullptr;
    if (e.PropertiesDiffer(PropsWithLink(*this))) return true;
    if (interrogation != old.interrogation || ControlOf(*this) != e.GetDLFunction() || typeId != old.typeId ||
        ((sq ? 0x80 : 0) | (count & 0x7F)) != e.GetAPVSQ() || CotOf(*this, is103) != e.GetAPCOT() ||
        commonAddress != old.commonAddress || dataClass + 1 != e.GetAPClass())
        return true;
    if (!is103 && (originator != old.originator || addresses != old.addresses)) return true;
    if (!SameData(values, old.values) || !SameData(increments, old.increments)) return true;
    // The four order fields are cut to the width of their octets, 16 bits for fan and 8 for the
    // others, before they are compared with the stored ones.
    if (is103 && (functionType != old.functionType || infoNumber != old.infoNumber || (fan & 0xFFFF) != old.fan ||
                  (too & 0xFF) != old.too || (tov & 0xFF) != old.tov || (acc & 0xFF) != old.acc || gin != old.gin ||
                  kod != old.kod || gdd != old.gdd || !SameData(gid, old.gid)))
        return true;
    return false;
}

// Returns TRUE only when the exchange was really changed; a missing document, a cancelled dialog
// and an OK without changes all give FALSE. The reference is used again after the dialog has
// closed, so the exchange must stay alive for the whole call.
BOOL EditIecExchange(CKTExchangeIEC& exchange, CParloVornDoc* doc) {
    if (!doc) return FALSE;
    // Whatever is neither 103 nor 104 is edited as 101.
    Kind kind = Kind::Iec101;
    if (dynamic_cast<CKTExchangeIEC103*>(&exchange))
        kind = Kind::Iec103;
    else if (dynamic_cast<CKTExchangeIEC104*>(&exchange))
        kind = Kind::Iec104;
    // The first component gives the display format of the link address, the second that of the
    // common address. A missing component means format 0.
    const ComponentList& components = doc->GetSpecialComponents();
    const int rtuFormat = components.size() > 0 ? components[0].m_base : 0;
    const int commonFormat = components.size() > 1 ? components[1].m_base : 0;
    IecExchangeFields fields;
    {
        // The lock covers the copying alone. Holding it while the dialog is open would block other
        // users of the exchange for as long as the user takes.
        CQorCriticalSectionLock lock(doc->GetExchangeLock());
        fields = IecExchangeFields::From(exchange);
    }
    CKTEditExchParamIEC101 dialog(kind, fields, doc->GetProtocol(), rtuFormat, commonFormat,
                                  QApplication::activeWindow());
    if (RunExchangeDialog(dialog) != QDialog::Accepted) return FALSE;
    {
        // Comparison and writing share one hold of the lock, so nothing can change the exchange
        // between them. The comparison is with the exchange as it is now, not as it was when the
        // dialog opened.
        CQorCriticalSectionLock lock(doc->GetExchangeLock());
        if (!dialog.Fields().Differ(exchange)) return FALSE;
        dialog.Fields().WriteTo(exchange);
    }
    // The views are told after the lock has been released, so their handlers do not run under it.
    // The document is marked as modified here only, which keeps an OK without changes from asking
    // for a save.
    HintPayload payload;
    payload.exchange = &exchange;
    doc->UpdateAllViews(nullptr, HINT_EXCHANGE_CHANGED, payload);
    doc->SetModifiedFlag(TRUE);
    return TRUE;
}

// ---- object forms ---------------------------------------------------------------

IecObjectForm IecObjectFormFor(int t, const CQorTypeData& value, const CQorTypeData& second) {
    // Describes how one object of type t is edited, without creating a window. The editor number
    // ties the form to its branch in ApplyIecObjectForm. A type id that no branch matches gets a
    // form with its initial editor number; OnObjectProperties opens nothing when that number is 0.
    IecObjectForm f;
    // Attribute 2 holds the quality bits or the qualifier, according to the type id; attribute 1
    // holds the time quality.
    const LONGLONG a2 = value.GetAttribute2();
    const LONGLONG v = static_cast<LONGLONG>(value.GetValue());
    // The common quality bits: overflow on bit 0, then 4 to 7. With overflow requested, 0x81 ticks
    // "Overflow" and "Invalid". The apply branches list the bits in this same order, starting at 4
    // where overflow is left out.
    auto quality = [&](bool overflow) {
        if (overflow) AddBox(f, "Overflow", a2, 0);
        AddBox(f, "Blocked", a2, 4);
        AddBox(f, "Substituted", a2, 5);
        AddBox(f, "Not Topical", a2, 6);
        AddBox(f, "Invalid", a2, 7);
    };
    if (In(t, {1, 2, 3, 4, 30, 31})) {
        f.editor = 1;
        const bool single = In(t, {1, 2, 30});
        if (single)
            f.valueChoices = {"Off", "On", "", ""};
        else
            f.valueChoices = {"Indeterminate or Intermediate State", "Determined State Off", "Determined State On",
                              "Indeterminate State"};
        // A single point uses one bit and a double point two, so a double point of 2 opens on
        // "Determined State On". The empty captions for a single point are placeholders that the
        // dialog leaves out.
        f.valueIndex = static_cast<int>(v & (single ? 1 : 3));
        f.secondLabel = "Mask";
        f.secondText = FormatDisplayValue(second, 3, 0, 0, 0, TRUE);
        // A mask is a bit pattern, so the dialog refuses a text that starts with a minus sign.
        f.secondNotNegative = true;
        quality(false);
        AddTimeBoxes(f, value);
    } else if (In(t, {5, 6, 32})) {
        f.editor = 2;
        f.valueEdit = true;
        // The value is rebuilt as a signed 32-bit number before formatting, so a negative step
        // position shows with its sign whatever type the stored value has.
        f.valueText = FormatDefaultValue(CQorTypeData(value.GetInt64(), 32, TD_SIGNED));
        f.valueRange = true;
        // A step position has seven bits with a sign, hence -64 to 63. The dialog checks these
        // limits because valueRange is set.
        f.valueMin = -64;
        f.valueMax = 63;
        f.secondLabel = "Increment";
        f.secondText = FormatDefaultValue(second);
        // The transient flag is kept on bit 8, just above the eight quality bits. It is added
        // before them, so the apply branch starts its bit list with 8.
        AddBox(f, "Transient State", a2, 8);
        quality(true);
        AddTimeBoxes(f, value);
    } else if (InRange(t, 7, 14) || In(t, {20, 33, 34, 35, 36})) {
        f.editor = 3;
        f.valueEdit = true;
        f.valueText = FormatDefaultValue(value);
        // Bit strings and packed points have a mask as their second value, measured values an
        // increment. The label decides more than the caption: secondFloat at the end is tested
        // against "Increment".
        if (In(t, {7, 8, 20, 33})) {
            f.secondLabel = "Mask";
            f.secondText = FormatDisplayValue(second, 3, 0, 0, 0, TRUE);
        } else {
            f.secondLabel = "Increment";
            f.secondText = FormatDefaultValue(second);
        }
        quality(true);
        AddTimeBoxes(f, value);
    } else if (In(t, {17, 38})) {
        f.editor = 4;
        // The first and last choice have the same caption but stand for 0 and 3. They stay apart
        // because the dialog reads the index stored with the item, not its text.
        f.valueChoices = {"Indeterminate State", "Off", "On", "Indeterminate State"};
        f.valueIndex = static_cast<int>(v & 3);
        AddBox(f, "Elapsed Time Invalid", a2, 3);
        AddBox(f, "Blocked", a2, 4);
        AddBox(f, "Substituted", a2, 5);
        AddBox(f, "Not Topical", a2, 6);
        AddBox(f, "Event Invalid", a2, 7);
        AddTimeBoxes(f, value);
    } else if (In(t, {15, 16, 37})) {
        f.editor = 5;
        f.valueEdit = true;
        f.valueText = FormatDefaultValue(value);
        f.secondLabel = "Increment";
        f.secondText = FormatDefaultValue(second);
        f.hasSequence = true;
        // The low five bits of attribute 2 are the sequence number and the next three are the
        // flags: 0x23 shows sequence 3 with "Counter Overflow (Carry)" ticked.
        f.sequenceText = Decimal(a2 & 0x1F);
        AddBox(f, "Counter Overflow (Carry)", a2, 5);
        AddBox(f, "Counter Adjusted", a2, 6);
        AddBox(f, "Counter Invalid", a2, 7);
        AddTimeBoxes(f, value);
    } else if (In(t, {18, 39, 19, 40})) {
        // The two kinds differ in the low bits only: six start flags or four output circuit flags.
        // The quality bits sit in the second octet, 11 to 15, so 0x8001 ticks the first box and
        // "Event Invalid".
        const bool start = In(t, {18, 39});
        f.editor = start ? 6 : 7;
        f.valueEdit = true;
        f.valueText = FormatDefaultValue(value);
        if (start) {
            AddBox(f, "General Start of Operation", a2, 0);
            AddBox(f, "Start of Operation Phase L1", a2, 1);
            AddBox(f, "Start of Operation Phase L2", a2, 2);
            AddBox(f, "Start of Operation Phase L3", a2, 3);
            AddBox(f, "Start of Operation IE (Earth Current)", a2, 4);
            AddBox(f, "Start of Operation in Reverse Direction", a2, 5);
        } else {
            AddBox(f, "General Command to Output Circuit", a2, 0);
            AddBox(f, "Command to Output Circuit Phase L1", a2, 1);
            AddBox(f, "Command to Output Circuit Phase L2", a2, 2);
            AddBox(f, "Command to Output Circuit Phase L3", a2, 3);
        }
        AddBox(f, "Elapsed Time Invalid", a2, 11);
        AddBox(f, "Blocked", a2, 12);
        AddBox(f, "Substituted", a2, 13);
        AddBox(f, "Not Topical", a2, 14);
        AddBox(f, "Event Invalid", a2, 15);
        AddTimeBoxes(f, value);
    } else if (In(t, {45, 46, 47, 58, 59, 60})) {
        f.editor = 8;
        if (In(t, {45, 58})) {
            f.valueChoices = {"Off", "On", "", ""};
            f.valueIndex = static_cast<int>(v & 1);
        } else {
            // Single commands use one bit, double and step commands two. The choices at both ends
            // of the two-bit lists, 0 and 3, are not permitted states but remain selectable, so an
            // exchange holding one can be shown as it is.
            f.valueChoices = In(t, {46, 59}) ? std::vector<CString>{"Not Permitted", "Off", "On", "Not Permitted"}
                                             : std::vector<CString>{"Not Permitted", "Next Step Lower",
                                                                    "Next Step Higher", "Not Permitted"};
            f.valueIndex = static_cast<int>(v & 3);
        }
        f.qualifierLabel = "Qualifier";
        f.qualifierChoices = {"No Pulse Info", "Short Pulse Duration", "Long Pulse Duration", "Persistent Output"};
        // The qualifier is bits 2 to 6 of attribute 2: 0x04 gives 1, "Short Pulse Duration". Bit 7
        // lies outside it and is preserved by the apply function. Codes 4 to 31 have no caption
        // and are typed as numbers.
        f.qualifierIndex = static_cast<int>((a2 >> 2) & 0x1F);
        f.qualifierMax = 31;
    } else if (t == 70) {
        // End of initialization shares editor 8 with the commands but keeps both parts in
        // attribute 2: bit 7 for the parameters and the low seven bits for the cause. The apply
        // function must therefore test for type 70 before its general editor 8 branch.
        f.editor = 8;
        f.valueLabel = "Initialization";
        f.valueChoices = {"Local Parameters Unchanged", "Local Parameters Changed", "", ""};
        f.valueIndex = static_cast<int>((a2 >> 7) & 1);
        f.qualifierLabel = "On/Reset";
        f.qualifierChoices = {"Local Power Switch On", "Local Reset", "Remote Reset", ""};
        f.qualifierIndex = static_cast<int>(a2 & 0x7F);
        f.qualifierMax = 127;
    } else if (In(t, {110, 111, 112})) {
        f.editor = 9;
        f.valueEdit = true;
        // The dialog takes the value text here without checking it. When it is not a number,
        // ReadInto in the apply function refuses it and the old value stays.
        f.valueChecked = false;
        f.valueText = FormatDefaultValue(value);
        f.qualifierLabel = "Kind of Parameter";
        f.qualifierChoices = {"Not used", "Threshold Value", "Smoothing Factor", "Low Limit", "High Limit"};
        // The low six bits name the parameter and bits 6 and 7 have their own boxes: 0x42 shows
        // "Smoothing Factor" with "Local Parameter Change" ticked.
        f.qualifierIndex = static_cast<int>(a2 & 0x3F);
        f.qualifierMax = 63;
        AddBox(f, "Local Parameter Change", a2, 6);
        AddBox(f, "Parameter Not in Operation", a2, 7);
    } else if (In(t, {48, 49, 50, 61, 62, 63})) {
        f.editor = 10;
        f.valueEdit = true;
        f.valueText = FormatDefaultValue(value);
        f.secondLabel = "Qualifier";
        // The whole of attribute 2 is edited as one number here, without separate boxes.
        f.secondText = Hex(a2);
        f.secondNotNegative = true;
    } else if (In(t, {21, 51, 64, 106}) || InRange(t, 120, 126)) {
        // Editor 11 has two shapes: here a value without a qualifier, in the next branch a
        // qualifier without a value. ApplyIecObjectForm tells them apart by whether the second
        // label is empty.
        f.editor = 11;
        f.valueEdit = true;
        f.valueText = FormatDefaultValue(value);
    } else if (In(t, {100, 101, 105, 113})) {
        f.editor = 11;
        f.secondLabel = "Qualifier";
        f.secondText = Hex(a2);
        f.secondNotNegative = true;
    } else if (t == 107) {
        // The value is cut to 32 bits and shown unsigned, so a stored -1 appears as 4294967295.
        // The dialog holds the input to the same range.
        f.editor = 14;
        f.valueEdit = true;
        f.valueUnsigned = true;
        f.valueText = Decimal(static_cast<LONGLONG>(value.GetValue() & 0xFFFFFFFFu));
    }
    // Decides whether the dialog lets a fraction through. It has to agree with the rule in
    // ReadInto, which takes one for a double value or a float type id.
    f.valueFloat = value.GetType() == TD_DOUBLE || IsFloatType(t);
    // A second value that is a mask or a qualifier stays a whole number even when the type id is a
    // float one.
    f.secondFloat = f.secondLabel == "Increment" && (second.GetType() == TD_DOUBLE || IsFloatType(t));
    return f;
}

// The reverse of IecObjectFormFor for the same type id. The texts have passed the dialog's checks
// by now; a text that still cannot be read leaves its value alone. The bit lists follow the order
// in which the form's boxes were added.
void ApplyIecObjectForm(int t, const IecObjectForm& f, CQorTypeData& value, CQorTypeData& second) {
    // Attribute 1 is replaced as a whole, so only the two time quality bits remain in it.
    auto setTime = [&] { value.SetAttribute1(TimeBits(f)); };
    if (f.editor == 1) {
        value = f.valueIndex;
        setTime();
        value.SetAttribute2(BoxBits(f, {4, 5, 6, 7}));
        ReadInto(f.secondText, second, IsFloatType(t));
    } else if (f.editor == 2) {
        ReadInto(f.valueText, value, IsFloatType(t));
        ReadInto(f.secondText, second, IsFloatType(t));
        // Transient comes first because its box was added first: transient and overflow ticked
        // give 0x101.
        value.SetAttribute2(BoxBits(f, {8, 0, 4, 5, 6, 7}));
        setTime();
    } else if (f.editor == 3) {
        ReadInto(f.valueText, value, IsFloatType(t));
        ReadInto(f.secondText, second, IsFloatType(t));
        value.SetAttribute2(BoxBits(f, {0, 4, 5, 6, 7}));
        setTime();
    } else if (f.editor == 4) {
        value = f.valueIndex;
        value.SetAttribute2(BoxBits(f, {3, 4, 5, 6, 7}));
        setTime();
    } else if (f.editor == 5) {
        LONGLONG seq = 0;
        ReadNumber(f.sequenceText, seq);
        ReadInto(f.valueText, value, IsFloatType(t));
        ReadInto(f.secondText, second, IsFloatType(t));
        // Sequence 3 with the carry box ticked gives 0x23 again. The sequence text was limited to
        // 0 to 31 by the dialog; the mask keeps it out of the flag bits in every case.
        value.SetAttribute2((seq & 0x1F) | BoxBits(f, {5, 6, 7}));
        setTime();
    } else if (f.editor == 6 || f.editor == 7) {
        ReadInto(f.valueText, value, IsFloatType(t));
        value.SetAttribute2(f.editor == 6 ? BoxBits(f, {0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 15})
                                          : BoxBits(f, {0, 1, 2, 3, 11, 12, 13, 14, 15}));
        setTime();
    } else if (f.editor == 8 && t == 70) {
        // The value proper is left alone for this type, as both choices live in attribute 2:
        // "Local Reset" with changed parameters gives 1 + 128 = 0x81.
        value.SetAttribute2((f.qualifierIndex & 0x7F) + (f.valueIndex ? 128 : 0));
    } else if (f.editor == 8) {
        value = f.valueIndex;
        // Multiplying by 4 moves the five qualifier bits to their place at bit 2, and bit 7 is
        // taken over from the old attribute. Qualifier 3 on an object with bit 7 set gives 12 +
        // 128 = 0x8C. This needs attribute 2 to be read before it is overwritten, as it is in this
        // one expression.
        value.SetAttribute2((f.qualifierIndex & 0x1F) * 4 + (value.GetAttribute2() & 0x80));
    } else if (f.editor == 9) {
        ReadInto(f.valueText, value, IsFloatType(t));
        value.SetAttribute2((f.qualifierIndex & 0x3F) + BoxBits(f, {6, 7}));
    } else if (f.editor == 10) {
        ReadInto(f.valueText, value, IsFloatType(t));
        LONGLONG q = 0;
        // The qualifier is replaced only when its text reads as a whole number.
        if (ReadNumber(f.secondText, q)) value.SetAttribute2(q);
    } else if (f.editor == 11 && !f.secondLabel.IsEmpty()) {
        LONGLONG q = 0;
        if (ReadNumber(f.secondText, q)) value.SetAttribute2(q);
    } else if (f.editor == 11) {
        ReadInto(f.valueText, value, IsFloatType(t));
    } else if (f.editor == 14) {
        // The number entered becomes the value; the object's qualifier (the
        // test sequence counter the encoder advances) is kept.
        LONGLONG n = 0;
        if (ReadNumber(f.valueText, n)) value = n;
    }
}

IecObjectForm Iec103ObjectFormFor(int t, const CQorTypeData& value, const CQorTypeData& second) {
    // The 103 forms reuse editor numbers 10 and 11 with another content: here 10 pairs a value
    // with an increment, while in the 101 forms it pairs a value with a qualifier. A form built
    // here must go back through ApplyIec103ObjectForm.
    IecObjectForm f;
    const LONGLONG a2 = value.GetAttribute2();
    if (t == 1 || t == 2) {
        f.editor = 12;
        f.valueChoices = {"Not Used", "Off", "On", "Not Used"};
        f.valueIndex = static_cast<int>(value.GetValue() & 3);
        f.secondLabel = "Mask";
        f.secondText = FormatDisplayValue(second, 3, 0, 0, 0, TRUE);
        f.secondNotNegative = true;
    } else if (t == 3 || t == 9) {
        f.editor = 13;
        f.valueEdit = true;
        f.valueText = FormatDefaultValue(value);
        f.secondLabel = "Increment";
        f.secondText = FormatDefaultValue(second);
        // Measurands have two quality bits, overflow on 0 and invalid on 1, so a2 = 3 ticks both.
        AddBox(f, "Overflow", a2, 0);
        AddBox(f, "Invalid", a2, 1);
    } else if (t == 4) {
        f.editor = 10;
        f.valueEdit = true;
        f.valueText = FormatDefaultValue(value);
        f.secondLabel = "Increment";
        f.secondText = FormatDefaultValue(second);
    } else if (t == 5) {
        f.editor = 11;
        f.valueEdit = true;
        f.valueText = FormatDefaultValue(value);
    }
    // Unlike the 101 forms, no 103 type id allows fractions by itself; the stored value has to be
    // a double already.
    f.valueFloat = value.GetType() == TD_DOUBLE;
    f.secondFloat = second.GetType() == TD_DOUBLE;
    return f;
}

// Only the measurand branch writes attribute 2, since the other editors show no quality boxes.
// ReadInto is called without its float flag, so an integer value refuses a fraction, in step with
// valueFloat in the form.
void ApplyIec103ObjectForm(int, const IecObjectForm& f, CQorTypeData& value, CQorTypeData& second) {
    if (f.editor == 12) {
        value = f.valueIndex;
        ReadInto(f.secondText, second);
    } else if (f.editor == 13) {
        ReadInto(f.valueText, value);
        ReadInto(f.secondText, second);
        value.SetAttribute2(BoxBits(f, {0, 1}));
    } else if (f.editor == 10) {
        ReadInto(f.valueText, value);
        ReadInto(f.secondText, second);
    } else if (f.editor == 11) {
        ReadInto(f.valueText, value);
    }
}

// ---- CKTEditIECQual ---------------------------------------------------------------

CKTEditIECQual::CKTEditIECQual(IecObjectForm form, QWidget* parent) : QDialog(parent), m_form(std::move(form)) {
    // Creates controls only for the parts the form has. The pointers of the others stay null, and
    // accept uses that to skip their checks.
    setWindowTitle("Information Object Properties");
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    if (!m_form.valueChoices.empty()) {
        m_valueList = new QComboBox(this);
        m_valueList->setObjectName("value");
        // The index in the form's list is stored with each item because empty captions are
        // skipped, so the place in the combo box need not equal the code.
        for (size_t i = 0; i < m_form.valueChoices.size(); ++i)
            if (!m_form.valueChoices[i].IsEmpty())
                m_valueList->addItem(ToQString(m_form.valueChoices[i]), static_cast<int>(i));
        m_valueList->setCurrentIndex(m_valueList->findData(m_form.valueIndex));
        fields->addRow(ToQString(m_form.valueLabel), m_valueList);
    } else if (m_form.valueEdit) {
        m_valueEdit = new QLineEdit(ToQString(m_form.valueText), this);
        m_valueEdit->setObjectName("value");
        fields->addRow(ToQString(m_form.valueLabel), m_valueEdit);
    }
    if (!m_form.secondLabel.IsEmpty()) {
        m_secondEdit = new QLineEdit(ToQString(m_form.secondText), this);
        m_secondEdit->setObjectName("second");
        fields->addRow(ToQString(m_form.secondLabel), m_secondEdit);
    }
    if (m_form.hasSequence) {
        m_sequenceEdit = new QLineEdit(ToQString(m_form.sequenceText), this);
        m_sequenceEdit->setObjectName("sequence");
        fields->addRow("Sequence", m_sequenceEdit);
    }
    if (!m_form.qualifierLabel.IsEmpty()) {
        m_qualifierList = new QComboBox(this);
        m_qualifierList->setObjectName("qualifier");
        // Editable, because a qualifier may be a number without a caption. NoInsert keeps what is
        // typed from becoming a new list item.
        m_qualifierList->setEditable(true);
        m_qualifierList->setInsertPolicy(QComboBox::NoInsert);
        for (size_t i = 0; i < m_form.qualifierChoices.size(); ++i)
            if (!m_form.qualifierChoices[i].IsEmpty())
                m_qualifierList->addItem(ToQString(m_form.qualifierChoices[i]), static_cast<int>(i));
        const int item = m_qualifierList->findData(m_form.qualifierIndex);
        if (item >= 0) {
            m_qualifierList->setCurrentIndex(item);
        } else {
            // The selection is cleared before the text is set, because changing the index replaces
            // the edit text. A command qualifier of 9, for example, has no caption and appears as
            // a number.
            m_qualifierList->setCurrentIndex(-1);
            m_qualifierList->setEditText(ToQString(Hex(m_form.qualifierIndex)));
        }
        fields->addRow(ToQString(m_form.qualifierLabel), m_qualifierList);
    }
    layout->addLayout(fields);
    if (!m_form.boxes.empty()) {
        auto* group = new QGroupBox("Quality Descriptor", this);
        auto* g = new QVBoxLayout(group);
        // The check boxes are stored in the order of the form's boxes; accept copies their states
        // back by the same index.
        for (const IecObjectForm::Box& b : m_form.boxes) {
            auto* box = new QCheckBox(ToQString(b.caption), group);
            box->setChecked(b.checked);
            g->addWidget(box);
            m_boxes.push_back(box);
        }
        layout->addWidget(group);
    }
    if (!m_form.timeBoxes.empty()) {
        auto* group = new QGroupBox("Time Quality Descriptor", this);
        auto* g = new QHBoxLayout(group);
        for (const IecObjectForm::Box& b : m_form.timeBoxes) {
            auto* box = new QCheckBox(ToQString(b.caption), group);
            box->setChecked(b.checked);
            g->addWidget(box);
            m_timeBoxes.push_back(box);
        }
        layout->addWidget(group);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CKTEditIECQual::accept() {
    // Changes go into a copy, and m_form is replaced only after the last check. A refused field
    // therefore leaves the earlier form whole and the dialog open, with the focus on the field at
    // fault.
    IecObjectForm f = m_form;
    auto refuse = [this](QWidget* focus) {
        WarnInDialog(this, Str(exchange_strings::kInvalidDataValue));
        if (focus) focus->setFocus();
    };
    if (m_valueList) f.valueIndex = m_valueList->currentData().toInt();
    if (m_valueEdit) {
        f.valueText = Trimmed(m_valueEdit->text());
        if (f.editor == 14) {
            LONGLONG n = 0;
            // The full unsigned 32-bit range is accepted, matching the text the form builder
            // produced.
            if (!ReadNumber(f.valueText, n) || n < 0 || n > 0xFFFFFFFFLL) return refuse(m_valueEdit);
        } else if (f.valueChecked) {
            LONGLONG n = 0;
            CQorTypeData probe;
            // A number is required, and a whole one unless the form allows fractions. The range is
            // tested afterwards and only for forms that set one: a step position of 64 is refused
            // and 63 taken.
            if (!ParseValueText(f.valueText, probe) || f.valueText.IsEmpty() ||
                (!f.valueFloat && probe.GetType() != TD_SIGNED && probe.GetType() != TD_UNSIGNED))
                return refuse(m_valueEdit);
            if (f.valueRange && (!ReadNumber(f.valueText, n) || n < f.valueMin || n > f.valueMax))
                return refuse(m_valueEdit);
        }
    }
    if (m_secondEdit) {
        f.secondText = Trimmed(m_secondEdit->text());
        CQorTypeData probe;
        // The minus sign is looked for in the text itself, so a negative entry is refused before
        // its parsed type or width matters.
        if (f.secondText.IsEmpty() || (f.secondNotNegative && f.secondText.GetAt(0) == '-') ||
            !ParseValueText(f.secondText, probe) ||
            (!f.secondFloat && probe.GetType() != TD_SIGNED && probe.GetType() != TD_UNSIGNED))
            return refuse(m_secondEdit);
    }
    if (m_sequenceEdit) {
        f.sequenceText = Trimmed(m_sequenceEdit->text());
        LONGLONG n = 0;
        // The sequence number has five bits.
        if (!ReadNumber(f.sequenceText, n) || n < 0 || n > 31) return refuse(m_sequenceEdit);
    }
    if (m_qualifierList) {
        const int item = m_qualifierList->findText(m_qualifierList->currentText());
        // A text equal to a caption gives that item's code; other text must be a whole number from
        // 0 to qualifierMax. For a command, "Long Pulse Duration" gives 2, "9" gives 9 and "32" is
        // refused.
        if (item >= 0 && m_qualifierList->currentText() == m_qualifierList->itemText(item)) {
            f.qualifierIndex = m_qualifierList->itemData(item).toInt();
        } else {
            LONGLONG n = 0;
            if (!ReadNumber(Trimmed(m_qualifierList->currentText()), n) || n < 0 || n > f.qualifierMax)
                return refuse(m_qualifierList);
            f.qualifierIndex = static_cast<int>(n);
        }
    }
    for (size_t i = 0; i < m_boxes.size(); ++i) f.boxes[i].checked = m_boxes[i]->isChecked();
    for (size_t i = 0; i < m_timeBoxes.size(); ++i) f.timeBoxes[i].checked = m_timeBoxes[i]->isChecked();
    m_form = f;
    QDialog::accept();
}

// ---- CKTEditIECQual15 ---------------------------------------------------------------

CKTEditIECQual15::CKTEditIECQual15(IecOrderFields fields, QWidget* parent) : QDialog(parent), m_fields(fields) {
    setWindowTitle("Information Object Properties");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Builds an editable list that opens on the given code. A code without a caption clears the
    // selection and appears as a decimal number, which TakeCode can read back. The text is set
    // after the index, since a change of index overwrites it.
    auto makeList = [this](const std::vector<Caption>& captions, int code) {
        auto* combo = new QComboBox(this);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        FillChoices(combo, captions);
        const int item = combo->findData(code);
        combo->setCurrentIndex(item);
        if (item < 0) combo->setEditText(ToQString(Decimal(code)));
        return combo;
    };
    m_order = makeList(kTypesOfOrder, m_fields.typeOfOrder);
    m_values = makeList(kTypesOfValues, m_fields.typeOfValues);
    m_fault = new QLineEdit(ToQString(Decimal(m_fields.faultNumber)), this);
    m_channel = new QLineEdit(ToQString(Decimal(m_fields.channel)), this);
    form->addRow("Type of Order", m_order);
    form->addRow("Type of Disturbance Values", m_values);
    form->addRow("Fault Number", m_fault);
    form->addRow("Number of Channel Elements", m_channel);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool CKTEditIECQual15::TakeCode(QComboBox* combo, int& code) {
    // Turns the combo's text into a code: a caption gives the code stored with it, other text must
    // be a whole number from 0 to 255. On failure it warns, moves the focus to the combo and
    // leaves code as it was.
    const QString text = combo->currentText();
    const int item = combo->findText(text);
    if (item >= 0) {
        code = combo->itemData(item).toInt();
        return true;
    }
    LONGLONG n = 0;
    if (!ReadNumber(Trimmed(text), n) || n < 0 || n > 255) {
        WarnInDialog(this, Str(exchange_strings::kInvalidDataValue));
        combo->setFocus();
        return false;
    }
    code = static_cast<int>(n);
    return true;
}

void CKTEditIECQual15::accept() {
    // The fields are checked in turn on a copy, so the first bad one stops the OK and nothing is
    // taken over before all four are valid.
    IecOrderFields f = m_fields;
    if (!TakeCode(m_order, f.typeOfOrder) || !TakeCode(m_values, f.typeOfValues)) return;
    LONGLONG n = 0;
    // The fault number fills two octets, hence 65535; the channel below fills one.
    if (!ReadNumber(Trimmed(m_fault->text()), n) || n < 0 || n > 65535) {
        WarnInDialog(this, "Please enter an integer between 0 and 65535.");
        m_fault->setFocus();
        return;
    }
    f.faultNumber = static_cast<int>(n);
    if (!ReadNumber(Trimmed(m_channel->text()), n) || n < 0 || n > 255) {
        WarnInDialog(this, "Please enter an integer between 0 and 255.");
        m_channel->setFocus();
        return;
    }
    f.channel = static_cast<int>(n);
    m_fields = f;
    QDialog::accept();
}

// ---- CKTEditIECQual16 ---------------------------------------------------------------

const std::vector<Caption>& IecKindOfDescriptionCaptions() { return kKindsOfDescription; }
const std::vector<Caption>& IecDataTypeCaptions() { return kDataTypes; }

namespace {
// The text of a choice: "code:caption".
CString ChoiceText(const std::vector<Caption>& captions, LONGLONG code) {
    // A known code gives text such as "5:Precision", an unknown one the bare number. CodeText
    // reads both forms back to the code.
    const char* caption = CaptionOf(captions, static_cast<int>(code));
    if (!caption) return Decimal(code);
    CString t;
    t.Format("%lld:%s", static_cast<long long>(code), caption);
    return t;
}
// A choice's text cut before its first ":".
CString CodeText(const CString& text) {
    // Text without a colon is taken whole, so a bare number typed into a choice column works like
    // a chosen entry: "5:Precision" and "5" both give "5".
    const int colon = text.Find(':');
    CString t = colon >= 0 ? text.Left(colon) : text;
    t.Trim();
    return t;
}
}  // namespace

CKTEditIECQual16::CKTEditIECQual16(std::vector<Column> columns, std::vector<Row> rows, QWidget* parent)
    : QDialog(parent), m_columns(std::move(columns)), m_rows(std::move(rows)) {
    setWindowTitle("Information Object Properties");
    // FillRow and SetCellText index a row by column number, so a row shorter than the column list
    // is filled up first, and a longer one is cut.
    for (Row& row : m_rows) row.resize(m_columns.size());
    auto* layout = new QVBoxLayout(this);
    m_grid = new QTableWidget(0, static_cast<int>(m_columns.size()), this);
    m_grid->setObjectName("entries");
    QStringList headings;
    for (const Column& c : m_columns) headings << ToQString(c.heading);
    m_grid->setHorizontalHeaderLabels(headings);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_grid->setMinimumWidth(120 * static_cast<int>(m_columns.size()));
    layout->addWidget(m_grid);
    auto* rowButtons = new QHBoxLayout;
    auto* add = new QPushButton("Add Row", this);
    auto* remove = new QPushButton("Delete Row", this);
    for (QPushButton* b : {add, remove}) {
        // Push buttons in a QDialog are auto-default, so Enter pressed after editing a cell could
        // otherwise press one of these.
        b->setAutoDefault(false);
        rowButtons->addWidget(b);
    }
    layout->addLayout(rowButtons);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(add, &QPushButton::clicked, this, [this] { OnAddRow(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDeleteRow(); });
    connect(m_grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // itemChanged is also emitted when the code itself puts an item in the grid. m_filling
        // marks those changes; without the test FillRow and SetCellText would call each other
        // without end.
        if (!m_filling && item) SetCellText(item->row(), item->column(), FromQString(item->text()));
    });
    FillGrid();
}

void CKTEditIECQual16::FillRow(int r) {
    // Rebuilds the cells of one row from m_rows, which is the real data; the grid is only its
    // display. m_filling is set for the whole rebuild so that the new items are not taken for user
    // input.
    m_filling = true;
    if (m_grid->rowCount() <= r) m_grid->setRowCount(r + 1);
    const Row& row = m_rows[static_cast<size_t>(r)];
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column& column = m_columns[c];
        const CQorTypeData& v = row[c];
        const int col = static_cast<int>(c);
        // A column with captions shows a combo box laid over the cell. The item behind it gets the
        // same text, so the cell can be read either way.
        if (column.captions) {
            auto* combo = new QComboBox(m_grid);
            for (const Caption& caption : *column.captions)
                if (caption.text && *caption.text)
                    combo->addItem(ToQString(ChoiceText(*column.captions, caption.code)));
            const CString current = ChoiceText(*column.captions, v.GetInt64());
            const int item = combo->findText(ToQString(current));
            // A value without a caption is added as an extra entry, so that opening the dialog
            // does not change it to a listed one.
            if (item < 0) combo->addItem(ToQString(current));
            combo->setCurrentIndex(item >= 0 ? item : combo->count() - 1);
            // activated is emitted for a choice by the user and not for changes made by code. The
            // row is looked up from the combo's place in the grid at that moment, while the column
            // is fixed.
            connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, combo, col](int) {
                const int at = m_grid->indexAt(combo->pos()).row();
                if (at >= 0) SetCellText(at, col, FromQString(combo->currentText()));
            });
            m_grid->setCellWidget(r, col, combo);
            m_grid->setItem(r, col, new QTableWidgetItem(ToQString(current)));
        } else {
            const CString text = v.GetType() == TD_STRING ? v.GetText() : FormatDefaultValue(v);
            m_grid->setItem(r, col, new QTableWidgetItem(ToQString(text)));
        }
    }
    m_filling = false;
}

// Drops all rows with their combo boxes and builds them anew, so a row inserted or removed in the
// middle cannot leave a stale cell behind.
void CKTEditIECQual16::FillGrid() {
    m_filling = true;
    m_grid->setRowCount(0);
    m_filling = false;
    for (size_t r = 0; r < m_rows.size(); ++r) FillRow(static_cast<int>(r));
}

bool CKTEditIECQual16::Accepts(int column, const CString& typed) const {
    // Tests a text against the column's template, whose type and width set the limits, without
    // storing anything. Text columns take whatever is typed; number columns refuse blank text.
    if (column < 0 || column >= static_cast<int>(m_columns.size())) return false;
    const Column& c = m_columns[static_cast<size_t>(column)];
    const CString text = c.captions ? CodeText(typed) : typed;
    const int type = c.templ.GetType();
    if (type == TD_STRING) return true;
    CQorTypeData read;
    CString t = text;
    t.Trim();
    if (t.IsEmpty() || !ParseValueText(t, read)) return false;
    if (type == TD_DOUBLE) return read.GetType() != TD_STRING && read.GetType() != TD_BYTES;
    if (read.GetType() != TD_SIGNED && read.GetType() != TD_UNSIGNED && read.GetType() != TD_BITS) return false;
    // Signed and unsigned numbers are read through different getters, so a negative entry keeps
    // its sign for the tests that follow.
    const LONGLONG n = read.GetType() == TD_SIGNED ? read.GetInt64() : static_cast<LONGLONG>(read.GetValue());
    const int w = c.templ.GetBitWidth();
    if (type == TD_UNSIGNED || type == TD_BITS) {
        if (n < 0 || (read.GetType() == TD_SIGNED && read.GetInt64() < 0)) return false;
        // An unsigned column is limited by its width: 127 for 7 bits, 255 for 8. From 32 bits up,
        // and for bit patterns, no upper limit is applied.
        return type != TD_UNSIGNED || w >= 32 || n <= (LONGLONG(1) << w) - 1;
    }
    if (w >= 64) return true;
    // Two's complement limits, for instance -128 to 127 for a width of 8. Widths from 64 up have
    // returned already, because the shift would not fit.
    return n >= -(LONGLONG(1) << (w - 1)) && n <= (LONGLONG(1) << (w - 1)) - 1;
}

bool CKTEditIECQual16::SetCellText(int row, int column, const CString& text) {
    // Returns false after a warning. The row is then drawn again from m_rows, which puts the
    // previous text back in place of the refused one.
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || !Accepts(column, text)) {
        WarnInDialog(this, Str(exchange_strings::kInvalidDataValue));
        if (row >= 0 && row < static_cast<int>(m_rows.size())) FillRow(row);
        return false;
    }
    const Column& c = m_columns[static_cast<size_t>(column)];
    CQorTypeData& cell = m_rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
    if (c.templ.GetType() == TD_STRING) {
        cell = CQorTypeData(text);
    } else {
        // The cell becomes the parsed value and may differ in type and width from the template.
        // The caller of the dialog therefore reads the number and masks it to the octet it belongs
        // to.
        CString t = c.captions ? CodeText(text) : text;
        t.Trim();
        CQorTypeData read;
        ParseValueText(t, read);
        cell = read;
    }
    FillRow(row);
    return true;
}

void CKTEditIECQual16::OnAddRow() {
    // The new row goes below the current one, or at the end when no row is current, and starts as
    // a copy of the row above it. An empty table has nothing to copy, so the columns' templates
    // supply the first row.
    int r = m_grid->currentRow();
    if (r < 0) r = static_cast<int>(m_rows.size()) - 1;
    Row row;
    if (r >= 0) {
        row = m_rows[static_cast<size_t>(r)];
    } else {
        for (const Column& c : m_columns) row.push_back(c.templ);
    }
    const size_t at = static_cast<size_t>(r + 1);
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(at), row);
    FillGrid();
    m_grid->setCurrentCell(static_cast<int>(at), 0);
    m_grid->selectRow(static_cast<int>(at));
}

void CKTEditIECQual16::OnDeleteRow() {
    if (m_rows.empty()) return;
    int r = m_grid->currentRow();
    // Without a current row the last one is deleted. Afterwards the selection stays at the same
    // index, now the row that moved up, or goes to the new last row: deleting index 2 of 3 rows
    // selects index 1.
    if (r < 0 || r >= static_cast<int>(m_rows.size())) r = static_cast<int>(m_rows.size()) - 1;
    m_rows.erase(m_rows.begin() + r);
    FillGrid();
    if (r >= static_cast<int>(m_rows.size())) r = static_cast<int>(m_rows.size()) - 1;
    if (r >= 0) {
        m_grid->setCurrentCell(r, 0);
        m_grid->selectRow(r);
    }
}

// ---- CKTEditExchParamIEC101 ---------------------------------------------------------------

const std::vector<Caption>& CKTEditExchParamIEC101::TypeIdCaptions(Kind kind) {
    // The 104 list is derived once from the 101 table and then shared. The filter leaves out type
    // ids 2, 4, 6, 8, 10, 12, 14, 16 to 19, 103, 104 and 106, then the 104 additions are merged in
    // by code. Code 104 itself has its counterpart in 107.
    static const std::vector<Caption> list104 = [] {
        std::vector<Caption> l;
        for (const Caption& c : kTypeIds101)
            if (In(c.code, {0, 1, 3, 5, 7, 9, 11, 13, 15, 20, 21, 70, 100, 101, 102, 105}) || InRange(c.code, 30, 40) ||
                InRange(c.code, 45, 51) || InRange(c.code, 110, 113) || InRange(c.code, 120, 126))
                l.push_back(c);
        for (const Caption& c : kTypeIds104Extra) l.push_back(c);
        std::sort(l.begin(), l.end(), [](const Caption& a, const Caption& b) { return a.code < b.code; });
        return l;
    }();
    if (kind == Kind::Iec103) return kTypeIds103;
    return kind == Kind::Iec104 ? list104 : kTypeIds101;
}

CKTEditExchParamIEC101::CKTEditExchParamIEC101(Kind kind, IecExchangeFields fields, CProtocol* protocol, int rtuFormat,
                                               int commonFormat, QWidget* parent)
    : QDialog(parent),
      m_kind(kind),
      m_fields(std::move(fields)),
      m_protocol(protocol),
      m_rtuFormat(rtuFormat),
      m_commonFormat(commonFormat) {
    setWindowTitle("Edit Exchange Properties");
    // Lists that must agree in length: the addresses and second values
    // follow the values.
    if (!Is103() && m_fields.addresses.size() < m_fields.values.size())
        m_fields.addresses.resize(m_fields.values.size(), NOT_SET);
    // The second value is kept for each row even when the type id does not show one, so that a
    // later change of type id finds the lists in step.
    if (m_fields.increments.size() < m_fields.values.size())
        m_fields.increments.resize(m_fields.values.size(), DefaultValue());

    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    m_name = new QLineEdit(ToQString(m_fields.props.name), this);
    m_name->setObjectName("name");
    m_frequency = new QLineEdit(QString::asprintf("%.1f", m_fields.props.frequency), this);
    m_frequency->setObjectName("frequency");
    top->addRow("&Name", m_name);
    top->addRow("&Frequency (Sec.)", m_frequency);
    layout->addLayout(top);

    auto* flags = new QHBoxLayout;
    m_display = new QCheckBox("Display", this);
    m_event = new QCheckBox("Event", this);
    m_transmit = new QCheckBox("Transmit", this);
    m_interrogation = new QCheckBox("Interrogation", this);
    m_display->setChecked(m_fields.props.display);
    m_event->setChecked(m_fields.props.event);
    m_transmit->setChecked(m_fields.props.transmit);
    m_interrogation->setChecked(m_fields.interrogation != 0);
    for (QCheckBox* c : {m_display, m_event, m_transmit, m_interrogation}) flags->addWidget(c);
    layout->addLayout(flags);

    auto* link = new QGroupBox("Data Link Layer", this);
    link->setObjectName("link");
    auto* linkLayout = new QGridLayout(link);
    m_functionList = new QComboBox(link);
    m_functionList->setEditable(true);
    m_functionList->setInsertPolicy(QComboBox::NoInsert);
    m_prm = new QCheckBox("PRM", link);
    m_fcv = new QCheckBox("FCV", link);
    m_address = new QLineEdit(link);
    linkLayout->addWidget(new QLabel("Function", link), 0, 0);
    linkLayout->addWidget(m_functionList, 0, 1, 1, 3);
    linkLayout->addWidget(m_prm, 1, 0);
    linkLayout->addWidget(m_fcv, 1, 1);
    linkLayout->addWidget(new QLabel("Address", link), 1, 2);
    linkLayout->addWidget(m_address, 1, 3);
    layout->addWidget(link);
    // A 104 exchange has no link-layer part; its controls still hold their
    // values.
    if (kind == Kind::Iec104) link->hide();

    auto* asdu = new QGroupBox("Application Layer", this);
    auto* a = new QGridLayout(asdu);
    m_typeId = new QComboBox(asdu);
    m_typeId->setEditable(true);
    m_typeId->setInsertPolicy(QComboBox::NoInsert);
    m_cause = new QComboBox(asdu);
    m_cause->setEditable(true);
    m_cause->setInsertPolicy(QComboBox::NoInsert);
    m_common = new QLineEdit(asdu);
    m_count = new QLineEdit(asdu);
    m_sq = new QCheckBox("SQ", asdu);
    m_class1 = new QRadioButton("Class 1", asdu);
    m_class2 = new QRadioButton("Class 2", asdu);
    int row = 0;
    a->addWidget(new QLabel("Type Id", asdu), row, 0);
    a->addWidget(m_typeId, row++, 1, 1, 3);
    a->addWidget(new QLabel("Cause of Transmission", asdu), row, 0);
    a->addWidget(m_cause, row++, 1, 1, 3);
    // Test, P/N and the originator are created for 101 and 104 only, the function type and
    // information number for 103 only. Other methods decide by testing these pointers, so a
    // control must not be used without the test.
    if (!Is103()) {
        m_test = new QCheckBox("Test", asdu);
        m_pn = new QCheckBox("P/N", asdu);
        m_originator = new QLineEdit(asdu);
        a->addWidget(m_test, row, 0);
        a->addWidget(m_pn, row, 1);
        a->addWidget(new QLabel("Originator Address", asdu), row, 2);
        a->addWidget(m_originator, row++, 3);
    } else {
        m_functionType = new QComboBox(asdu);
        m_functionType->setEditable(true);
        m_functionType->setInsertPolicy(QComboBox::NoInsert);
        m_infoNumber = new QLineEdit(asdu);
        a->addWidget(new QLabel("Function Type", asdu), row, 0);
        a->addWidget(m_functionType, row, 1);
        a->addWidget(new QLabel("Information Number ", asdu), row, 2);
        a->addWidget(m_infoNumber, row++, 3);
    }
    a->addWidget(new QLabel("Common Address", asdu), row, 0);
    a->addWidget(m_common, row, 1);
    a->addWidget(m_class1, row, 2);
    a->addWidget(m_class2, row++, 3);
    auto* vsq = new QGroupBox("Variable Structure Qual", asdu);
    auto* v = new QHBoxLayout(vsq);
    v->addWidget(new QLabel("Count", vsq));
    v->addWidget(m_count);
    v->addWidget(m_sq);
    a->addWidget(vsq, row++, 0, 1, 4);
    layout->addWidget(asdu);

    layout->addWidget(new QLabel(Is103() ? "Information Elements" : "Information Object", this));
    // A 103 grid has no address column, so its value is in the first column and in the second for
    // the other kinds. Code that means the value asks ValueColumn() instead of using a number.
    m_grid = new QTableWidget(0, Is103() ? 2 : 3, this);
    m_grid->setObjectName("objects");
    if (Is103())
        m_grid->setHorizontalHeaderLabels({"Value", "Quality"});
    else
        m_grid->setHorizontalHeaderLabels({ToQString(Str(kAddress)), ToQString(Str(kValue)),
                                           ToQString(Str(kQualifier))});
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_grid);
    auto* rowButtons = new QHBoxLayout;
    m_objectProps = new QPushButton("Object Properties", this);
    m_addRow = new QPushButton("Add Row", this);
    m_deleteRow = new QPushButton("Delete Row", this);
    for (QPushButton* b : {m_objectProps, m_addRow, m_deleteRow}) {
        b->setAutoDefault(false);
        rowButtons->addWidget(b);
    }
    layout->addLayout(rowButtons);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Fill the controls from the working fields.
    m_prm->setChecked(m_fields.prm != 0);
    // The same bit has two names: FCV in a frame with PRM set and DFC in one without it.
    // OnPrmClicked changes the caption in the same way.
    m_fcv->setText(m_fields.prm ? "FCV" : "DFC");
    m_fcv->setChecked(m_fields.fcv != 0);
    // An address that is not set shows as "*", which accept turns back into NOT_SET. Otherwise the
    // protocol formats the part in the component's format, and without a protocol the plain
    // decimal number is shown.
    auto addressText = [this](LONG value, int part, int format) -> CString {
        if (value == NOT_SET) return "*";
        PointKey key;
        key.Clear();
        key.Set(part, value);
        if (m_protocol) return m_protocol->FormatPointIdPart(key, part, format);
        return Decimal(value);
    };
    m_address->setText(ToQString(addressText(m_fields.linkAddress, PointKey::Rtu, m_rtuFormat)));
    m_common->setText(ToQString(addressText(m_fields.commonAddress, PointKey::GroupNumber, m_commonFormat)));
    FillFunctionList();
    // The list has to be filled before SetChoiceText, which looks the code up among its items.
    FillChoices(m_typeId, TypeIdCaptions(m_kind));
    SetChoiceText(m_typeId, TypeIdCaptions(m_kind), m_fields.typeId);
    const std::vector<Caption>& causes = Is103() ? kCauses103 : Causes101();
    FillChoices(m_cause, causes);
    SetChoiceText(m_cause, causes, m_fields.cause);
    if (Is103()) {
        FillChoices(m_functionType, kFunctionTypes103);
        // An unset function type has no list entry, so the selection is cleared and "*" written as
        // text, in that order because changing the index resets the text.
        if (m_fields.functionType == NOT_SET) {
            m_functionType->setCurrentIndex(-1);
            m_functionType->setEditText("*");
        } else {
            SetChoiceText(m_functionType, kFunctionTypes103, static_cast<int>(m_fields.functionType));
        }
        m_infoNumber->setText(m_fields.infoNumber == NOT_SET ? QString("*") : ToQString(Decimal(m_fields.infoNumber)));
    }
    UpdateClassButtons();
    Refresh();
    FillGrid();

    // The signals are connected after the controls and the grid have been filled, so the opening
    // state is not mistaken for input. activated reports a choice from a list; editingFinished
    // reports typed text, and also arrives when the field merely loses the focus, so the handlers
    // must cope with unchanged text.
    connect(m_functionList, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { OnFunctionChosen(i); });
    connect(m_functionList->lineEdit(), &QLineEdit::editingFinished, this, [this] { OnFunctionTyped(); });
    connect(m_prm, &QCheckBox::clicked, this, [this] { OnPrmClicked(); });
    connect(m_typeId, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { OnTypeIdChosen(i); });
    connect(m_typeId->lineEdit(), &QLineEdit::editingFinished, this, [this] { OnTypeIdTyped(); });
    connect(m_cause, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { OnCauseChosen(i); });
    connect(m_cause->lineEdit(), &QLineEdit::editingFinished, this, [this] { OnCauseTyped(); });
    if (m_functionType) {
        connect(m_functionType, QOverload<int>::of(&QComboBox::activated), this,
                [this](int i) { m_fields.functionType = m_functionType->itemData(i).toInt(); });
        connect(m_functionType->lineEdit(), &QLineEdit::editingFinished, this, [this] { OnFunctionTypeTyped(); });
    }
    connect(m_sq, &QCheckBox::clicked, this, [this] { OnSqClicked(); });
    connect(m_addRow, &QPushButton::clicked, this, [this] { OnAddRow(); });
    connect(m_deleteRow, &QPushButton::clicked, this, [this] { OnDeleteRow(); });
    connect(m_objectProps, &QPushButton::clicked, this, [this] { OnObjectProperties(); });
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this](int, int) { OnObjectProperties(); });
    connect(m_grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { OnCellChanged(item); });
    if (m_grid->rowCount() > 0) SelectRow(0, ValueColumn());
}

void CKTEditExchParamIEC101::Warn(QWidget* focus, UINT id) {
    WarnInDialog(this, Str(id));
    if (focus) focus->setFocus();
}

void CKTEditExchParamIEC101::SetChoiceText(QComboBox* combo, const std::vector<Caption>& captions, int code) {
    // Selects the item for the code and then sets the text, since selecting would overwrite it.
    // Code 0 is written as "0" and not as its caption, and so is a code without a caption as its
    // number: type id 0 shows "0", not "Not defined".
    const int item = combo->findData(code);
    combo->setCurrentIndex(item);
    const char* caption = CaptionOf(captions, code);
    combo->setEditText(code != 0 && caption ? QString(caption) : ToQString(Decimal(code)));
}

void CKTEditExchParamIEC101::Refresh() {
    m_count->setText(ToQString(Decimal(m_fields.count)));
    m_sq->setChecked(m_fields.sq != 0);
    if (m_test) m_test->setChecked(m_fields.test != 0);
    if (m_pn) m_pn->setChecked(m_fields.pn != 0);
    if (m_originator) m_originator->setText(ToQString(Decimal(m_fields.originator)));
    // Radio buttons in an exclusive group cannot all be cleared by code. The exclusivity is lifted
    // for the two calls so that a class of -1 can leave both off, then restored for the user.
    m_class1->setAutoExclusive(false);
    m_class2->setAutoExclusive(false);
    m_class1->setChecked(m_fields.dataClass == 0);
    m_class2->setChecked(m_fields.dataClass == 1);
    m_class1->setAutoExclusive(true);
    m_class2->setAutoExclusive(true);
}

void CKTEditExchParamIEC101::FillFunctionList() {
    // Chooses among four tables by protocol and PRM. The sizes given here must match the tables,
    // because the loop and the lookup below index them directly.
    const char* const* captions =
        Is103() ? (m_fields.prm ? kPrimary103 : kSecondary103) : (m_fields.prm ? kPrimary101 : kSecondary101);
    const int size = m_fields.prm ? 12 : 16;
    m_functionList->clear();
    for (int code = 0; code < size; ++code)
        if (CString(captions[code]) != Str(kReserved)) m_functionList->addItem(captions[code], code);
    const int item = m_functionList->findData(m_fields.function);
    m_functionList->setCurrentIndex(item);
    // The text is set apart from the selection, so a code without a list entry is still shown: a
    // reserved code reads "Reserved", and 13 with PRM set, being past the 12 entries, reads "13".
    m_functionList->setEditText(m_fields.function < size ? QString(captions[m_fields.function])
                                                         : ToQString(Decimal(m_fields.function)));
}

void CKTEditExchParamIEC101::UpdateClassButtons() {
    const int t = m_fields.typeId;
    // The data class can be chosen only for these type ids. The buttons are merely enabled or
    // disabled; the class already chosen stays, and accept reads it from the buttons either way.
    const bool on =
        Is103() ? (InRange(t, 1, 10) && t != 7) : (InRange(t, 1, 21) || InRange(t, 30, 40) || t == 70 || t == 103);
    m_class1->setEnabled(on);
    m_class2->setEnabled(on);
}

namespace {
// Gives the same text that FillFunctionList puts in the edit field for a code. OnFunctionTyped
// depends on this match to recognise text that the user has not touched.
CString FunctionCaption(bool is103, bool prm, int code) {
    const char* const* captions = is103 ? (prm ? kPrimary103 : kSecondary103) : (prm ? kPrimary101 : kSecondary101);
    const int size = prm ? 12 : 16;
    return code >= 0 && code < size ? CString(captions[code]) : Decimal(code);
}
}  // namespace

void CKTEditExchParamIEC101::ClearAsdu() {
    // Empties the application layer for a frame that has link-layer content only. The fields are
    // reset together with the controls, since accept keeps a field's value when its text is blank.
    m_fields.typeId = 0;
    m_fields.cause = 0;
    m_fields.commonAddress = NOT_SET;
    m_fields.count = 0;
    m_fields.dataClass = -1;
    m_fields.sq = 0;
    if (Is103()) {
        m_fields.functionType = 0;
        m_fields.infoNumber = 0;
        m_functionType->setCurrentIndex(-1);
        m_functionType->setEditText("");
        m_infoNumber->setText("");
    } else {
        m_fields.test = 0;
        m_fields.pn = 0;
    }
    // Refresh writes zeros into the number fields, and the lines after it blank them, so this
    // order matters. accept takes the blanks for no entry, and only while m_linkOnly is set.
    Refresh();
    m_typeId->setCurrentIndex(-1);
    m_typeId->setEditText("");
    m_cause->setCurrentIndex(-1);
    m_cause->setEditText("");
    m_common->setText("");
    m_count->setText("");
    if (m_originator) m_originator->setText("");
    m_filling = true;
    m_grid->setRowCount(0);
    m_filling = false;
    UpdateClassButtons();
}

namespace {
void ApplyFunction(CKTEditExchParamIEC101& dialog, IecExchangeFields& fields, int code) {
    fields.function = code;
    // FCV is preset for functions 2, 3, 10 and 11 and cleared for the others, but only in the
    // check box. accept reads the flag from there, so the user can still change it.
    dialog.FcvCheck()->setChecked(code == 2 || code == 3 || code == 10 || code == 11);
}
}  // namespace

void CKTEditExchParamIEC101::OnFunctionChosen(int index) {
    if (index < 0) return;
    const int code = m_functionList->itemData(index).toInt();
    ApplyFunction(*this, m_fields, code);
    // With these functions the application layer is kept as it stands. With any other function the
    // exchange becomes a link-only frame: it takes the function's caption as its name, the
    // application layer is cleared, and m_linkOnly lets accept pass the blank fields.
    if (code == 3 || code == 4 || code == 8 || code == 10 || code == 11) {
        m_linkOnly = false;
        return;
    }
    m_name->setText(ToQString(FunctionCaption(Is103(), m_prm->isChecked(), code)));
    ClearAsdu();
    m_linkOnly = true;
}

bool CKTEditExchParamIEC101::OnFunctionTyped() {
    // True means there is nothing to stop an OK: the text was blank, unchanged or taken. False
    // follows a warning. Besides the captions, a number from 0 to 15 is accepted, the range of the
    // four function bits.
    const CString text = Trimmed(m_functionList->currentText());
    if (text.IsEmpty()) return true;
    // The text the list shows for the current code is no new choice.
    if (text == FunctionCaption(Is103(), m_prm->isChecked(), m_fields.function)) return true;
    const int item = m_functionList->findText(ToQString(text));
    if (item >= 0) {
        OnFunctionChosen(item);
        return true;
    }
    LONGLONG n = 0;
    if (!ReadNumber(text, n) || n < 0 || n > 15) {
        Warn(m_functionList, exchange_strings::kInvalidDataValue);
        return false;
    }
    const int code = static_cast<int>(n);
    // A number typed for the current function is no change. Without this return, typing the same
    // code would clear the application layer.
    if (code == m_fields.function) return true;
    ApplyFunction(*this, m_fields, code);
    if (code == 3 || code == 4 || code == 8 || code == 10 || code == 11) {
        m_linkOnly = false;
    } else {
        m_name->setText(ToQString(FunctionCaption(Is103(), m_prm->isChecked(), code)));
        ClearAsdu();
        m_linkOnly = true;
    }
    return true;
}

void CKTEditExchParamIEC101::OnPrmClicked() {
    // The same code means something else once PRM changes, so the list is filled from the other
    // table and the name follows. Setting PRM also clears the flag, which was DFC until then and
    // now means FCV.
    m_fields.prm = m_prm->isChecked() ? 1 : 0;
    m_fcv->setText(m_fields.prm ? "FCV" : "DFC");
    FillFunctionList();
    m_name->setText(ToQString(FunctionCaption(Is103(), m_fields.prm != 0, m_fields.function)));
    if (m_fields.prm) {
        m_fields.fcv = 0;
        m_fcv->setChecked(false);
    }
    ClearAsdu();
    // Selecting an item by code does not emit activated, so m_fields.function still holds the old
    // code here. OnFunctionTyped notices the different text, at the latest when accept calls it,
    // and then takes the function shown.
    m_functionList->setCurrentIndex(0);
}

void CKTEditExchParamIEC101::OnTypeIdChosen(int index) {
    if (index < 0) return;
    // The objects in the grid are left as they are. The new type id changes how their values are
    // read from now on: which form opens for a row and whether a fraction may be typed.
    m_fields.typeId = m_typeId->itemData(index).toInt();
    UpdateClassButtons();
}

bool CKTEditExchParamIEC101::OnTypeIdTyped() {
    const CString text = Trimmed(m_typeId->currentText());
    // Blank text keeps the present type id. This is what lets a link-only exchange pass after
    // ClearAsdu has set the id to 0 and blanked the field.
    if (text.IsEmpty()) return true;
    const int item = m_typeId->findText(ToQString(text));
    if (item >= 0) {
        OnTypeIdChosen(item);
        return true;
    }
    LONGLONG n = 0;
    // The type id is one octet. Unlisted numbers are allowed on purpose of range alone; such an
    // object may then have no form to edit it with.
    if (!ReadNumber(text, n) || n < 0 || n > 255) {
        Warn(m_typeId, exchange_strings::kInvalidDataValue);
        return false;
    }
    m_fields.typeId = static_cast<int>(n);
    UpdateClassButtons();
    return true;
}

void CKTEditExchParamIEC101::OnCauseChosen(int index) {
    if (index >= 0) m_fields.cause = m_cause->itemData(index).toInt();
}

bool CKTEditExchParamIEC101::OnCauseTyped() {
    const CString text = Trimmed(m_cause->currentText());
    if (text.IsEmpty()) return true;
    const int item = m_cause->findText(ToQString(text));
    if (item >= 0) {
        OnCauseChosen(item);
        return true;
    }
    LONGLONG n = 0;
    // The cause has six bits of its octet; the two above it are the test and P/N flags.
    if (!ReadNumber(text, n) || n < 0 || n > 63) {
        Warn(m_cause, exchange_strings::kInvalidDataValue);
        return false;
    }
    m_fields.cause = static_cast<int>(n);
    return true;
}

bool CKTEditExchParamIEC101::OnFunctionTypeTyped() {
    // Only a 103 dialog has this control. For the others the answer is true, so accept can call
    // this check for all kinds alike.
    if (!m_functionType) return true;
    const CString text = Trimmed(m_functionType->currentText());
    if (text.IsEmpty()) return true;
    if (IsSingleChar(text, '*')) {
        m_fields.functionType = NOT_SET;
        return true;
    }
    const int item = m_functionType->findText(ToQString(text));
    if (item >= 0) {
        m_fields.functionType = m_functionType->itemData(item).toInt();
        return true;
    }
    LONGLONG n = 0;
    if (!ReadNumber(text, n) || n < 0 || n > 255) {
        Warn(m_functionType, exchange_strings::kInvalidDataValue);
        return false;
    }
    m_fields.functionType = static_cast<LONG>(n);
    return true;
}

void CKTEditExchParamIEC101::OnSqClicked() {
    m_fields.sq = m_sq->isChecked() ? 1 : 0;
    // With SQ set, only the first address can be edited. The flags are given to the cells as they
    // are created, so the grid has to be built again.
    FillGrid();
}

void CKTEditExchParamIEC101::FillRow(int r) {
    // Shows one row from the working lists. m_filling keeps OnCellChanged from taking the new
    // items for user input, which would lead back here through SetCellText.
    m_filling = true;
    if (m_grid->rowCount() <= r) m_grid->setRowCount(r + 1);
    const size_t i = static_cast<size_t>(r);
    auto cell = [this, r](int column, const CString& text, bool enabled) {
        auto* item = new QTableWidgetItem(ToQString(text));
        if (!enabled) item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsEditable));
        m_grid->setItem(r, column, item);
    };
    int column = 0;
    if (!Is103()) {
        CString address;
        if (i < m_fields.addresses.size()) {
            const LONG a = m_fields.addresses[i];
            PointKey key;
            key.Clear();
            key.Set(PointKey::PointNumber, a);
            address = a == NOT_SET ? CString("*")
                      : m_protocol ? m_protocol->FormatPointIdPart(key, PointKey::PointNumber, 0)
                                   : Decimal(a);
        }
        // With SQ set, the rows after the first have no address of their own to enter, so their
        // address cells are disabled.
        cell(column++, address, !(m_fields.sq && r > 0));
    }
    // The lists may differ in length, so a row can have an address but no value yet. It is shown
    // with blank value and qualifier cells, and SetCellText creates the value once something is
    // entered.
    const bool hasValue = i < m_fields.values.size();
    cell(column++, hasValue ? FormatDefaultValue(m_fields.values[i]) : CString(), true);
    cell(column, hasValue ? Hex(m_fields.values[i].GetAttribute2()) : CString(), true);
    m_filling = false;
}

void CKTEditExchParamIEC101::FillGrid() {
    m_filling = true;
    m_grid->setRowCount(0);
    m_filling = false;
    // Rows are counted by the addresses for 101 and 104 and by the values for 103, which has no
    // addresses. ObjectColumnsValid uses the same rule.
    const size_t rows = Is103() ? m_fields.values.size() : m_fields.addresses.size();
    for (size_t r = 0; r < rows; ++r) FillRow(static_cast<int>(r));
}

int CKTEditExchParamIEC101::CurrentRow() const { return m_grid->currentRow(); }

void CKTEditExchParamIEC101::SelectRow(int row, int column) {
    if (row < 0 || row >= m_grid->rowCount()) return;
    m_grid->setCurrentCell(row, column);
    m_grid->selectRow(row);
}

bool CKTEditExchParamIEC101::ObjectColumnsValid(int row, int column, const CString& text) const {
    // A trial run for SetCellText that stores nothing: the text is parsed into a temporary key, a
    // copy of the value or a local number.
    const int rows = Is103() ? static_cast<int>(m_fields.values.size()) : static_cast<int>(m_fields.addresses.size());
    if (row < 0 || row >= rows) return false;
    if (!Is103() && column == 0) {
        // An address can only be read by the protocol's own parser, so without a protocol no
        // address is accepted.
        if (!m_protocol) return false;
        PointKey key;
        key.Clear();
        return m_protocol->ParsePointIdPart(key, PointKey::PointNumber, text) != FALSE;
    }
    if (column == ValueColumn()) {
        // The copy has the type of the stored value, and that type decides whether a fraction is
        // allowed. The answer is therefore the one ReadInto will give on the real value.
        CQorTypeData v = static_cast<size_t>(row) < m_fields.values.size() ? m_fields.values[static_cast<size_t>(row)]
                                                                           : DefaultValue();
        return ReadInto(text, v, !Is103() && IsFloatType(m_fields.typeId));
    }
    int n = 0;
    return ParseIntText(text, n) != FALSE;
}

bool CKTEditExchParamIEC101::SetCellText(int row, int column, const CString& text) {
    // A refused text brings a warning, and the row is drawn again from the lists, which restores
    // the old cell. False is returned, and nothing has been stored.
    if (!ObjectColumnsValid(row, column, text)) {
        Warn(m_grid, exchange_strings::kInvalidDataValue);
        if (row >= 0 && row < m_grid->rowCount()) FillRow(row);
        return false;
    }
    const size_t i = static_cast<size_t>(row);
    if (!Is103() && column == 0) {
        PointKey key;
        key.Clear();
        m_protocol->ParsePointIdPart(key, PointKey::PointNumber, text);
        m_fields.addresses[i] = key.Get(PointKey::PointNumber);
    } else {
        // A row may exist through its address alone. Both value lists are lengthened to reach it,
        // so that the indexing below stays inside them and the two remain in step.
        if (m_fields.values.size() <= i) m_fields.values.resize(i + 1, DefaultValue());
        if (m_fields.increments.size() <= i) m_fields.increments.resize(i + 1, DefaultValue());
        if (column == ValueColumn()) {
            ReadInto(text, m_fields.values[i], !Is103() && IsFloatType(m_fields.typeId));
        } else {
            int n = 0;
            ParseIntText(text, n);
            m_fields.values[i].SetAttribute2(n);
        }
    }
    // Drawing the row again shows the entry in its normal form, for example without the blanks
    // typed around it.
    FillRow(row);
    return true;
}

void CKTEditExchParamIEC101::OnCellChanged(QTableWidgetItem* item) {
    // Items that FillRow creates also arrive here; m_filling tells them from the user's edits.
    if (m_filling || !item) return;
    SetCellText(item->row(), item->column(), FromQString(item->text()));
}

void CKTEditExchParamIEC101::OnAddRow() {
    // The new row goes below the current one, or at the end, and copies its value and second
    // value. The address goes up by one: below a row at 100 the new row gets 101, and an unset
    // address stays unset. The first row of an empty grid starts at address 0.
    int r = CurrentRow();
    const int rows = m_grid->rowCount();
    if (r < 0) r = rows - 1;
    const size_t at = static_cast<size_t>(r + 1);
    CQorTypeData value = DefaultValue();
    CQorTypeData second = DefaultValue();
    LONG address = 0;
    if (r >= 0) {
        const size_t i = static_cast<size_t>(r);
        if (i < m_fields.values.size()) value = m_fields.values[i];
        if (i < m_fields.increments.size()) second = m_fields.increments[i];
        if (!Is103() && i < m_fields.addresses.size())
            address = m_fields.addresses[i] == NOT_SET ? NOT_SET : m_fields.addresses[i] + 1;
    }
    // One routine serves the three lists. A list too short to have this position gets the item at
    // its end, as inserting past the end would be undefined.
    auto insert = [at](auto& list, const auto& item) {
        if (at >= list.size())
            list.push_back(item);
        else
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), item);
    };
    insert(m_fields.values, value);
    insert(m_fields.increments, second);
    if (!Is103()) insert(m_fields.addresses, address);
    FillGrid();
    // The new row opens on the address column, or on the value when SQ has disabled its address
    // cell.
    SelectRow(static_cast<int>(at), (Is103() || !(m_fields.sq && r >= 0)) ? 0 : ValueColumn());
    // Count follows the rows when they are added or deleted, so accept has no mismatch to ask
    // about unless the user then changes Count.
    m_fields.count = static_cast<int>(m_fields.values.size());
    m_count->setText(ToQString(Decimal(m_fields.count)));
}

void CKTEditExchParamIEC101::OnDeleteRow() {
    const int rows = m_grid->rowCount();
    if (rows == 0) return;
    int r = CurrentRow();
    // Without a current row the last one is deleted.
    if (r < 0) r = rows - 1;
    const auto at = static_cast<std::ptrdiff_t>(r);
    // A list that does not reach this row is left alone, since the lists need not be equally long.
    auto erase = [at](auto& list) {
        if (static_cast<size_t>(at) < list.size()) list.erase(list.begin() + at);
    };
    erase(m_fields.values);
    erase(m_fields.increments);
    if (!Is103()) erase(m_fields.addresses);
    FillGrid();
    if (r >= m_grid->rowCount()) r = m_grid->rowCount() - 1;
    if (r >= 0) SelectRow(r, (!Is103() && m_fields.sq) ? ValueColumn() : 0);
    m_fields.count = static_cast<int>(m_fields.values.size());
    m_count->setText(ToQString(Decimal(m_fields.count)));
}

void CKTEditExchParamIEC101::OnObjectProperties() {
    // Chooses the editor by type id. 103 disturbance orders and generic services edit data of the
    // whole exchange rather than of the row, so they are handled first; other types get a form. A
    // row has to be selected in each case, because these editors are reached through the grid.
    const int r = CurrentRow();
    if (r < 0) return;
    const size_t i = static_cast<size_t>(r);
    const int t = m_fields.typeId;
    if (Is103() && (t == 24 || t == 25)) {
        // Filled by position: type of order, type of disturbance values, fault number, channel.
        // The results are masked to 8, 8, 16 and 8 bits, the widths Differ compares.
        IecOrderFields order{m_fields.too, m_fields.tov, m_fields.fan, m_fields.acc};
        CKTEditIECQual15 dialog(order, this);
        if (RunExchangeDialog(dialog) == QDialog::Accepted) {
            m_fields.too = dialog.Fields().typeOfOrder & 0xFF;
            m_fields.tov = dialog.Fields().typeOfValues & 0xFF;
            m_fields.fan = dialog.Fields().faultNumber & 0xFFFF;
            m_fields.acc = dialog.Fields().channel & 0xFF;
        }
        FillRow(r);
        return;
    }
    if (Is103() && (t == 10 || t == 11 || t == 21)) {
        OnGenericServices();
        FillRow(r);
        return;
    }
    // Copies are edited and stored only after OK, so a cancelled dialog changes nothing and does
    // not lengthen the lists.
    CQorTypeData value = i < m_fields.values.size() ? m_fields.values[i] : DefaultValue();
    CQorTypeData second = i < m_fields.increments.size() ? m_fields.increments[i] : DefaultValue();
    const IecObjectForm form = Is103() ? Iec103ObjectFormFor(t, value, second) : IecObjectFormFor(t, value, second);
    // Editor 0 means that this type id has no form. The row is drawn again and no dialog opens.
    if (form.editor == 0) {
        FillRow(r);
        return;
    }
    CKTEditIECQual dialog(form, this);
    if (RunExchangeDialog(dialog) != QDialog::Accepted) return;
    if (Is103())
        ApplyIec103ObjectForm(t, dialog.Form(), value, second);
    else
        ApplyIecObjectForm(t, dialog.Form(), value, second);
    if (m_fields.values.size() <= i) m_fields.values.resize(i + 1, DefaultValue());
    if (m_fields.increments.size() <= i) m_fields.increments.resize(i + 1, DefaultValue());
    m_fields.values[i] = value;
    m_fields.increments[i] = second;
    FillRow(r);
}

void CKTEditExchParamIEC101::accept() {
    using namespace exchange_strings;
    // The checked result is built in f, and m_fields is replaced only at the very end, so a
    // refused entry keeps the dialog open with its working fields usable.
    IecExchangeFields f = m_fields;
    // Typed drop-down entries not yet taken.
    if (!OnFunctionTyped() || !OnTypeIdTyped() || !OnCauseTyped() || !OnFunctionTypeTyped()) return;
    // The four calls above may have changed m_fields after f was copied from it, even clearing the
    // application layer. The fields they can touch are therefore copied again.
    f.typeId = m_fields.typeId;
    f.cause = m_fields.cause;
    f.function = m_fields.function;
    f.functionType = m_fields.functionType;
    f.infoNumber = m_fields.infoNumber;
    f.commonAddress = m_fields.commonAddress;
    f.count = m_fields.count;
    f.dataClass = m_fields.dataClass;

    f.props.name = Trimmed(m_name->text());
    if (f.props.name.IsEmpty()) return Warn(m_name, kMustEnterName);
    const CString freq = Trimmed(m_frequency->text());
    CQorTypeData period;
    if (freq.IsEmpty() || !ParseValueText(freq, period) || period.GetType() == TD_STRING ||
        period.GetType() == TD_BYTES)
        return Warn(m_frequency, kInvalidDataValue);
    // Any negative period is refused, a fraction above -1 too.
    if (period.GetDouble() < 0) return Warn(m_frequency, kFrequencyPositive);
    f.props.frequency = period.GetDouble();
    f.props.display = m_display->isChecked();
    f.props.event = m_event->isChecked();
    f.props.transmit = m_transmit->isChecked();
    f.interrogation = m_interrogation->isChecked() ? 1 : 0;
    LONGLONG n = 0;
    if (m_originator) {
        const CString text = Trimmed(m_originator->text());
        // Blank text is accepted for a link-only exchange alone, and f then keeps the value it
        // has. Count and the information number below follow the same rule.
        if (ReadNumber(text, n) && n >= 0 && n <= 255)
            f.originator = static_cast<int>(n);
        else if (!(text.IsEmpty() && m_linkOnly))
            return Warn(m_originator, kInvalidDataValue);
    }
    {
        const CString text = Trimmed(m_count->text());
        // Count shares its octet with SQ and has seven bits, hence at most 127.
        if (ReadNumber(text, n) && n >= 0 && n <= 127)
            f.count = static_cast<int>(n);
        else if (!(text.IsEmpty() && m_linkOnly))
            return Warn(m_count, kInvalidDataValue);
    }
    if (m_infoNumber) {
        const CString text = Trimmed(m_infoNumber->text());
        if (IsSingleChar(text, '*'))
            f.infoNumber = NOT_SET;
        else if (ReadNumber(text, n) && n >= 0 && n <= 255)
            f.infoNumber = static_cast<LONG>(n);
        else if (!(text.IsEmpty() && m_linkOnly))
            return Warn(m_infoNumber, kInvalidDataValue);
    }
    {
        const CString text = Trimmed(m_address->text());
        // The link address is required even for a link-only exchange: "*" leaves it unset, and
        // other text must be read by the protocol. The field is checked for 104 too, where its
        // group is hidden but still holds its text.
        PointKey key;
        key.Clear();
        if (IsSingleChar(text, '*'))
            f.linkAddress = NOT_SET;
        else if (!text.IsEmpty() && text.GetAt(0) != '-' && m_protocol &&
                 m_protocol->ParsePointIdPart(key, PointKey::Rtu, text))
            f.linkAddress = key.Get(PointKey::Rtu);
        else
            return Warn(m_address, kInvalidDataValue);
    }
    {
        const CString text = Trimmed(m_common->text());
        PointKey key;
        key.Clear();
        // A blank common address passes only for a link-only exchange, where ClearAsdu has already
        // set the field to NOT_SET.
        if (IsSingleChar(text, '*')) {
            f.commonAddress = NOT_SET;
        } else if (!text.IsEmpty() && text.GetAt(0) != '-') {
            if (!m_protocol || !m_protocol->ParsePointIdPart(key, PointKey::GroupNumber, text))
                return Warn(m_common, kInvalidDataValue);
            f.commonAddress = key.Get(PointKey::GroupNumber);
        } else if (!m_linkOnly) {
            return Warn(m_common, kInvalidDataValue);
        }
    }
    f.prm = m_prm->isChecked() ? 1 : 0;
    // Read from the box, not from m_fields, because choosing a function presets FCV in the box
    // alone.
    f.fcv = m_fcv->isChecked() ? 1 : 0;
    f.sq = m_sq->isChecked() ? 1 : 0;
    if (m_test) f.test = m_test->isChecked() ? 1 : 0;
    if (m_pn) f.pn = m_pn->isChecked() ? 1 : 0;
    f.dataClass = m_class1->isChecked() ? 0 : m_class2->isChecked() ? 1 : -1;

    // The objects against Count.
    const size_t count = static_cast<size_t>(f.count);
    // In a 103 exchange with SQ set, Count is not compared with the number of values, so the lists
    // are kept as they are.
    const bool closeAsTheyStand = Is103() && f.sq;
    if (!closeAsTheyStand && f.values.size() != count) {
        // Cancelling the question returns to the open dialog with nothing stored, so the user can
        // correct Count or the rows.
        if (!Ask(this, Str(kCountMismatch))) return;
        if (count < f.values.size()) {
            // Count is smaller, so the rows beyond it are dropped: 5 values with Count 3 keep the
            // first three. With SQ a single address remains.
            f.values.resize(count);
            f.increments.resize(count, DefaultValue());
            if (!Is103()) f.addresses.resize(f.sq ? 1 : count, NOT_SET);
        } else {
            // Count is larger, so the last object is repeated until the number fits, with its
            // second value. Empty lists are extended with default values.
            CQorTypeData value = f.values.empty() ? DefaultValue() : f.values.back();
            CQorTypeData second = f.increments.size() >= f.values.size() && !f.values.empty()
                                      ? f.increments[f.values.size() - 1]
                                      : DefaultValue();
            LONG address = 0;
            if (!Is103()) {
                if (!f.addresses.empty()) address = f.addresses.back();
                // Without SQ, addresses and values must match before new ones are added, or the
                // pairs would be shifted against each other.
                if (!f.sq && f.addresses.size() != f.values.size()) return Warn(m_grid, kEachValueNeedsAddress);
                if (f.sq && count != 0) {
                    if (f.addresses.empty())
                        f.addresses.push_back(address);
                    else
                        f.addresses.resize(1);
                }
            }
            // The second values are brought to the length of the values first, since the loop adds
            // one to both lists on each pass.
            f.increments.resize(f.values.size(), DefaultValue());
            // New addresses count on from the last one: rows at 10 and 11 with Count 4 are
            // continued by 12 and 13. An unset address is repeated unchanged. With SQ no address
            // is added, as the first one stands for the whole sequence.
            LONG next = address;
            while (f.values.size() < count) {
                f.values.push_back(value);
                f.increments.push_back(second);
                if (!Is103() && !f.sq) {
                    if (next != NOT_SET) ++next;
                    f.addresses.push_back(next);
                }
            }
        }
    } else if (!Is103() && !f.sq && f.addresses.size() != f.values.size()) {
        return Warn(m_grid, kEachValueNeedsAddress);
    }
    // With SQ the objects share one starting address. The dialog kept one per row to have rows to
    // show, and the extra ones are dropped here.
    if (!Is103() && f.sq && f.addresses.size() > 1) f.addresses.resize(1);
    // Reached only after every check has passed. EditIecExchange reads the result through
    // Fields().
    m_fields = f;
    QDialog::accept();
}

namespace {
// Cuts the number to the width before making the value, so Unsigned(300, 8) is 44.
CQorTypeData Unsigned(LONGLONG v, int width) {
    return CQorTypeData(v & ((LONGLONG(1) << width) - 1), width, TD_UNSIGNED);
}
}  // namespace

void CKTEditExchParamIEC101::OnGenericServices() {
    using Column = CKTEditIECQual16::Column;
    // Edits the lists of a generic service as one table and splits it into the lists again after
    // OK. Type 10 has all four lists, type 11 lacks the gin entries, and type 21 has only gin and
    // kod. The column sets, the row building and the reading back must follow the same order.
    const int t = m_fields.typeId;
    // The template widths set what a cell accepts: up to 255 for the octets and up to 127 for NUM,
    // which has seven bits in the packed description. They also supply the first row of an empty
    // table.
    const CQorTypeData u8_0 = Unsigned(0, 8), u8_1 = Unsigned(1, 8), u7_1 = Unsigned(1, 7);
    const CQorTypeData text{CString()};
    std::vector<Column> columns;
    if (t == 10)
        columns = {{"GIN:GRP", nullptr, u8_0},      {"ENTRY", nullptr, u8_0}, {"KOD", &kKindsOfDescription, u8_1},
                   {"GDD:TYPE", &kDataTypes, u8_1}, {"SIZE", nullptr, u8_1},  {"NUM", nullptr, u7_1},
                   {"GID", nullptr, text}};
    else if (t == 11)
        columns = {{"KOD", &kKindsOfDescription, u8_1},
                   {"GDD:TYPE", &kDataTypes, u8_1},
                   {"SIZE", nullptr, u8_1},
                   {"NUM", nullptr, u7_1},
                   {"GID", nullptr, text}};
    else
        columns = {{"GIN:GROUP", nullptr, u8_0}, {"GIN:ENTRY", nullptr, u8_0}, {"KOD", &kKindsOfDescription, u8_1}};

    // One row per entry of the list the type is built on; the lists that
    // go with it must be as long, and a shorter one is reported and read
    // only as far as it goes.
    const size_t rows = t == 11 ? m_fields.kod.size() : m_fields.gin.size();
    // Only the lists that the type uses are compared, so type 21 is not reported for its missing
    // descriptions and data.
    const bool agree = m_fields.kod.size() == rows &&
                       (t == 21 || (m_fields.gdd.size() == rows && m_fields.gid.size() == rows)) &&
                       (t == 11 || m_fields.gin.size() == rows);
    if (!agree)
        WarnInDialog(this, "The generic lists of this exchange differ in length; the missing entries are shown as 0.");
    auto at = [](const LongVector& list, size_t i) -> LONGLONG { return i < list.size() ? list[i] : 0; };
    std::vector<CKTEditIECQual16::Row> table;
    for (size_t i = 0; i < rows; ++i) {
        CKTEditIECQual16::Row row;
        const LONGLONG gin = at(m_fields.gin, i), kod = at(m_fields.kod, i), gdd = at(m_fields.gdd, i);
        const CQorTypeData gid = i < m_fields.gid.size() ? m_fields.gid[i] : DefaultValue();
        if (t != 11) {
            // The low octet is the group and the next one the entry: 0x0203 shows group 3 and
            // entry 2.
            row.push_back(Unsigned(gin & 0xFF, 8));
            row.push_back(Unsigned((gin >> 8) & 0xFF, 8));
        }
        row.push_back(Unsigned(kod, 8));
        if (t != 21) {
            // The description packs the type in the low octet, the size in the next and the number
            // in seven bits above: 0x010801 shows type 1, size 8, number 1. Bit 23 is not shown.
            row.push_back(Unsigned(gdd & 0xFF, 8));
            row.push_back(Unsigned((gdd >> 8) & 0xFF, 8));
            row.push_back(Unsigned((gdd >> 16) & 0x7F, 7));
            row.push_back(gid);
        }
        table.push_back(row);
    }
    CKTEditIECQual16 dialog(columns, table, this);
    if (RunExchangeDialog(dialog) != QDialog::Accepted) return;
    const std::vector<CKTEditIECQual16::Row>& out = dialog.Rows();
    const size_t n = out.size();
    // Rows may have been added or deleted, so the lists take the table's length. A list this type
    // does not use keeps its content.
    if (t != 11) m_fields.gin.resize(n, 0);
    m_fields.kod.resize(n, 0);
    if (t != 21) {
        m_fields.gdd.resize(n, 0);
        m_fields.gid.resize(n, DefaultValue());
    }
    for (size_t i = 0; i < n; ++i) {
        const CKTEditIECQual16::Row& row = out[i];
        size_t c = 0;
        // Takes the cells from left to right, one for each call. The calls stand in separate
        // statements so that their order is certain, and it must match the columns above.
        auto next = [&]() -> LONGLONG { return static_cast<LONGLONG>(row[c++].GetValue()); };
        if (t != 11) {
            const LONGLONG group = next() & 0xFF;
            const LONGLONG entry = next() & 0xFF;
            // Reverses the split made for the table: group 3 and entry 2 give 3 + 512 = 0x0203.
            m_fields.gin[i] = static_cast<LONG>(group + entry * 256);
        }
        m_fields.kod[i] = static_cast<LONG>(next());
        if (t != 21) {
            const LONGLONG type = next() & 0xFF;
            const LONGLONG size = next() & 0xFF;
            const LONGLONG number = next() & 0x7F;
            // Type 1, size 8 and number 1 give 1 + 2048 + 65536 = 0x010801.
            m_fields.gdd[i] = static_cast<LONG>(type + size * 256 + number * 65536);
            const CQorTypeData& gid = row[c];
            // For data type 1 the cell is stored as it is. After the seven or five columns'
            // numbers have been taken, c points at this last cell.
            if (type == 1) {
                m_fields.gid[i] = gid;
            } else {
                // The column is a text column, so an edited cell holds a string that has to be
                // parsed into a value. An untouched cell still has its own type and is formatted
                // first, to take the same path. Text that is blank or reads as no value leaves the
                // list entry at this index unchanged.
                const CString text = gid.GetType() == TD_STRING ? gid.GetText() : FormatDefaultValue(gid);
                CQorTypeData read;
                CString trimmed = text;
                trimmed.Trim();
                if (!trimmed.IsEmpty() && ParseValueText(trimmed, read) && read.GetType() != TD_STRING)
                    m_fields.gid[i] = read;
            }
        }
    }
}
