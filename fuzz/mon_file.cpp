// Opens arbitrary bytes as a document file. Nothing may crash, hang or read
// outside the file; a file that opens and saves must open again and save to
// the very same bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "app/doc/parlo_vorn_doc.h"
#include "fuzz/doc_fuzz_support.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzScratchFolder folder("kx_fuzz_mon", FuzzScratchFolder::Program::Installed);
    const std::string input = folder.File("input.mon");
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    QuietDocHost host;
    CParloVornDoc doc(host);
    if (!doc.OnOpenDocument(input.c_str())) return 0;
    const std::string first = folder.File("first.mon");
    if (!doc.OnSaveDocument(first.c_str())) return 0;

    CParloVornDoc again(host);
    Check(again.OnOpenDocument(first.c_str()) == TRUE);
    const std::string second = folder.File("second.mon");
    Check(again.OnSaveDocument(second.c_str()) == TRUE);
    Check(Read(first) == Read(second));
    return 0;
}
