/*
 * Converts event records to and from their four-byte wire form and reassembles them from chunks of
 * arbitrary length, carrying an incomplete tail from one Feed call to the next.
 */
#include "platform/adapter_record.h"

#include <algorithm>

void AdapterEventRecord::Encode(BYTE* out) const {
    out[0] = type;
    out[1] = data;
    out[2] = LOBYTE(time);
    out[3] = HIBYTE(time);
}

AdapterEventRecord AdapterEventRecord::Decode(const BYTE* in) {
    return AdapterEventRecord{in[0], in[1], MAKEWORD(in[2], in[3])};
}

void AdapterEventRecord::AppendTo(std::vector<BYTE>& out) const {
    BYTE b[kSize];
    Encode(b);
    out.insert(out.end(), b, b + kSize);
}

size_t AdapterRecordReader::Feed(const BYTE* data, size_t n, std::vector<AdapterEventRecord>& out) {
    const size_t before = out.size();
    size_t i = 0;
    if (m_held > 0) {
        const size_t take = std::min(n, AdapterEventRecord::kSize - m_held);
        std::copy(data, data + take, m_part + m_held);
        m_held += take;
        i = take;
        // Leaving early keeps the held bytes, as the tail copy below would reset m_held. With 2
        // held and 7 fed, two records come out and 1 byte stays.
        if (m_held < AdapterEventRecord::kSize) return 0;
        out.push_back(AdapterEventRecord::Decode(m_part));
        m_held = 0;
    }
    for (; i + AdapterEventRecord::kSize <= n; i += AdapterEventRecord::kSize)
        out.push_back(AdapterEventRecord::Decode(data + i));
    std::copy(data + i, data + n, m_part);
    m_held = n - i;
    return out.size() - before;
}
