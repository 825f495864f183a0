// The exchanges (message definitions) of the IEC 870-5 protocols:
// CKTExchangeIEC (101, FT 1.2 frames), CKTExchangeIEC104 (adds the APCI
// control field) and CKTExchangeIEC103 (adds the 103 fields).
//
// Beside the generic exchange an IEC exchange holds the frame's start octet
// and link control octet and the ASDU: type identification, variable
// structure qualifier, cause of transmission with its originator address,
// common address, class and interrogation flag, and one address, value and
// increment per information object. A value's attribute 2 is the object's
// qualifier or quality octet, attribute 1 the quality bits of its time tag.
// Parameter value 0 is the link address, value 1 the common address (kept
// equal to APCommonAddress); NOT_SET takes the protocol's default.
//
// Text forms: in a document one "exch_struct" record with the base keys and
// the IEC keys below; in the exchange templates the element lines, then an
// indented line "IEC" and one "IEC" record with the IEC keys. A template's
// "APObjTimeQualifier" is not read: the value text gives the time quality.
// The received fields, the reply fields and the octets are run-time state
// and never written.
#pragma once

#include <vector>

#include "core/dict.h"
#include "core/exchange.h"
#include "core/type_data.h"

namespace iec {

namespace record_keys {
inline constexpr const char* kRecord = "IEC";
inline constexpr const char* kDLFrame = "DLFrame";
inline constexpr const char* kDLFunction = "DLFunction";
inline constexpr const char* kAPType = "APType";
inline constexpr const char* kAPVSQ = "APVSQ";
inline constexpr const char* kAPCOT = "APCOT";
inline constexpr const char* kAPCTO = "APCTO";
inline constexpr const char* kAPCommonAddress = "APCommonAddress";
inline constexpr const char* kAPClass = "APClass";
inline constexpr const char* kAPInterrogation = "APInterrogation";
inline constexpr const char* kAPObjAddress = "APObjAddress";
inline constexpr const char* kAPObjValue = "APObjValue";
inline constexpr const char* kAPObjIncr = "APObjIncr";
inline constexpr const char* kAPObjQualifier = "APObjQualifier";
inline constexpr const char* kAPObjTimeQualifier = "APObjTimeQualifier";
inline constexpr const char* kDL104Control = "DL104Control";
inline constexpr const char* kAPFunctionType = "APFunctionType";
inline constexpr const char* kAPInfoNum = "APInfoNum";
inline constexpr const char* kAPTOO = "APTOO";
inline constexpr const char* kAPTOV = "APTOV";
inline constexpr const char* kAPFAN = "APFAN";
inline constexpr const char* kAPACC = "APACC";
inline constexpr const char* kAPGIN = "APGIN";
inline constexpr const char* kAPKOD = "APKOD";
inline constexpr const char* kAPGDD = "APGDD";
inline constexpr const char* kAPGID = "APGID";
}  // namespace record_keys

// Parameter values of a 101/104 exchange, and their meaning.
inline constexpr int kExchangeValues = 3;
inline constexpr int kLinkAddressValue = 0;
inline constexpr int kCommonAddressValue = 1;

// Command types whose qualifier's bit 7 is select (1) or execute (0).
bool IsSelectExecuteType(int typeId);

}  // namespace iec

class CKTExchangeIEC : public CKTExchange {
public:
    // A frame of start 10h without ASDU, three unset values and one
    // CONSTANT element of the RTU's direction.
    CKTExchangeIEC();
    // A link frame of the simulators (acknowledgements, class polls, link
    // status).
    CKTExchangeIEC(int frameStart, BYTE control, LONG linkAddress, int userDataLength);
    // The base record keys, then the IEC keys.
    CKTExchangeIEC(const CKTDict& record, int valueCount);
    // Every field but the received common address and the octets.
    CKTExchangeIEC(const CKTExchangeIEC& other);
    CKTExchangeIEC& operator=(const CKTExchangeIEC&) = delete;
    ~CKTExchangeIEC() override;

