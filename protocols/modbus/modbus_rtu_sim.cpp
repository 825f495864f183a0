/*
 * Plays the Modbus slave side: checks each received request and either hands it to the base
 * simulator or answers it with an exception reply. OnFrame strips the framing (RTU, ASCII or TCP)
 * through ReadRequest, then RequestException judges the bare request against the units and
 * functions the document's exchanges serve. A nonzero code goes to QueueException, which borrows a
 * reply layout from an existing exchange and queues it with its own values. These layouts are
 * cached per function code until ClearLists, and the cache and the exchange list are read under
 * ExchangeLock.
 */
#include "protocols/modbus/modbus_rtu_sim.h"

#include <algorithm>

#include "core/exchange.h"
#include "core/message.h"
#include "core/sync.h"
#include "protocols/modbus/protocol_modbus.h"

namespace {

using R = CProtocolAsynchModbusRtu;

constexpr int kIllegalFunction = 1;
constexpr int kIllegalDataAddress = 2;
constexpr int kIllegalDataValue = 3;
// One past the highest 16-bit address, so a start plus quantity may equal it but not exceed it.
constexpr long kAddressSpace = 65536;

// High octet first: 0x01 0x2C gives 300. There is no bounds check, so callers test the length of
// the request before they read a field.
WORD Word(std::span<const BYTE> pdu, size_t at) { return static_cast<WORD>((pdu[at] << 8) | pdu[at + 1]); }

// The exception of a request for `quantity` items from `start`: 03 outside
// 1..limit, 02 past the last address.
int RangeException(std::span<const BYTE> pdu, size_t at, int limit) {
    const WORD start = Word(pdu, at);
    const WORD quantity = Word(pdu, at + 2);
    if (quantity < 1 || quantity > limit) return kIllegalDataValue;
    // The sum is formed wider than a WORD, so it cannot wrap: start 65535 with quantity 1 gives
    // 65536 and passes, with quantity 2 it gives 65537 and is refused.
    if (static_cast<long>(start) + quantity > kAddressSpace) return kIllegalDataAddress;
    return 0;
}

// Takes both letter cases; -1 marks any other character, which ReadRequest uses to find the end of
// the digits.
int HexDigit(LONG c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

}  // namespace

CKTRTUSimModbus::CKTRTUSimModbus(CProtocolAsynchModbusRtu& protocol, const RunnerArgs& args)
    : CKTRTUSim(protocol, args),
      m_modbus(protocol),
      m_protocolId(dynamic_cast<CProtocolAsynchModbusTCP*>(&protocol)     ? CProtocolAsynchModbusTCP::kProtocolId
                   : dynamic_cast<CProtocolAsynchModbusASCII*>(&protocol) ? CProtocolAsynchModbusASCII::kProtocolId
                                                                          : CProtocolAsynchModbusRtu::kProtocolId) {}

// Stop is called here, while this class's members and overrides still exist; from the base
// destructor a virtual call would no longer reach them.
CKTRTUSimModbus::~CKTRTUSimModbus() { Stop(); }

void CKTRTUSimModbus::ClearLists() {
    CKTRTUSim::ClearLists();
    CQorCriticalSectionLock hold(ExchangeLock());
    // The map owns the exception layouts, so a pointer obtained from ExceptionExchange is dead
    // after this.
    m_exceptions.clear();
}

// ---- what a request asks -------------------------------------------------------------------

int CKTRTUSimModbus::RequestException(std::span<const BYTE> pdu, bool served) {
    if (pdu.empty()) return 0;
    const int function = pdu[0];
    // An unserved function is refused before its length or fields are looked at, so 01 takes
    // precedence over 02 and 03.
    if (!served) return kIllegalFunction;
    const size_t n = pdu.size();
    switch (function) {
    case R::kReadCoils:
    case R::kReadDiscreteInputs:
        // Five octets: the function, a two-octet start address and a two-octet quantity.
        if (n != 5) return kIllegalDataValue;
        return RangeException(pdu, 1, R::QuantityLimit(function));
    case R::kReadHoldingRegisters:
    case R::kReadInputRegisters:
        if (n != 5) return kIllegalDataValue;
        return RangeException(pdu, 1, R::QuantityLimit(function));
    case R::kWriteSingleCoil: {
        if (n != 5) return kIllegalDataValue;
        const WORD value = Word(pdu, 3);
        return value == 0 || value == R::kCoilOn ? 0 : kIllegalDataValue;
    }
    case R::kWriteSingleRegister: return n == 5 ? 0 : kIllegalDataValue;
    case R::kReadExceptionStatus: return n == 1 ? 0 : kIllegalDataValue;
    case R::kWriteMultipleCoils:
    case R::kWriteMultipleRegisters: {
        if (n < 6) return kIllegalDataValue;
        const WORD quantity = Word(pdu, 3);
        const size_t count = pdu[5];
        // Coils are packed eight to an octet and rounded up, registers take two octets each: 10
        // coils need 2 octets, 10 registers need 20.
        const size_t needed = function == R::kWriteMultipleCoils ? (quantity + 7u) / 8u : 2u * quantity;
        // The announced octet count must agree both with the quantity and with the data actually
        // received after the six leading octets. As the quantity is settled here, the range test
        // below can only add 02.
        if (quantity < 1 || quantity > R::QuantityLimit(function) || count != needed || n != 6 + count)
            return kIllegalDataValue;
        return RangeException(pdu, 1, R::QuantityLimit(function));
    }
    case R::kReadWriteMultipleRegisters: {
        // Ten octets come before the write data: function, read start and quantity (1-4), write
        // start and quantity (5-8) and the octet count (9).
        if (n < 10) return kIllegalDataValue;
        const WORD readQuantity = Word(pdu, 3);
        const WORD writeQuantity = Word(pdu, 7);
        const size_t count = pdu[9];
        if (readQuantity < 1 || readQuantity > R::QuantityLimit(function) || writeQuantity < 1 ||
            writeQuantity > R::kMaxReadWriteWriteQuantity || count != 2u * writeQuantity || n != 10 + count)
            return kIllegalDataValue;
        // The read range is tested first; the write range is looked at only when the read range is
        // in order.
        if (const int read = RangeException(pdu, 1, R::QuantityLimit(function))) return read;
        return RangeException(pdu, 5, R::kMaxReadWriteWriteQuantity);
    }
    // Functions without a rule here raise no exception; OnFrame then answers them only if an
    // exchange matched.
    default: return 0;
    }
}

// Reduces a frame to its unit and the request from the function code on, without header or check
// code. On success the pdu holds at least the function code, which OnFrame and QueueException rely
// on when they read pdu[0].
bool CKTRTUSimModbus::ReadRequest(const CKTMessage& message, int protocolId, Request& request) {
    std::vector<BYTE> octets;
    const std::vector<MessageSpan>& spans = message.GetSpans();
    if (protocolId == CProtocolAsynchModbusASCII::kProtocolId && !spans.empty() &&
        spans.front().rawLow == static_cast<LONG>(CProtocolAsynchModbusASCII::kStartCharacter)) {
        // Characters: pairs of hexadecimal digits up to the CR.
        for (size_t i = 1; i + 1 < spans.size(); i += 2) {
            const int high = HexDigit(spans[i].rawLow), low = HexDigit(spans[i + 1].rawLow);
            // The CR is no hexadecimal digit, so it ends the loop; a pair with one bad digit is
            // dropped whole.
            if (high < 0 || low < 0) break;
            octets.push_back(static_cast<BYTE>(high << 4 | low));
        }
    } else {
        for (const MessageSpan& s : spans) octets.push_back(static_cast<BYTE>(s.rawLow));
    }
    size_t first = 0, end = octets.size();
    if (protocolId == CProtocolAsynchModbusTCP::kProtocolId) {
        // The header must be followed by at least the unit and the function code.
        if (end < static_cast<size_t>(CProtocolAsynchModbusTCP::kMbapWords) + 2) return false;
        request.transaction = (octets[0] << 8) | octets[1];
        const size_t length = (octets[4] << 8) | octets[5];
        first = CProtocolAsynchModbusTCP::kMbapWords;
        // Octets beyond the announced length are ignored, and a length larger than what arrived is
        // cut to the received octets.
        end = std::min(end, first + length);
    } else if (protocolId == CProtocolAsynchModbusASCII::kProtocolId) {
        if (!octets.empty() && octets.front() == CProtocolAsynchModbusASCII::kStartCharacter) first = 1;
        while (end > first && (octets[end - 1] == '\r' || octets[end - 1] == '\n')) --end;
        if (end > first) --end;  // the LRC
    } else {
        // The test keeps the unsigned size from wrapping on a frame shorter than its CRC.
        end = end >= 2 ? end - 2 : 0;  // the CRC
    }
    if (end < first + 2) return false;
    request.unit = octets[first];
    // An eight-octet RTU read request has end 6 here: octet 0 is the unit and octets 1 to 5 form
    // the pdu, the five octets RequestException expects.
    request.pdu.assign(octets.begin() + static_cast<long>(first) + 1, octets.begin() + static_cast<long>(end));
    return true;
}

// ---- the units and functions the document serves -------------------------------------------

namespace {

// An exchange whose slave parameter is not set answers for every unit.
bool AnswersUnit(const CKTExchange& e, int unit) {
    const LONG own = e.GetValueAt(R::kParamSlave);
    return own == static_cast<LONG>(NOT_SET) || own == unit;
}

}  // namespace

// An exchange without reply elements does not count, since it could not answer. The caller holds
// ExchangeLock.
bool CKTRTUSimModbus::ServesUnit(int unit) {
    if (!HasExchanges()) return false;
    return std::any_of(Exchanges().begin(), Exchanges().end(), [&](const CKTExchange* e) {
        return e && AnswersUnit(*e, unit) && !e->DirectionRange(0, 1).empty();
    });
}

bool CKTRTUSimModbus::ServesFunction(int unit, int function) {
    if (!HasExchanges()) return false;
    const int at = m_modbus.FunctionElementNumber();
    if (at < 0) return false;
    for (const CKTExchange* e : Exchanges()) {
        if (!e || !AnswersUnit(*e, unit) || e->DirectionRange(0, 1).empty()) continue;
        const ElementRange request = e->DirectionRange(0, 0);
        if (request.size() <= at) continue;
        const CKTExchangeElement& code = e->GetElements()[static_cast<size_t>(request.first + at)];
        // Only a function code fixed in the layout counts; one that depends on a parameter is
        // passed over.
        if (code.GetParamBits() == 0 && static_cast<int>(code.GetValueWord() & 0xFF) == function) return true;
    }
    return false;
}

// Finds or builds the exception reply for a function, or returns null when no exchange offers a
// usable reply layout. Any exchange will do as the model, because its function code is
// overwritten. The caller holds ExchangeLock; the result stays owned by m_exceptions.
CKTExchange* CKTRTUSimModbus::ExceptionExchange(int function) {
    auto found = m_exceptions.find(function);
    if (found != m_exceptions.end()) return found->second.get();
    const int at = m_modbus.FunctionElementNumber();
    if (at < 0 || !HasExchanges()) return nullptr;
    for (const CKTExchange* e : Exchanges()) {
        if (!e) continue;
        const ElementRange reply = e->DirectionRange(0, 1, true);
        if (reply.size() <= at) continue;
        // The reply's own elements up to its function code (MBAP header and
        // unit), the function code with the exception bit, the exception
        // code.
        std::unique_ptr<CKTExchange> layout = m_modbus.CloneExchange(*e);
        std::vector<CKTExchangeElement> elements(e->GetElements().begin() + reply.first,
                                                 e->GetElements().begin() + reply.first + at + 1);
        CKTExchangeElement& code = elements.back();
        if (code.GetType() != ET_CONSTANT || code.GetParamBits() != 0) continue;
        // Function 3 becomes 0x83.
        code.SetValue(CQorTypeData(static_cast<LONG>((function & 0x7F) | R::kExceptionBit), 32, TD_SIGNED));
        code.SetCount(1);
        CKTExchangeElement exception;
        exception.SetFlags(1);
        exception.SetType(ET_CONSTANT);
        exception.SetDisplayFormat(DSP_DECIMAL);
        exception.SetCount(1);
        // The mask has the bit of kParamException set, the same index under which QueueException
        // stores the exception code.
        exception.SetAddl(CQorTypeData(static_cast<LONG>(1u << R::kParamException), 32, TD_SIGNED));
        elements.push_back(exception);
        layout->GetElements() = std::move(elements);
        // Nothing of the model exchange's own parameter values is carried over; the values of each
        // reply come from QueueException.
        layout->SetValues(ValueList(e->GetValues().size(), NOT_SET));
        layout->SetName(e->GetName());
        layout->SetTransmit(FALSE);
        layout->SetChanged(TRUE);
        // Taken before the move, which leaves layout empty.
        CKTExchange* out = layout.get();
        m_exceptions.emplace(function, std::move(layout));
        return out;
    }
    return nullptr;
}

void CKTRTUSimModbus::QueueException(const Request& request, int code) {
    CKTExchange* exception = nullptr;
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        exception = ExceptionExchange(request.pdu[0]);
    }
    if (!exception) return;
    // Slots not filled below stay NOT_SET, and there are at least kParamMbapLength + 1 of them
    // even when the component list is shorter.
    ValueList values(std::max<size_t>(m_args.components->size(), R::kParamMbapLength + 1), NOT_SET);
    values[R::kParamSlave] = request.unit;
    values[R::kParamFunction] = (request.pdu[0] & 0x7F) | R::kExceptionBit;
    values[R::kParamException] = code;
    values[R::kParamTransaction] = request.transaction;
    values[R::kParamProtocolId] = 0;
    AppendReply(exception, std::move(values));
}

