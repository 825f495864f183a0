// Reads arbitrary bytes as the protocol files: the input, split at its first
// two NUL octets, is "Protocol.prm", "Protocol.cfg" and the options file of
// the Binary protocol. Loading the protocol and its exchange templates may
// refuse or report what it cannot read, but nothing may crash, hang or read
// outside the files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/doc/parlo_vorn_doc.h"
#include "fuzz/doc_fuzz_support.h"

namespace {

// The next part of the input up to a NUL (or its end).
std::string_view Cut(std::string_view& rest) {
    const size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzScratchFolder folder("kx_fuzz_prm", FuzzScratchFolder::Program::Here);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    folder.Write("Protocol.prm", Cut(rest));
    folder.Write("Protocol.cfg", Cut(rest));
    folder.Write("BINARY.opt", rest);
    QuietDocHost host;
    CParloVornDoc doc(host);
    if (!doc.LoadProtocol(0)) return 0;
    doc.OnCreateDefaultExchangeList();
    return 0;
}
