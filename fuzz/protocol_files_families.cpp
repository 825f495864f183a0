// Reads arbitrary bytes as the protocol files of any protocol of the program,
// not only Binary: the first octet picks the protocol (by its place among the
// registered protocols), the rest, split at its first two NUL octets, is
// "Protocol.prm", "Protocol.cfg" and that protocol's options file. Loading
// the protocol, which configures its family from the files, and building its
// exchange templates may refuse or report what they cannot read, but nothing
// may crash, hang or read outside the files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/doc/parlo_vorn_doc.h"
#include "engine/registry/protocol_holder.h"
#include "fuzz/doc_fuzz_support.h"

namespace {

// The next part of the input up to a NUL (or its end).
std::string_view Cut(std::string_view& rest) {
    const size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

// Every registered protocol id, in ascending order.
const std::vector<int>& ProtocolIds() {
    static const std::vector<int> ids = [] {
        std::vector<CString> names;
        CProtocolHolder::ListDisplayNames(names);
        std::vector<int> out;
        for (const CString& name : names) out.push_back(CProtocolHolder::IdFromDisplayName(name));
        return out;
    }();
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzScratchFolder folder("kx_fuzz_families", FuzzScratchFolder::Program::Here);
    if (size < 1 || ProtocolIds().empty()) return 0;
    const int id = ProtocolIds()[data[0] % ProtocolIds().size()];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    folder.Write("Protocol.prm", Cut(rest));
    folder.Write("Protocol.cfg", Cut(rest));
    const std::string options = CProtocolHolder::ShortNameOf(id).str() + ".opt";
    folder.Write(options.c_str(), rest);
    QuietDocHost host;
    CParloVornDoc doc(host);
    if (doc.LoadProtocol(id)) doc.OnCreateDefaultExchangeList();
    folder.Write(options.c_str(), "");
    return 0;
}