    // Another IEC exchange's fields (received and reply fields included); a
    // plain exchange gives only the base fields.
    void Assign(const CKTExchange& other) override;
    void Save(CKTDict& record) const override;
    // Element lines up to the indented "IEC" line, then every "IEC" record.
    BOOL ReadElements(CKTStructStream& stream, const std::vector<CString>& keys, const KeywordMap* keywords) override;
    // "D", "M", "I" (answers an interrogation) and "E".
    CString GetFlagText() const override;

    // The ASDU of another exchange, as the master runners send a linked
    // exchange: header, addresses and every value; a command keeps its own
    // select/execute bit.
    virtual void CopyObjectsFrom(const CKTExchangeIEC& other);
    // The IEC keys of a record; absent keys take their defaults.
    virtual void Load(const CKTDict& record);

    // ---- fields
    int GetDLFrame() const { return m_dlFrame; }
    void SetDLFrame(int start) { m_dlFrame = start; }
    BYTE GetDLFunction() const { return m_dlFunction; }
    void SetDLFunction(BYTE control) { m_dlFunction = control; }
    int GetUserDataLength() const { return m_userDataLength; }
    void SetUserDataLength(int length) { m_userDataLength = length; }
    int GetAPType() const { return m_apType; }
    void SetAPType(int type) { m_apType = type; }
    BYTE GetAPVSQ() const { return m_apVsq; }
    void SetAPVSQ(BYTE vsq) { m_apVsq = vsq; }
    BYTE GetAPCOT() const { return m_apCot; }
    void SetAPCOT(BYTE cot) { m_apCot = cot; }
    int GetCause() const { return m_apCot & 0x3F; }
    void SetCause(int cause) { m_apCot = static_cast<BYTE>((m_apCot & 0xC0) | (cause & 0x3F)); }
    int GetAPCTO() const { return m_apCto; }
    void SetAPCTO(int originator) { m_apCto = originator; }
    LONG GetCommonAddress() const { return m_apCommonAddress; }
    // The field and parameter value 1.
    void SetCommonAddress(LONG address);
    int GetAPClass() const { return m_apClass; }
    void SetAPClass(int dataClass) { m_apClass = dataClass; }
    int GetAPInterrogation() const { return m_apInterrogation; }
    void SetAPInterrogation(int on) { m_apInterrogation = on; }

    LongVector& ObjectAddresses() { return m_apObjAddress; }
    const LongVector& ObjectAddresses() const { return m_apObjAddress; }
    DataVector& ObjectValues() { return m_apObjValue; }
    const DataVector& ObjectValues() const { return m_apObjValue; }
    DataVector& ObjectIncrements() { return m_apObjIncr; }
    const DataVector& ObjectIncrements() const { return m_apObjIncr; }

    LongVector& ReceivedObjectAddresses() { return m_receivedObjectAddresses; }
    const LongVector& ReceivedObjectAddresses() const { return m_receivedObjectAddresses; }
    DataVector& ReceivedObjectValues() { return m_receivedObjectValues; }
    const DataVector& ReceivedObjectValues() const { return m_receivedObjectValues; }
    LONG GetReceivedCommonAddress() const { return m_receivedCommonAddress; }
    void SetReceivedCommonAddress(LONG address) { m_receivedCommonAddress = address; }
    BYTE GetReceivedVsq() const { return m_receivedVsq; }
    void SetReceivedVsq(BYTE vsq) { m_receivedVsq = vsq; }

    LONG GetReplyLinkAddress() const { return m_replyLinkAddress; }
    void SetReplyLinkAddress(LONG address) { m_replyLinkAddress = address; }
    int GetReplyTypeId() const { return m_replyTypeId; }
    void SetReplyTypeId(int type) { m_replyTypeId = type; }
    int GetReplyCause() const { return m_replyCause & 0x3F; }
    void SetReplyCause(int cause) { m_replyCause = static_cast<BYTE>(cause & 0x3F); }
    LONG GetReplyCommonAddress() const { return m_replyCommonAddress; }
    void SetReplyCommonAddress(LONG address) { m_replyCommonAddress = address; }

