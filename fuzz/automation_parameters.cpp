// Sets and reads parameters of a document the way an automation client does,
// with keys and values from the input. Nothing may crash; whatever is
// accepted reads back as it was given, and the document still saves.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/doc/automation.h"
#include "app/doc/parlo_vorn_doc.h"
#include "fuzz/doc_fuzz_support.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Keys the readers know, so that inputs reach past the unknown-key refusal.
const char* const kKeys[] = {"baud",      "protocol",    "capture_file", "fontname",        "spcl_def",
                             "resp_time", "host_name",   "stop",         "parity",          "flags",
                             "per_ai",    "analog_high", "dsp_pointid",  "connection_port", "nic_master_filter",
                             "END"};

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    DWORD Number() {
        DWORD n = 0;
        for (int i = 0; i < 4; ++i) n = (n << 8) | Byte();
        return n;
    }
    CString Text() {
        const size_t n = std::min<size_t>(Byte() % 24, m_size - std::min(m_at, m_size));
        CString text(std::string(reinterpret_cast<const char*>(m_data + m_at), n));
        m_at += n;
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzScratchFolder folder("kx_fuzz_automation", FuzzScratchFolder::Program::Installed);
    QuietDocHost host;
    CParloVornDoc doc(host);
    doc.OnNewDocument();
    CDocAutomation automation(doc);
    Input in(data, size);
    for (int step = 0; step < 32 && !in.Empty(); ++step) {
        const uint8_t op = in.Byte();
        const uint8_t keyChoice = in.Byte();
        const CString key = keyChoice < 2 * std::size(kKeys) ? CString(kKeys[keyChoice % std::size(kKeys)]) : in.Text();
        AutomationValue value;
        switch ((op >> 2) % 3) {
        case 0: value = in.Number(); break;
        case 1: value = in.Text(); break;
        default: value = std::monostate{}; break;
        }
        BOOL set = FALSE;
        AutomationValue back;
        BOOL got = FALSE;
        auto read = [&](BOOL (CDocAutomation::*get)(const CString&, AutomationValue&)) {
            // A refusal leaves its reason; a success none.
            Check(set != (automation.LastError() != CDocAutomation::kOk));
            got = set && (automation.*get)(key, back);
        };
        switch (op & 3) {
        case 0:
            set = automation.SetParameter(key, value);
            read(&CDocAutomation::GetParameter);
            break;
        case 1:
            set = automation.SetParameterProtocolDefaults(key, value);
            read(&CDocAutomation::GetParameterProtocolDefaults);
            break;
        case 2:
            set = automation.SetParameterProtocolOptions(key, value);
            read(&CDocAutomation::GetParameterProtocolOptions);
            break;
        default:
            set = automation.SetParameterPointInfo(key, value);
            read(&CDocAutomation::GetParameterPointInfo);
            break;
        }
        if (set && key == "protocol") Check(doc.GetProtocolId() == static_cast<int>(std::get<DWORD>(value)));
        // A text that is not UTF-8 is kept but not handed back.
        if (set && !got) Check(automation.LastError() == CDocAutomation::kNotUtf8);
        if (got) Check(back == value);
    }
    const std::string saved = (folder.path / "saved.mon").string();
    Check(doc.OnSaveDocument(saved.c_str()) == TRUE);
    doc.OnCloseDocument();
    return 0;
}
