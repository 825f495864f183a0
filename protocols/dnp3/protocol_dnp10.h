// The DNP 1.0 protocol: frames described by the protocol's sections of the
// parameter and template files ("DNP1") and read by the generic field-table
// engine. This class adds what the tables cannot say:
//
//   - the check code in blocks: a first block of 8 octets, then blocks of
//     14, each followed by its CRC-16 (two octets, low first). CRC octets
//     therefore sit at frame positions 8, 9, 24, 25, 40, 41, ... (p mod 16
//     of 8 or 9); the last block may be shorter and carries the final CRC;
//   - the frame length with those CRC octets: one CRC per started block
//     after the first;
//   - the link control octet (position 3: DIR 0x80, PRM 0x40, FCB 0x20,
//     FCV 0x10, function in bits 0-3): DIR, FCB and FCV are not compared
//     when frames are matched, and the frame count bit of the master's
//     frames with FCV follows the frames seen (reset by function 0, toggled
//     by each answer);
//   - the texts of the response status and diagnostic fields.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchDNP1_0 : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kDnp1;
    static constexpr int kFirstBlock = 8;
    static constexpr int kBlock = 14;
    static constexpr int kControlWord = 3;
    // Message values of the installed frames (start octets 0 and 1, length
    // 2, control 3, RTU 4, function 5): the status of a response, the type
    // of an identification request (its identifier follows).
    static constexpr int kStatusValue = 6;
    static constexpr int kRequestType = 9;

    CProtocolAsynchDNP1_0();
    CProtocolAsynchDNP1_0(const CProtocolAsynchDNP1_0& other);
    CProtocolAsynchDNP1_0& operator=(const CProtocolAsynchDNP1_0& other);
    ~CProtocolAsynchDNP1_0() override;

    // Octets of the whole frame for n data octets (CRCs included).
    static int FrameOctets(int dataOctets);
    // Whether frame position p holds a CRC octet between blocks (or the
    // final CRC of a frame whose last block is full).
    static bool IsCrcPosition(int p) { return p >= kFirstBlock && (p % 16 == 8 || p % 16 == 9); }

    // max_know_len: 6 for a frame of the RTU (direction nonzero), 8 for
    // one of the master.
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    // The base read; words at CRC positions are check characters, no data.
    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    // The base masks; of the control octet (word 3 of either direction)
    // only bits 0x4F are compared.
    void PrepareExchange(CKTExchange& exchange, ComponentList& components) override;
    // The base length (data octets and one CRC) with the CRCs of every
    // started block after the first.
    FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                               ComponentList& components, const ValueList& values, int direction, CKTMessage& message,
                               int& length) override;
    // Every block's CRC; a wrong one marks its two octets and the frame.
    FrameStatus VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags, CKTMessage& message,
                                WordList& words, int from, int direction) override;
    // Frame count tracking from a clean frame's control octet; always
    // FS_COMPLETE.
    FrameStatus CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags, CKTMessage& message,
                                  int from, int direction) override;
    // The CRC after every block.
    int AppendCheckCode(WordList& words, int from, int direction) override;
    // The control octet of a primary frame with FCV gets the frame count bit.
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    CString CheckCodeName() override;  // "CRC"
    // The status and diagnostic fields of responses, the point, type and
    // identifier fields of requests.
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    void ResetLinkState() override;

    int GetFcbState() const { return m_fcb; }
    int GetFcvFlag() const { return m_fcv; }

    enum class Captions { Status, Diagnostics1, Diagnostics2, Diagnostics3, Boards, Configuration, Firmware, Count };
    const CQorCStringArray& GetCaptions(Captions which) const { return m_captions.at(static_cast<size_t>(which)); }

private:
    void LoadCaptions();

    int m_fcv = 0;
    int m_fcb = 1;
    std::array<CQorCStringArray, static_cast<size_t>(Captions::Count)> m_captions;
};