    std::vector<BYTE>& Octets() { return m_octets; }
    const std::vector<BYTE>& Octets() const { return m_octets; }
    // An ASDU sent as these octets, whatever the fields say (a station
    // mirroring a request it refuses); empty: the ASDU of the fields.
    std::vector<BYTE>& RawAsdu() { return m_rawAsdu; }
    const std::vector<BYTE>& RawAsdu() const { return m_rawAsdu; }

protected:
    void CopyIecFields(const CKTExchangeIEC& other);

    int m_dlFrame = 0x10;
    BYTE m_dlFunction = 0;
    int m_userDataLength = 0;
    int m_apType = 0;
    BYTE m_apVsq = 0;
    BYTE m_apCot = 0;
    int m_apCto = 0;
    LONG m_apCommonAddress = NOT_SET;
    int m_apClass = 0;
    int m_apInterrogation = 0;
    LONG m_replyLinkAddress = 0;
    int m_replyTypeId = 0;
    BYTE m_replyCause = 0;
    LONG m_replyCommonAddress = NOT_SET;
    LongVector m_apObjAddress;
    DataVector m_apObjValue;
    DataVector m_apObjIncr;
    LongVector m_receivedObjectAddresses;
    DataVector m_receivedObjectValues;
    LONG m_receivedCommonAddress = 0;
    std::vector<BYTE> m_rawAsdu;
    BYTE m_receivedVsq = 0;
    std::vector<BYTE> m_octets;
};

class CKTExchangeIEC104 : public CKTExchangeIEC {
public:
    CKTExchangeIEC104();
    // An S or U frame of the link layer: the APCI control field.
    CKTExchangeIEC104(int frameStart, DWORD control, LONG linkAddress, int userDataLength);
    CKTExchangeIEC104(const CKTDict& record, int valueCount);
    CKTExchangeIEC104(const CKTExchangeIEC104& other);
    ~CKTExchangeIEC104() override;

    void Assign(const CKTExchange& other) override;
    void Save(CKTDict& record) const override;
    void CopyObjectsFrom(const CKTExchangeIEC& other) override;
    void Load(const CKTDict& record) override;

    // The four APCI control octets, least significant first; bit 0 set: S
    // or U format, without ASDU.
    DWORD GetDL104Control() const { return m_dl104Control; }
    void SetDL104Control(DWORD control) { m_dl104Control = control; }

private:
    DWORD m_dl104Control = 0;
};

class CKTExchangeIEC103 : public CKTExchangeIEC {
public:
    CKTExchangeIEC103();
    CKTExchangeIEC103(int frameStart, BYTE control, LONG linkAddress, int userDataLength);
    CKTExchangeIEC103(const CKTDict& record, int valueCount);
    CKTExchangeIEC103(const CKTExchangeIEC103& other);
    ~CKTExchangeIEC103() override;

    void Assign(const CKTExchange& other) override;
    void Save(CKTDict& record) const override;
    void CopyObjectsFrom(const CKTExchangeIEC& other) override;
    // The IEC keys, then "APFunctionType" and "APInfoNum" (absent: kept).
    void Load(const CKTDict& record) override;

