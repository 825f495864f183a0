// What clients of the update agent need: its identifiers and the IQorAgent
// interface.
#pragma once

#include "updateagent/com/com_base.h"

inline constexpr CLSID CLSID_QorAgent{0x44E82072, 0xB3E8, 0x4DC4, {0x8E, 0x2A, 0x35, 0x2D, 0x78, 0x81, 0x54, 0xAF}};
inline constexpr IID IID_IQorAgent{0x4221F8DD, 0x228A, 0x4B6E, {0x9B, 0xFC, 0x73, 0xE7, 0x16, 0x77, 0x33, 0xF6}};
// The type library id, which is also the server's AppID.
inline constexpr GUID LIBID_KTUpdateLib{0x5A4A92B8, 0x7D42, 0x46B9, {0x84, 0x0F, 0x98, 0xEE, 0x34, 0xB7, 0x8F, 0x7F}};
inline constexpr GUID APPID_KTUpdate = LIBID_KTUpdateLib;
constexpr WORD kKTUpdateLibMajor = 1;
constexpr WORD kKTUpdateLibMinor = 0;

constexpr const char* kQorAgentProgId = "KTUpdate.QorAgent.1";
constexpr const char* kQorAgentIndependentProgId = "KTUpdate.QorAgent";
constexpr const char* kQorAgentFriendlyName = "CQorAgent Object";
constexpr const char* kKTUpdateProjectName = "KTUpdate";

constexpr DISPID DISPID_ShowNotifications = 1;

struct IQorAgent : IDispatch {
    // Asks the notice service for the notices of a product version and shows
    // each; Mode 0 does nothing. S_FALSE when the service could not be asked
    // (the thread's error object then says why).
    virtual HRESULT ShowNotifications(BSTR ProductCode, SHORT Major, SHORT Minor, SHORT Mode) = 0;
};
