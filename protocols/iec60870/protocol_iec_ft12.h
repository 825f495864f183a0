// CProtocolAsynchIEC_FT12: the FT 1.2 frames of IEC 870-5-1/-2 on an
// asynchronous line, the base of the IEC 870-5 family and of protocols of
// other families that keep these frames and replace the link layer.
//
// It knows the three frame kinds (fixed length 10h, variable length 68h L L
// 68h, the single character E5h), tells the port where a frame starts and in
// which direction it goes, checks the additive checksum (a CSecurityLPC) and
// the end octet, and decodes a frame into a message whose header values sit
// at fixed indexes:
//
//   index  fixed frame   variable frame           single character
//   0      start 10h     start 68h                E5h
//   1      C             C
//   2      A             L (both octets)
//   3      end 16h       second 68h
//   4                    A
//   5...                 the ASDU, then end 16h
//
// (without an address field, A is left out and what follows moves up by
// one). The link decoding itself (control field, address, ASDU) and the
// choice of the exchange are the derived class's: DecodeLinkFrame and
// FindFrameExchange.
//
// Settings, read from the document settings over the protocol defaults (the
// IEC settings page writes both): "address_size" (octets of the link
// address, 0-2, default 1), "balanced" (balanced transmission, the DIR bit
// tells the direction) and "direction_ab" (the DIR value of the station on
// port A). Multi-octet fields are read least significant octet first when
// "flags" has bit 0 (the installed data sets it, as IEC 870-5 has them).
#pragma once

#include <climits>

#include "engine/protocol/protocol_asynch.h"

class CProtocolAsynchIEC_FT12 : public CProtocolAsynch {
public:
    // The state of one frame being decoded: where the next character is, the
    // octets read (for the checksum), the character errors seen and the word
    // index at which the frame's fields end.
    struct FrameRead {
        FrameRead(const CProtocol& p, const CQorBitArray& r, CKTMessage& m, BOOL isFinal)
            : records(r), message(m), final(isFinal), inPlace(p.ReadsWordRecordsInPlace()), mask(p.WordMask()) {}
        const CQorBitArray& records;
        CKTMessage& message;
        BOOL final;
        // Every record one valid word, read where it lies (asked once a
        // frame, not for every octet), masked to `mask`.
        bool inPlace;
        DWORD mask;
        WordList words;
        int wordIndex = 0;
        int limit = INT_MAX;
        DWORD errorFlags = 0;
        int needed = 0;  // out: characters the frame needs (with FS_UNKNOWN)
    };

    CProtocolAsynchIEC_FT12();
    CProtocolAsynchIEC_FT12(const CProtocolAsynchIEC_FT12& other);
    CProtocolAsynchIEC_FT12& operator=(const CProtocolAsynchIEC_FT12& other);
    ~CProtocolAsynchIEC_FT12() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    // FS_MORE_DATA until the start octet and, for 10h and 68h, the control
    // octet are held; then FS_COMPLETE with the direction of the control
    // octet. A lone E5h is complete at once (from the secondary station
    // when the line is not balanced). Any other start octet, or one with a
    // character error, is FS_UNKNOWN. The whole length is the decoder's.
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // The frame into the message; FS_UNKNOWN with the characters the frame
    // needs while it is not all there, FS_ERROR for a frame with errors
    // (0x20: an unknown start octet, unequal L octets, an L too short for
    // the control and address octets, or characters missing at the end of
    // the line), else FS_COMPLETE. The exchange becomes the one the frame
    // belongs to.
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    CString CheckCodeName() override;

    // ---- operations the family adds
    // A message holding an ASDU: a variable frame.
    virtual BOOL HasAsdu(const CKTMessage& message) const;
    // The direction of the control octet at `index`: 1 (from the secondary
    // station) when PRM is 0 on an unbalanced line, when DIR differs from
    // direction_ab on a balanced one. FS_COMPLETE, FS_MORE_DATA (needed =
    // the characters to wait for), FS_UNKNOWN for a character error.
    virtual FrameStatus GetControlDirection(const CQorBitArray& records, int index, int& direction, int& needed);
    // The link fields of a frame whose start octet (and, for 68h, L and the
    // second 68h) are read: nothing here.
    virtual FrameStatus DecodeLinkFrame(FrameRead& read, ComponentList& components, int direction);
    // The exchange a decoded frame belongs to (none here); elementIndex gets
    // where its part of the exchange ends.
    virtual CKTExchange* FindFrameExchange(CKTExchange* current, const CKTMessage& message, int& elementIndex);

    // ---- reading characters of a frame
    // The next character, as one octet: its span goes into the message
    // (linked to the value that will be added next), its octet into the
    // word list. FS_ERROR for a parity or framing error, FS_UNKNOWN when no
    // character is left before the frame's limit.
    FrameStatus ReadFieldValue(FrameRead& read, ULONGLONG& value);
    // n octets into one value, least significant first when "flags" has
    // bit 0, else most significant first.
    FrameStatus ReadMultiOctetValue(FrameRead& read, ULONGLONG& value, int n);
    // Appends a header value linked to the spans from firstSpan on: kind
    // CONSTANT, display format DSP_POSITIVE; parameter (0-based, or -1) is
    // the exchange parameter it carries. Its index.
    static int AddHeaderValue(CKTMessage& message, ULONGLONG value, int firstSpan, int parameter = -1);
    // Value 0 of a message: its start octet; -1 without values.
    static int IECStartOctet(const CKTMessage& message) {
        int value = 0;
        return message.GetValueInt(0, value) ? value & 0xFF : -1;
    }

    unsigned GetAddressSize() const { return m_addressSize; }
    void SetAddressSize(unsigned size) { m_addressSize = size; }
    bool IsBalanced() const { return m_balanced; }
    void SetBalanced(bool on) { m_balanced = on; }
    bool GetDirectionAB() const { return m_directionAB; }
    // The broadcast link address of the configured size: 255 or FFFFh; -1
    // without an address field.
    long BroadcastLinkAddress() const;

protected:
    FrameStatus DecodeFixedFrame(FrameRead& read, ComponentList& components, int direction);
    FrameStatus DecodeVariableFrame(FrameRead& read, ComponentList& components, int direction);
    FrameStatus DecodeSingleCharacter(FrameRead& read, ComponentList& components, int direction);
    // The checksum over the octets read from `from` on, then the end octet.
    FrameStatus CheckFrameEnd(FrameRead& read, int from, int direction);
    // The characters left in the frame (up to its limit) read and kept.
    void SkipToLimit(FrameRead& read);

    unsigned m_addressSize = 1;
    bool m_balanced = false;
    bool m_directionAB = false;
    CString m_checkCaption;
    CString m_ackFrameCaption;
    CString m_fixedFrameCaption;
    CString m_variableFrameCaption;
};