    LONG GetFunctionType() const { return m_apFunctionType; }
    // The field and parameter value 5.
    void SetFunctionType(LONG fun);
    LONG GetInfoNumber() const { return m_apInfoNum; }
    // The field and parameter value 6.
    void SetInfoNumber(LONG inf);
    int GetTOO() const { return m_apToo; }
    void SetTOO(int v) { m_apToo = v & 0xFF; }
    int GetTOV() const { return m_apTov; }
    void SetTOV(int v) { m_apTov = v & 0xFF; }
    int GetFAN() const { return m_apFan; }
    void SetFAN(int v) { m_apFan = v & 0xFFFF; }
    int GetACC() const { return m_apAcc; }
    void SetACC(int v) { m_apAcc = v & 0xFF; }
    LongVector& GenericIdentNumbers() { return m_apGin; }
    const LongVector& GenericIdentNumbers() const { return m_apGin; }
    LongVector& KindsOfDescription() { return m_apKod; }
    const LongVector& KindsOfDescription() const { return m_apKod; }
    LongVector& DataDescriptions() { return m_apGdd; }
    const LongVector& DataDescriptions() const { return m_apGdd; }
    DataVector& IdentData() { return m_apGid; }
    const DataVector& IdentData() const { return m_apGid; }
    int GetScanNumber() const { return m_scanNumber; }
    void SetScanNumber(int v) { m_scanNumber = v & 0xFF; }
    int GetReturnInfoId() const { return m_returnInfoId; }
    void SetReturnInfoId(int v) { m_returnInfoId = v & 0xFF; }

    int GetRelativeTime() const { return m_relativeTime; }
    void SetRelativeTime(int v) { m_relativeTime = v & 0xFFFF; }
    int GetSupplementaryInfo() const { return m_supplementaryInfo; }
    void SetSupplementaryInfo(int v) { m_supplementaryInfo = v & 0xFF; }
    int GetReplySupplementaryInfo() const { return m_replySupplementaryInfo; }
    void SetReplySupplementaryInfo(int v) { m_replySupplementaryInfo = v & 0xFF; }
    int GetReplyReturnInfoId() const { return m_replyReturnInfoId; }
    void SetReplyReturnInfoId(int v) { m_replyReturnInfoId = v & 0xFF; }
    // The elements of the other 103 types, written by the encoder only.
    struct Elements {
        int faultCount = 0;             // NOF
        int channelCount = 0;           // NOC
        int elementsPerChannel = 0;     // NOE
        int sampleInterval = 0;         // INT
        int tagCount = 1;               // NOT
        int tagPosition = 0;            // TAP
        int disturbanceValueCount = 1;  // NDV
        int firstElementNumber = 0;     // NFE
        int genericDataFlags = 0;       // bits 6-7 of NGD
        int genericIdentFlags = 0;      // bits 6-7 of NDE
        int genericIdentCount = 0;      // NOG
        int genericIdentNumber = 0;     // GIN of type 11
        float ratedPrimary = 0;         // RPV
        float ratedSecondary = 0;       // RSV
        float referenceFactor = 0;      // RFA
    };
    Elements& Elements103() { return m_elements; }
    const Elements& Elements103() const { return m_elements; }
    LongVector& DisturbanceValues() { return m_disturbanceValues; }
    const LongVector& DisturbanceValues() const { return m_disturbanceValues; }
    int GetGenericDataFlags() const { return m_elements.genericDataFlags; }
    void SetGenericDataFlags(int v) { m_elements.genericDataFlags = v & 0xFF; }

    static constexpr int kFunctionTypeValue = 5;
    static constexpr int kInfoNumberValue = 6;

private:
    void Copy103Fields(const CKTExchangeIEC103& other);

    LONG m_apFunctionType = NOT_SET;
    LONG m_apInfoNum = NOT_SET;
    int m_relativeTime = 0;
    int m_apFan = 0;
    int m_scanNumber = 0;
    int m_supplementaryInfo = 0;
    int m_returnInfoId = 0;
    int m_apToo = 1;
    int m_apTov = 1;
    int m_apAcc = 1;
    LongVector m_apGin, m_apKod, m_apGdd;
    DataVector m_apGid;
    int m_replySupplementaryInfo = 0;
    int m_replyReturnInfoId = 0;
    Elements m_elements;
    LongVector m_disturbanceValues;
};
