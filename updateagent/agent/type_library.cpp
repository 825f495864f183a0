// The type library built into KTUpdate: IQorAgent and its class.
#include "updateagent/agent/qor_agent_ids.h"
#include "updateagent/com/type_lib.h"
#include "updateagent/com/variant.h"

namespace {

// The order is the positional order of the arguments and has to agree with the ids in the agent's
// name table, where ProductCode is 0 and Mode is 3.
constexpr PARAMDESC kShowNotificationsParams[] = {
    {u"ProductCode", VT_BSTR},
    {u"Major", VT_I2},
    {u"Minor", VT_I2},
    {u"Mode", VT_I2},
};

// The 4 is the length of the parameter array and must change along with it.
constexpr FUNCDESC kAgentFuncs[] = {
    {u"ShowNotifications", DISPID_ShowNotifications, INVOKE_FUNC, VT_HRESULT, 4, kShowNotificationsParams},
};

constexpr GUID kClassInterfaces[] = {IID_IQorAgent};

constexpr KtTypeDesc kTypes[] = {
    {u"IQorAgent", u"IQorAgent Interface", IID_IQorAgent, TKIND_INTERFACE,
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, kAgentFuncs, 1, nullptr, 0},
    {u"QorAgent", u"QorAgent Class", CLSID_QorAgent, TKIND_COCLASS, TYPEFLAG_FCANCREATE, nullptr, 0, kClassInterfaces,
     1},
};

// The closing 2 counts the entries of kTypes.
constexpr KtTypeLibDesc kLibrary = {
    KT_TYPELIB_MAGIC,
    u"KTUpdateLib",
    u"KTUpdate 1.0 Type Library",
    LIBID_KTUpdateLib,
    kKTUpdateLibMajor,
    kKTUpdateLibMinor,
    0,
    kTypes,
    2,
};

}  // namespace

// C linkage and default visibility let a loader find this by its plain name. The result points to
// constant data inside the library, so it is not freed and is valid only while the library stays
// loaded.
extern "C" __attribute__((visibility("default"))) const KtTypeLibDesc* KtComTypeLibrary() { return &kLibrary; }