// ---- frames --------------------------------------------------------------------------------

int CKTRTUSimModbus::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                             int cts) {
    if (!message) return CKTRTUSim::OnFrame(message, exchange, linked, element, carrier, cts);
    // A frame read by one of the protocol's own layouts (diagnostics, say)
    // is served by no exchange of the document.
    if (m_modbus.IsOwnLayout(exchange)) exchange = nullptr;
    // A quantity the function does not allow is answered below; any other
    // fault of the frame gets no answer.
    const DWORD errors = message->GetErrorFlags();
    // Any error flag other than kModbusContentError ends the handling without a reply.
    if (errors & ~kModbusContentError) return 1;
    Request request;
    if (!ReadRequest(*message, m_protocolId, request)) return 1;
    // A broadcast is carried out by every unit and answered by none.
    if (request.unit == 0) return 1;
    // A function code with the exception bit set is a reply, not a request.
    if (request.pdu[0] & R::kExceptionBit) return 1;
    int code = 0;
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        // A unit that no exchange answers for stays silent rather than sending an exception.
        if (!exchange && !ServesUnit(request.unit)) return 1;
        const bool served = exchange != nullptr || ServesFunction(request.unit, request.pdu[0]);
        code = RequestException(request.pdu, served);
    }
    if (code == 0) {
        // The request is valid in itself, but without a matching exchange, or with a content error
        // that led to no exception code, there is nothing to send.
        if (!exchange || errors) return 1;
        return CKTRTUSim::OnFrame(message, exchange, linked, element, carrier, cts);
    }
    // Reached with the lock released; QueueException takes it again itself. A read of 0 registers,
    // for instance, arrives here with code 3 and is answered by 0x83 03.
    QueueException(request, code);
    // The busy state is claimed before sending and given back if no reply went out, otherwise it
    // would remain set with nothing under way.
    if (TryBusy() && !SendQueuedReply(nullptr, nullptr)) ClearBusy();
    return 1;
}

int CKTRTUSimModbus::OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element,
                                  int carrier, int cts) {
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        CKTExchange* current = GetCurrent();
        // An exchange that has run past its last element is rewound and the busy state released
        // before the base class handles the new frame. The lock ends with this block, ahead of the
        // base call.
        if (current && IsPastEnd(current, current->GetCurrentElement())) {
            current->SetCurrentElement(0);
            ClearBusy();
        }
    }
    return CKTRTUSim::OnOtherFrame(message, exchange, linked, element, carrier, cts);
}
