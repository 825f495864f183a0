#include "tests/protocols/skeleton/protocol_skeleton.h"

#include "core/struct_stream.h"
#include "core/value_text.h"
#include "platform/string_table.h"

namespace {

// The family's captions: its own block of the string table, each text by a
// named id. Test texts take ids above 0xFFFF, where no program text lies.
enum : UINT {
    kIdsSum = 0x5C001,
};

const CStringTable::Block s_strings{
    {kIdsSum, "Sum"},
};

}  // namespace

// The settings of the protocol object ("protocol_defaults"), its exchange
// parameters in parameter order ("spcl", the frame length last), the errors
// a user may force ("ferr") and the point widths ("point_info").
const std::string_view kSkeletonPrm = R"([SKELETON]
protocol_defaults
  data_bits = 8
  per_entity = 8
  stop = 1
  parity = 0
  flags = 0
  max_know_len = 2
  func_index = 2
  len_loc = 3
  len_words = 1
  len_bias = 4
  len_factor = 1
  ai_type = 0
  point_spcl = 0
  value_spcl = 0
  control_spcl = 0
  start_spcl = 0
  pt_header_mask = 317
END
spcl
  name = "Station"
  words_per = 1
  mask = FFx
  shift = [1] 0
  base = DSP_DECIMAL
  attr = 1
END
spcl
  name = "Length"
  words_per = 1
  mask = FFx
  shift = [1] 0
  base = DSP_DECIMAL
END
ferr
  name = "Parity"
  value = 1
END
ferr
  name = "Sum"
  value = 2
END
point_info
  per_di = 8
  per_mcd = 16
  per_ai = 16
  per_pi = 16
  analog_low = -32768
  analog_high = 32767
  pa_wrap = 65536
  dsp_di = DSP_BINARY
  dsp_mcd = DSP_BINARY
  dsp_ai = DSP_DECIMAL
  dsp_pi = DSP_POSITIVE
  dsp_pointid = DSP_POSITIVE
END
[P-END]
)";

// One exchange per function: its line (name, icon, flags, period and a value
// per parameter: station 1, length unset), the request's elements, then the
// response's. An element line: direction, type, display format, then what a
// constant carries (1x: parameter 0, the station; MASK_LEN: the length; 0: a
// plain value, such as the function) or the step of a point element's
// simulated value, then the count and the value. A simulated RTU answers with
// analog values that climb by 100 from 0 and with inputs that toggle 55h.
const std::string_view kSkeletonCfg = R"([SKELETON]
"Read Values" ICON_ANALOG 0 1000 values = [2] 1 *
  DIRC_TO_RTU CONSTANT DSP_DECIMAL 1x 1 0
  DIRC_TO_RTU CONSTANT DSP_DECIMAL 0 1 1
  DIRC_TO_RTU CONSTANT DSP_DECIMAL MASK_LEN 1 0
  DIRC_TO_MASTER CONSTANT DSP_DECIMAL 1x 1 0
  DIRC_TO_MASTER CONSTANT DSP_DECIMAL 0 1 1
  DIRC_TO_MASTER CONSTANT DSP_DECIMAL MASK_LEN 1 0
  DIRC_TO_MASTER ANALOG DSP_DECIMAL 100 2 0
END
"Read Status" ICON_DIGITAL 0 1000 values = [2] 1 *
  DIRC_TO_RTU CONSTANT DSP_DECIMAL 1x 1 0
  DIRC_TO_RTU CONSTANT DSP_DECIMAL 0 1 2
  DIRC_TO_RTU CONSTANT DSP_DECIMAL MASK_LEN 1 0
  DIRC_TO_MASTER CONSTANT DSP_DECIMAL 1x 1 0
  DIRC_TO_MASTER CONSTANT DSP_DECIMAL 0 1 2
  DIRC_TO_MASTER CONSTANT DSP_DECIMAL MASK_LEN 1 0
  DIRC_TO_MASTER DIGITAL DSP_BINARY 55x 1 0
END
[P-END]
)";

// ---- the protocol class --------------------------------------------------------------------

CProtocolSkeleton::CProtocolSkeleton() { m_security = std::make_unique<CSecurityLPC>(); }

CString CProtocolSkeleton::CheckCodeName() { return CStringTable::Load(kIdsSum); }

FrameStart CProtocolSkeleton::FindFrameStart(const CQorBitArray& records, int, int& start) {
    ReceivedWord w;
    int index = 0;
    if (!ReadNextWord(records, index, w)) {
        start = 1;
        return FrameStart::MoreData;
    }
    if ((w.raw & 0xFF) != kStartOctet) {
        start = 0;
        return FrameStart::NotFound;
    }
    start = 1;
    return FrameStart::Found;
}

int CProtocolSkeleton::GetFramePrefix(int, DWORD& character) {
    character = kStartOctet;
    return 1;
}

// ---- set up from the family's sections ------------------------------------------------------

namespace {

bool ReadSection(CProtocol& protocol, SkeletonLine& line) {
    CKTStructStream in;
    in.OpenText(std::string(kSkeletonPrm));
    CKTStructStream::Pos pos = 0;
    if (!in.FindSection("SKELETON", pos)) return false;
    in.Seek(pos);
    const KeywordMap* words = &BuiltInKeywordMap();
    if (!in.ReadNextRecord("protocol_defaults", line.defaults, words)) return false;
    line.options = line.defaults;
    for (CKTDict record; in.ReadNextRecord("spcl", record, words); record.Clear()) line.components.emplace_back(record);
    for (CKTDict record; in.ReadNextRecord("ferr", record, words); record.Clear()) {
    }
    if (!in.ReadNextRecord("point_info", line.pointInfo, words)) return false;
    protocol.Configure(line.defaults, line.options, line.pointInfo, line.settings,
                       ValueList(line.components.size(), NOT_SET));
    return true;
}

void ReadTemplates(CProtocol& protocol, SkeletonLine& line) {
    CKTStructStream in;
    in.OpenText(std::string(kSkeletonCfg));
    CKTStructStream::Pos pos = 0;
    if (!in.FindSection("SKELETON", pos)) return;
    in.Seek(pos);
    KeywordMap words = BuiltInKeywordMap();
    SetMaskLenKeyword(words, line.components.size());
    const std::vector<CString> exchangeKeys = {"name", "icon", "flags", "period", "values"};
    const std::vector<CString> elementKeys = {"flags", "type", "disp_fmt", "addl", "count", "value", "link"};
    for (CKTDict record; in.ReadTokenRecord(exchangeKeys, record, &words); record.Clear()) {
        line.owned.push_back(protocol.CreateExchangeFromDict(record, static_cast<int>(line.components.size())));
        if (!line.owned.back()->ReadElements(in, elementKeys, &words)) return;
        line.exchanges.push_back(line.owned.back().get());
    }
}

}  // namespace

SkeletonLine::SkeletonLine() {
    const auto it = ProtocolRegistry().find(CProtocolSkeleton::kProtocolId);
    if (it == ProtocolRegistry().end()) return;
    protocol = it->second->Create();
    if (!ReadSection(*protocol, *this)) return;
    ReadTemplates(*protocol, *this);
    loaded = exchanges.size() == 2;
}

CKTExchange* SkeletonLine::Find(const char* name) const {
    for (CKTExchange* e : exchanges)
        if (e->GetName() == name) return e;
    return nullptr;
}
