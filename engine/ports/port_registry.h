// CQorPortRegistry: the process-wide table of the serial ports COM1 to COM64.
//
// Port names map to the machine's serial devices: built-in UART ports ttySn
// with a UART behind them become COM(n+1); USB serial adapters and modems,
// other UART ports, the ports of the emulated line adapters
// (platform/adapter_units.h) and the device paths the user adds (a
// pseudo-terminal, a virtual null-modem) take the lowest free numbers, and a
// device keeps its number across rescans while the process runs. Nothing is opened to find the
// ports: opening a port raises DTR on a live line.
//
// Devices are opened by name and shared by reference count: two users of one
// port (a port and a line analyzer) get the same CQorLineDevice, which is
// closed when the last of them releases it.
#pragma once

#include <vector>

#include "engine/ports/line_device.h"
#include "platform/cstring.h"
#include "platform/types.h"

// One row of the table. Row n - 1 holds COMn.
struct PortEntry {
    int comNumber = 0;  // 0: row empty
    BOOL adapter = FALSE;
    BOOL pcmcia = FALSE;
    BOOL usb = FALSE;
    int reserved = 0;
    int openCount = 0;
    CQorLineDevice* device = nullptr;  // null when not open
    CString path;                      // the device node, "/dev/ttyUSB0"
    CString friendlyName;              // "FTDI FT232R USB UART (ttyUSB0)"
};

class CQorPortRegistry {
public:
    static constexpr int kMaxPorts = 64;

    // The first construction in the process lists the ports; later ones share
    // the same table.
    CQorPortRegistry();

    // Lists the ports again (after a device was added or removed). Rows of
    // open devices are kept as they are. Returns TRUE.
    BOOL Rescan();

    BOOL IsAdapterPort(const CString& name) const;
    BOOL IsUsbPort(const CString& name) const;
    BOOL IsAdapterDevice(const CQorLineDevice* device) const;
    BOOL IsPcmciaDevice(const CQorLineDevice* device) const;
    BOOL IsUsbDevice(const CQorLineDevice* device) const;
    BOOL PortExists(const CString& name) const;
    BOOL HasAdapterPort() const;
    BOOL HasPcmciaPort() const;

    // The device of the named port: the open one with its count raised, or a
    // newly opened one. Null for an unknown name or a device that cannot be
    // opened; *error then says why.
    CQorLineDevice* OpenPort(const CString& name, CString* error = nullptr);
    // One user fewer; the last release closes the device. Null and devices
    // the registry did not hand out are ignored.
    void ReleasePort(CQorLineDevice* device);

    // Appends "COMn" of every adapter row / of every row, in table order.
    void GetAdapterPortNames(std::vector<CString>& list) const;
    void GetPortNames(std::vector<CString>& list) const;

    // The device node and the friendly name of a port; empty when unknown.
    CString GetPortPath(const CString& name) const;
    CString GetFriendlyName(const CString& name) const;
    // Users of the port's device (0 when closed or unknown).
    int GetOpenCount(const CString& name) const;

    // Adds a device path as a port, as COMn when comNumber (1-64) is given and
    // free, else as the lowest free number; it stays through rescans until
    // removed. Returns the number, or 0 (with *error) when the path is no
    // device, the number is taken or all 64 are used. A path that is already
    // a port returns its number.
    int AddPortPath(const CString& path, int comNumber = 0, const CString& friendlyName = CString(),
                    CString* error = nullptr);
    // Removes a path added by AddPortPath; its row goes at once unless open.
    BOOL RemovePortPath(const CString& path);

    // The sysfs tty class folder and device folder listed by Rescan (tests
    // point them at a tree of their own). Takes effect at the next Rescan;
    // the numbers remembered for devices seen before are forgotten.
    static void SetDeviceFolders(const CString& classDir, const CString& devDir);

    // Flags of a port from its friendly name: the line adapter's ports carry
    // its device name, and then "PCMCIA" and "USB" tell the kind.
    static void ClassifyFriendlyName(const CString& friendlyName, BOOL* adapter, BOOL* pcmcia, BOOL* usb);

    static CString PortName(int comNumber) { return CString::Formatted("COM%d", comNumber); }
};
