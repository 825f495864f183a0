#include "platform/adapter.h"

#include "platform/adapter_record.h"
#include "platform/byte_order.h"

namespace {

bool Refuse(CString* error, const CString& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

DWORD UsbCommandBlock::Encode(BYTE* out) const {
    const DWORD words[4] = {size, command, value, value2};
    for (DWORD i = 0; i < size / 4 && i < 4; ++i) StoreLe32(out + 4 * i, words[i]);
    return size;
}

bool UsbCommandBlock::Decode(const BYTE* in, DWORD n, UsbCommandBlock* block, CString* error) {
    if (n != 8 && n != 12 && n != 16)
        return Refuse(error, CString::Formatted("a USB command block of %u bytes (8, 12 or 16)", n));
    UsbCommandBlock b;
    b.size = LoadLe32(in);
    if (b.size != n) return Refuse(error, CString::Formatted("a USB command block of %u bytes says %u", n, b.size));
    b.command = LoadLe32(in + 4);
    if (n >= 12) b.value = LoadLe32(in + 8);
    if (n >= 16) b.value2 = LoadLe32(in + 12);
    *block = b;
    return true;
}

void UsbReply::Encode(BYTE* out) const {
    StoreLe32(out, size);
    StoreLe32(out + 4, command);
    StoreLe32(out + 8, value);
}

bool UsbReply::Decode(const BYTE* in, DWORD n, UsbReply* reply, CString* error) {
    if (n < kSize) return Refuse(error, CString::Formatted("a USB reply of %u bytes (12)", n));
    *reply = UsbReply{LoadLe32(in), LoadLe32(in + 4), LoadLe32(in + 8)};
    return true;
}

CString FormatAdapterFirmwareVersion(DWORD value) {
    return CString::Formatted("%u.%u.%u.%u", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF, value >> 24);
}

// --- CQorAdapterControl

CQorAdapterControl::CQorAdapterControl(std::shared_ptr<CQorAdapterPort> port)
    : m_port(std::move(port)), m_usb(m_port->GetKind() == AdapterKind::Usb) {}

BOOL CQorAdapterControl::Call(DWORD function, const void* in, DWORD inSize, void* out, DWORD outSize) {
    DWORD returned = 0;
    if (m_port->IoControl(AdapterControlCode(function), in, inSize, out, outSize, &returned)) return TRUE;
    m_error = m_port->GetErrorText();
    return FALSE;
}

BOOL CQorAdapterControl::CallPair(DWORD function, DWORD a, DWORD b) {
    BYTE in[8];
    StoreLe32(in, a);
    StoreLe32(in + 4, b);
    return Call(function, in, sizeof in);
}

BOOL CQorAdapterControl::Usb(const UsbCommandBlock& block, DWORD* replyValue) {
    BYTE in[16];
    if (!Call(kAdapterFnUsbCommand, in, block.Encode(in))) return FALSE;
    if (!replyValue) return TRUE;
    BYTE out[UsbReply::kSize];
    if (!Call(kAdapterFnUsbReply, nullptr, 0, out, sizeof out)) return FALSE;
    UsbReply reply;
    UsbReply::Decode(out, sizeof out, &reply, nullptr);
    if (reply.command != block.command) {
        m_error.Format("the adapter answered command %u to command %u", reply.command, block.command);
        return FALSE;
    }
    *replyValue = reply.value;
    return TRUE;
}

BOOL CQorAdapterControl::CallValue(DWORD function, DWORD usbCommand, DWORD value) {
    if (m_usb) return Usb(UsbCommandBlock::Of(usbCommand, value));
    BYTE in[4];
    StoreLe32(in, value);
    return Call(function, in, sizeof in);
}

BOOL CQorAdapterControl::SetAdapterEnable(DWORD value) { return CallValue(kAdapterFnEnable, kUsbEnable, value); }

BOOL CQorAdapterControl::SetKeyingDelays(DWORD preMs, DWORD postMs) {
    if (m_usb) return Usb(UsbCommandBlock::Of(kUsbKeyingDelays, preMs, postMs));
    return CallPair(kAdapterFnKeyingDelays, preMs, postMs);
}

BOOL CQorAdapterControl::SetSyncPair(BYTE a, BYTE b) {
    if (m_usb) return Usb(UsbCommandBlock::Of(kUsbSyncPair, a, b));
    return CallPair(kAdapterFnSyncPair, a, b);
}

BOOL CQorAdapterControl::SetCarrierDelay(DWORD ms) { return CallValue(kAdapterFnCarrierDelay, kUsbCarrierDelay, ms); }

BOOL CQorAdapterControl::SetTransmitMode(DWORD mode, DWORD value) {
    if (m_usb) return Usb(UsbCommandBlock::Of(kUsbTransmitMode, mode));
    BYTE in[4];
    StoreLe32(in, mode);
    BOOL ok = TRUE;
    for (DWORD fn : {kAdapterFnTransmitMode1, kAdapterFnTransmitMode2, kAdapterFnTransmitMode3})
        ok &= Call(fn, in, sizeof in);
    StoreLe32(in, value);
    ok &= Call(kAdapterFnTransmitValue, in, sizeof in);
    return ok;
}

DWORD CQorAdapterControl::GetTimerPeriod() {
    if (m_usb) return kAdapterDefaultTimerPeriod;
    BYTE out[4] = {};
    if (!Call(kAdapterFnTimerPeriod, nullptr, 0, out, sizeof out)) return kAdapterDefaultTimerPeriod;
    const DWORD period = LoadLe32(out);
    // A period the 16-bit record times cannot have would break every time difference.
    return period == 0 || period > kAdapterDefaultTimerPeriod ? kAdapterDefaultTimerPeriod : period;
}

BOOL CQorAdapterControl::SetFrameMode(BOOL bitOriented, DWORD option) {
    if (m_usb) {
        const DWORD mode = !bitOriented ? kUsbModeAsync : option ? kUsbModeBitOrientedOption : kUsbModeBitOriented;
        return Usb(UsbCommandBlock::Of(kUsbLineMode, mode));
    }
    return CallPair(kAdapterFnFrameMode, bitOriented ? 1 : 0, option);
}

BOOL CQorAdapterControl::UsbResync() {
    if (!m_usb) {
        m_error = "resync is a USB adapter command";
        return FALSE;
    }
    return Usb(UsbCommandBlock::Of(kUsbResync));
}

BOOL CQorAdapterControl::UsbReset() {
    if (!m_usb) {
        m_error = "reset is a USB adapter command";
        return FALSE;
    }
    DWORD value = 0;
    return Usb(UsbCommandBlock::Of(kUsbReset), &value);
}

CString CQorAdapterControl::GetFirmwareVersion() {
    DWORD value = 0;
    if (!m_usb || !Usb(UsbCommandBlock::Of(kUsbFirmwareVersion), &value)) return CString();
    return FormatAdapterFirmwareVersion(value);
}

DWORD CQorAdapterControl::GetSerialNumber() {
    DWORD value = 0;
    if (!m_usb || !Usb(UsbCommandBlock::Of(kUsbSerialNumber), &value)) return 0;
    return value;
}

BOOL CQorAdapterControl::SetLine(DWORD baud, int dataBits, int parity, int stopBits) {
    if (!m_usb) {
        if (m_port->SetLine(baud, dataBits, parity, stopBits)) return TRUE;
        m_error = m_port->GetErrorText();
        return FALSE;
    }
    const bool raw = dataBits == 0;
    if (!m_port->SetLine(baud, raw ? 8 : dataBits, parity, stopBits)) {
        m_error = m_port->GetErrorText();
        return FALSE;
    }
    return Usb(UsbCommandBlock::Of(kUsbLineMode, raw ? kUsbModeRawSampling : kUsbModeAsync));
}

BOOL CQorAdapterControl::ApplyLineControl() {
    if (m_port->SetLineControl(m_control)) return TRUE;
    m_error = m_port->GetErrorText();
    return FALSE;
}

BOOL CQorAdapterControl::SetRtsKeying(int k) {
    m_control.rtsToggle = k == 0;
    m_control.ctsHandshake = k == 0;
    BOOL ok = ApplyLineControl();
    if (m_usb) {
        ok &= Usb(UsbCommandBlock::Of(kUsbRtsToggle, k == 0 ? 1 : 0));
        ok &= Usb(UsbCommandBlock::Of(kUsbCtsHandshake, k == 0 ? 1 : 0));
    }
    return ok;
}

BOOL CQorAdapterControl::SetRtsToggle() {
    m_control.rtsToggle = true;
    m_control.ctsHandshake = false;
    BOOL ok = ApplyLineControl();
    if (m_usb) {
        ok &= Usb(UsbCommandBlock::Of(kUsbRtsToggle, 1));
        ok &= Usb(UsbCommandBlock::Of(kUsbCtsHandshake, 0));
    }
    return ok;
}

BOOL CQorAdapterControl::SetDsrSensitivity(BOOL on) {
    m_control.dsrSensitive = on != 0;
    BOOL ok = ApplyLineControl();
    if (m_usb) ok &= Usb(UsbCommandBlock::Of(kUsbDsrSensitivity, on ? 1 : 0));
    return ok;
}

void CQorAdapterControl::Release() {
    SetDsrSensitivity(FALSE);
    SetRtsKeying(0);
    m_control.ctsHandshake = false;
    ApplyLineControl();
    m_port->SetModemLines(0, 0);
    if (m_usb) {
        Usb(UsbCommandBlock::Of(kUsbOutputs, 0));
        UsbReset();
    }
}
