// Opens arbitrary bytes as a capture file for viewing and pages through it:
// forward from the oldest message to the newest, back again, and at
// positions taken from the data, with the mark set on one of them. Whatever
// the header and the chain of records say, the store must neither crash nor
// read past what the file holds.
#include <cstddef>
#include <cstdint>

#include "core/capture_store.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kxfuzz::MemoryFile memory("capture_open");
    if (!memory.Load(data, size)) return 0;

    CKTCaptureStore store;
    store.OpenForView(memory.Path());
    CQorCriticalSectionLock hold(store.GetLock());
    const int count = store.GetRecordCount();
    int seen = 0;
    for (CKTCapturePosition p = store.Begin(); p != store.End() && seen <= count; ++p, ++seen) {
        if (const CKTMessage* m = p.Message()) (void)m->GetText().GetLength();
        (void)p.Kind();
    }
    CKTCapturePosition back = store.End();
    for (int i = 0; i < 1100 && i < count; ++i) (void)(--back).Message();

    // Positions picked by the last bytes of the data, the mark on the first.
    const int positions = store.GetPositionsInUse();
    for (size_t i = 0; i < 16 && i < size; ++i) {
        const int index = static_cast<int>(data[size - 1 - i]) * 131 % (positions + 2) - 1;
        const CKTCapturePosition p(&store, index);
        if (i == 0) store.SetMark(p, TRUE, 0, 2, data[0] & 1, -1, 0);
        (void)store.MessageAt(p);
        (void)store.IsMarkedPositionAt(p, 0, 0, -1, 0);
    }
    (void)store.GetMarked();
    return 0;
}
