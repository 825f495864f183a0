// The line adapters of the process that have no driver of their own: the
// emulated adapters, numbered from 1. The port registry lists their ports
// beside the machine's serial devices, and the line device opens a port whose
// path is an adapter path through OpenPort in place of the serial device.
//
// Port paths are "adapter:N/A" and "adapter:N/B"; friendly names carry the
// adapter's device name ("QOR Tarn USB Line Adapter 1 Port A (emulated)"), so
// the registry marks the rows as the adapter's, and the kind ("PCMCIA",
// "USB"; "PCI" for the card) as the real adapter's names do.
#pragma once

#include <memory>
#include <vector>

#include "platform/adapter.h"
#include "platform/cstring.h"

class CQorEmulatedAdapter;

struct AdapterPortInfo {
    CString path;
    CString friendlyName;
    AdapterKind kind = AdapterKind::Usb;
};

class CQorAdapterUnits {
public:
    // Lists an adapter under the lowest free number and returns it (0 when
    // the adapter is listed already).
    static int Add(const std::shared_ptr<CQorEmulatedAdapter>& unit);
    // Creates an emulated adapter from its settings text
    // (EmulatedAdapterConfig::Parse) and lists it; 0 with the reason when the
    // text is refused.
    static int AddEmulated(const CString& settings, CString* error);
    // Takes an adapter off the list; its open ports stay usable until closed.
    static bool Remove(int number);
    static std::shared_ptr<CQorEmulatedAdapter> Get(int number);

    // Both ports of every listed adapter, by number.
    static std::vector<AdapterPortInfo> ListPorts();
    static bool IsAdapterPath(const CString& path);
    // Opens the port of an adapter path; null with the reason when the path is
    // not one, the adapter is not listed or the port is in use.
    static std::shared_ptr<CQorAdapterPort> OpenPort(const CString& path, CString* error);

    static CString PortPath(int number, int port);
    // Number and port of an adapter path; false when it is not one.
    static bool ParsePath(const CString& path, int* number, int* port);
};
