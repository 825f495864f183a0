// The document's points: the point list file, the point-change map that the
// message sink fills from every decoded frame, and the ageing of the change
// marks on the tick thread.
#include <utility>

#include "app/doc/parlo_vorn_doc.h"
#include "core/message.h"
#include "core/sync.h"
#include "platform/app_folders.h"
#include "platform/event.h"
#include "platform/thread.h"

// ---- the file --------------------------------------------------------------------------

void CParloVornDoc::OpenPointDatabase() { OpenPointDatabase(GetSettingsPath(CPointDatabase::kFileName)); }

// FALSE does not stop the document from working. The methods below that would touch the file test
// IsOpen first, and with no file open SavePoint and SavePointRows return TRUE without writing.
// Nothing is loaded here; ReloadPoints does that.
BOOL CParloVornDoc::OpenPointDatabase(const CString& path) {
    if (m_pointDb.Open(path)) return TRUE;
    // The file stays as it is; this run keeps its points in memory only.
    ReportPointDbError();
    return FALSE;
}

void CParloVornDoc::ClosePointDatabase() {
    StopTickThread();  // nothing ages the points of a closing document
    m_pointDb.Close();
}

void CParloVornDoc::ReportPointDbError() {
    DocPrompt prompt;
    prompt.text = FormatPointDbError(m_pointDb.LastError());
    prompt.icon = MsgIcon::Error;
    Ask(prompt);
}

// Turns a key back into a file row, in which group and point type are names instead of codes. A
// part that is NOT_SET gives an empty name, which KeyOfRow reads back as a part left unset.
// Without a protocol both names stay empty. It takes no lock itself: SavePointRows calls it with
// m_csPointChanges held, SavePoint without.
PointRow CParloVornDoc::MakePointRow(const PointKey& key, const PointRecord& record) const {
    PointRow row;
    row.record = record;
    CProtocol* protocol = GetProtocol();
    const LONG groupCode = key.Get(PointKey::GroupCode);
    const LONG pointType = key.Get(PointKey::PointType);
    if (protocol && groupCode != NOT_SET) row.groupType = protocol->GroupName(groupCode);
    if (protocol && pointType != NOT_SET) row.pointType = protocol->PointTypeName(pointType);
    row.groupId = key.Get(PointKey::GroupNumber);
    row.pointId = key.Get(PointKey::PointNumber);
    return row;
}

// The reverse of MakePointRow. The RTU part comes from the caller, since the map goes by RTU id
// while the point file is read by RTU name. The names are looked up in the current protocol, so
// rows have to be loaded again after the protocol changes.
PointKey CParloVornDoc::KeyOfRow(LONG rtuId, const PointRow& row) const {
    PointKey key;
    key.Set(PointKey::Rtu, rtuId);
    if (CProtocol* protocol = GetProtocol()) {
        if (!row.groupType.IsEmpty()) key.Set(PointKey::GroupCode, protocol->GroupFromName(row.groupType));
        if (!row.pointType.IsEmpty()) key.Set(PointKey::PointType, protocol->PointTypeFromName(row.pointType));
    }
    key.Set(PointKey::GroupNumber, row.groupId);
    key.Set(PointKey::PointNumber, row.pointId);
    return key;
}

// ---- RTUs and reloading -----------------------------------------------------------------

void CParloVornDoc::ClearPointChanges() {
    CQorCriticalSectionLock lock(m_csPointChanges);
    // Drops the RTU entries as well as their points, while m_rtuNames stays. AddPoint then refuses
    // an RTU until AddRtu or a tracked frame has made its entry again.
    m_pointChanges.clear();
}

void CParloVornDoc::ReloadRtuNames() { ReloadPoints(); }

void CParloVornDoc::ReloadPoints() {
    if (!m_pointDb.IsOpen()) return;
    {
        // The lock ends with this block, so the file is read without it and tracking is not held
        // up. An entry that a frame creates meanwhile for a listed RTU is dropped again by AddRtu.
        CQorCriticalSectionLock lock(m_csPointChanges);
        m_pointChanges.clear();
        m_rtuNames.clear();
    }
    std::vector<RtuRow> rtus;
    // A failed read is reported, but the method goes on: the maps are empty by now, and the views
    // must still be told.
    if (!m_pointDb.ReadRtus(rtus)) ReportPointDbError();
    for (const RtuRow& rtu : rtus)
        if (rtu.active) AddRtu(rtu.id, rtu.name);
    UpdateAllViews(nullptr, HINT_REFRESH);
}

// Removing first makes this usable for an id that is already there: the points loaded under its
// former name do not mix with those of the new one. The refresh sent by RemoveRtu goes out before
// the new points are in, so ReloadPoints sends another after its loop.
void CParloVornDoc::AddRtu(LONG rtuId, const CString& name) {
    RemoveRtu(rtuId);
    {
        CQorCriticalSectionLock lock(m_csPointChanges);
        m_rtuNames[rtuId] = name;
        // Creates an empty entry even when the file has no points for the RTU. AddPoint needs it,
        // as it refuses an RTU without an entry.
        m_pointChanges[rtuId];
    }
    LoadRtuPoints(rtuId, name);
}

// Works on memory only; the rows in the file stay. The views are told after the inner block, with
// the lock released.
void CParloVornDoc::RemoveRtu(LONG rtuId) {
    {
        CQorCriticalSectionLock lock(m_csPointChanges);
        m_rtuNames.erase(rtuId);
        m_pointChanges.erase(rtuId);
    }
    UpdateAllViews(nullptr, HINT_REFRESH);
}

void CParloVornDoc::LoadRtuPoints(LONG rtuId, const CString& name) {
    std::vector<PointRow> rows;
    if (!m_pointDb.ReadRtuPoints(name, rows)) {
        // A file that is not open is no error here, as the points then live in memory only.
        if (m_pointDb.IsOpen()) ReportPointDbError();
        return;
    }
    CQorCriticalSectionLock lock(m_csPointChanges);
    PointMap& points = m_pointChanges[rtuId];
    for (PointRow& row : rows) {
        // The value comes from the file and not from the line. With this state TrackPointValues
        // treats the first frame that carries the point as news, even when the value equals the
        // stored one.
        row.record.changeState = PointRecord::kNotReceived;
        // Only the record is moved out of the row; KeyOfRow reads the other fields. If two rows
        // give the same key, the later one replaces the earlier.
        points[KeyOfRow(rtuId, row)] = std::move(row.record);
    }
}

CString CParloVornDoc::GetRtuName(LONG rtuId) const {
    CQorCriticalSectionLock lock(m_csPointChanges);
    auto it = m_rtuNames.find(rtuId);
    return it == m_rtuNames.end() ? CString() : it->second;
}

// Returns a copy made under the lock, so the caller can walk the names while AddRtu or RemoveRtu
// changes the map.
std::map<LONG, CString> CParloVornDoc::GetRtuNames() const {
    CQorCriticalSectionLock lock(m_csPointChanges);
    return m_rtuNames;
}

CString CParloVornDoc::GetRtuCaption(int part) const {
    CProtocol* protocol = GetProtocol();
    return protocol ? protocol->PointIdPartCaption(m_specialComponents, part) : CString();
}

// Copies the record out under the lock and leaves the caller's record untouched when it returns
// false. It uses find and not the index operator, so asking for an unknown RTU does not create an
// entry for it.
bool CParloVornDoc::GetPoint(const PointKey& key, PointRecord& record) {
    CQorCriticalSectionLock lock(m_csPointChanges);
    auto rtu = m_pointChanges.find(key.Get(PointKey::Rtu));
    if (rtu == m_pointChanges.end()) return false;
    auto it = rtu->second.find(key);
    if (it == rtu->second.end()) return false;
    record = it->second;
    return true;
}

// ---- tracking ---------------------------------------------------------------------------

int CParloVornDoc::ConvertPointValue(const CKTMessage* message, const PointKey& key, PointRecord& record) {
    // Derives record.value from record.rawValue by point type. The raw value is only read, so the
    // conversion can be repeated after a change of scale or offset without adding up.
    const CQorTypeData& raw = record.rawValue;
    CQorTypeData value = raw;  // keeps the raw value's time stamp and attributes
    bool analog = false;
    bool digital = false;
    auto asBits = [&](int width, ULONGLONG bits) {
        value.SetType(width, TD_UNSIGNED);
        value = bits & CQorTypeData::WidthMask(width);
    };
    auto asDouble = [&](double v) {
        value.SetType(64, TD_DOUBLE);
        value = v;
    };
    switch (key.Get(PointKey::PointType)) {
    case PT_MCD:
        asBits(1, raw.GetValue() & 1);
        digital = true;
        break;
    case PT_DI:
    case PT_DO_STATUS:
        asBits(1, raw.GetValue());
        digital = true;
        break;
    case PT_DI2:
        asBits(2, raw.GetValue());
        digital = true;
        break;
    case PT_AI:
    case PT_AO_STATUS:
        // With scale 0.5 and offset -10, a raw value of 200 becomes 200 * 0.5 - 10 = 90.
        asDouble(raw.GetDouble() * record.scale + record.offset);
        analog = true;
        break;
    case PT_PI:
    case PT_PI_FROZEN:
    // These types are scaled without the offset and set neither flag, so they raise no limit or
    // digital event.
    case PT_PO_STATUS: asDouble(raw.GetDouble() * record.scale); break;
    default: break;
    }
    record.value = value;
    // SavePoint and SavePointRows pass null to recalculate a value. That is no reception, so no
    // event may come of it.
    if (!message) return 0;
    if (analog) return OnAnalogLimitEvent(message, key, record);
    if (digital) return OnDigitalEvent(message, key, record);
    return 0;
}

// Returns nonzero when an event handler wants the run to stop; OnMessage then posts the stop.
// Values are collected and expanded before the lock is taken, so the lock covers only the work on
// the map.
int CParloVornDoc::TrackPointValues(const CKTMessage& message) {
    if (message.GetKind() != MK_FRAME || message.GetErrorFlags() != 0) return 0;
    std::vector<PointKey> collectedKeys;
    std::vector<CQorTypeData> collectedValues;
    message.CollectPointValues(collectedKeys, collectedValues);
    if (collectedKeys.empty()) return 0;

    std::vector<PointKey> keys;
    std::vector<CQorTypeData> values;
    CProtocol* protocol = GetProtocol();
    for (size_t i = 0; i < collectedKeys.size(); ++i) {
        if (protocol) {
            // One collected value may become several points. The loop below reads keys and values
            // by the same index, so both lists have to grow in step.
            protocol->ExpandPointValues({collectedKeys[i], collectedValues[i], &keys, &values});
        } else {
            keys.push_back(collectedKeys[i]);
            values.push_back(collectedValues[i]);
        }
    }

    // Seconds become the milliseconds AgePointChanges counts down: 5 gives 5000. With 0 the
    // countdown never runs, and a change mark stays until the point is received again or all
    // points are aged at once.
    const int countdown = m_nHiliteDuration * 1000;
    int stop = 0;
    bool added = false;  // hint 20 for the whole message; no more hint 21
    CQorCriticalSectionLock lock(m_csPointChanges);
    for (size_t i = 0; i < keys.size(); ++i) {
        const PointKey& key = keys[i];
        const LONG rtuId = key.Get(PointKey::Rtu);
        // Creates the entry of an RTU first heard on the line. If it has no name in m_rtuNames,
        // its points keep an empty rtuName and are not written to the file.
        PointMap& points = m_pointChanges[rtuId];
        auto it = points.find(key);
        const bool known = it != points.end();
        PointRecord record = known ? it->second : PointRecord();
        const int previous = known ? record.changeState : PointRecord::kAged;

        record.hiliteCountdown = countdown;
        // Every reception starts from "aged" and rises to "changed" only if the value differs.
        // Receiving 1, 2, 2 for a new point gives aged, changed, aged: the repeated value takes
        // the mark away before the countdown ends.
        record.changeState = PointRecord::kAged;
        const bool changed = !known || previous == PointRecord::kNotReceived || values[i] != record.rawValue;
        if (changed) {
            record.rawValue = values[i];
            if (record.rtuName.IsEmpty()) {
                auto name = m_rtuNames.find(rtuId);
                if (name != m_rtuNames.end()) record.rtuName = name->second;
            }
            if (known && previous != PointRecord::kNotReceived) record.changeState = PointRecord::kChanged;
            stop |= ConvertPointValue(&message, key, record);
        }
        // Catches the repeated value that only loses its mark: nothing in the value changed, yet
        // the views must redraw the point.
        const bool stateChanged = record.changeState != previous;
        if (known)
            it->second = std::move(record);
        else
            points.emplace(key, std::move(record));

        // A new or first received point calls for the hint about the whole list, sent once after
        // the loop. From here on the single hints are left out, since that one covers them.
        if (!known || previous == PointRecord::kNotReceived) {
            added = true;
        } else if (!added && (changed || stateChanged)) {
            HintPayload payload;
            payload.point = key;
            m_host.PostUpdateAllViews(HINT_POINT_VALUE, payload);
        }
    }
    if (added) m_host.PostUpdateAllViews(HINT_POINTS_CHANGED, HintPayload::Value(kPointsFromLine));
    return stop;
}

// ---- storing and deleting ------------------------------------------------------------------

BOOL CParloVornDoc::SavePoint(const PointKey& key, PointRecord& record) {
    {
        // The record is replaced only where the key is still in the map, so a point deleted
        // meanwhile is not brought back.
        CQorCriticalSectionLock lock(m_csPointChanges);
        auto rtu = m_pointChanges.find(key.Get(PointKey::Rtu));
        if (rtu != m_pointChanges.end()) {
            auto it = rtu->second.find(key);
            if (it != rtu->second.end()) {
                ConvertPointValue(nullptr, key, record);
                it->second = record;
            }
        }
    }
    // Having nowhere to write is not a failure. The rows of the file belong to an RTU name, so a
    // point without one stays in memory.
    if (!m_pointDb.IsOpen() || record.rtuName.IsEmpty()) return TRUE;
    PointRow row = MakePointRow(key, record);
    if (!m_pointDb.SavePoint(row)) {
        ReportPointDbError();
        return FALSE;
    }
    // Saving may have given the row its index. Both the caller's record and the map need it,
    // because DeletePoint removes a row from the file only with an index of 0 or more. The point
    // is looked up again, as the lock was free during the write and the earlier iterator may be
    // dead.
    record.index = row.record.index;
    CQorCriticalSectionLock lock(m_csPointChanges);
    auto rtu = m_pointChanges.find(key.Get(PointKey::Rtu));
    if (rtu != m_pointChanges.end()) {
        auto it = rtu->second.find(key);
        if (it != rtu->second.end()) it->second.index = record.index;
    }
    return TRUE;
}

BOOL CParloVornDoc::AddPoint(const PointKey& key, PointRecord& record) {
    const LONG rtuId = key.Get(PointKey::Rtu);
    {
        CQorCriticalSectionLock lock(m_csPointChanges);
        auto rtu = m_pointChanges.find(rtuId);
        // Refuses an RTU without an entry and a key that exists already, so an existing point is
        // never overwritten.
        if (rtu == m_pointChanges.end() || rtu->second.count(key)) return FALSE;
        if (record.rtuName.IsEmpty()) {
            auto name = m_rtuNames.find(rtuId);
            if (name != m_rtuNames.end()) record.rtuName = name->second;
        }
        record.changeState = PointRecord::kNotReceived;
        rtu->second.emplace(key, record);
    }
    // FALSE from here means that the file could not be written; the point itself stays in the map.
    return SavePoint(key, record);
}

// Writes the rows of the points of one RTU (or of all with NOT_SET) in one
// transaction and gives the new rows their indexes in the map. The rows are
// copied under the lock and written without it, so tracking goes on.
BOOL CParloVornDoc::SavePointRows(LONG rtuId) {
    if (!m_pointDb.IsOpen()) return TRUE;
    std::vector<PointRow> rows;
    std::vector<PointKey> saved;
    auto collect = [&](const PointMap& points) {
        for (const auto& [key, record] : points) {
            if (record.rtuName.IsEmpty()) continue;
            rows.push_back(MakePointRow(key, record));
            // Converts the copy in the row. The map gets the value only after the file has been
            // written.
            ConvertPointValue(nullptr, key, rows.back().record);
            // saved[i] must belong to rows[i], since the loop after the write pairs them by index.
            // That is why a point without a name is skipped before either list grows.
            saved.push_back(key);
        }
    };
    {
        CQorCriticalSectionLock lock(m_csPointChanges);
        if (rtuId == NOT_SET) {
            size_t count = 0;
            for (const auto& rtu : m_pointChanges) count += rtu.second.size();
            rows.reserve(count);
            saved.reserve(count);
            for (const auto& rtu : m_pointChanges) collect(rtu.second);
        } else if (auto rtu = m_pointChanges.find(rtuId); rtu != m_pointChanges.end()) {
            collect(rtu->second);
        }
    }
    if (rows.empty()) return TRUE;
    if (!m_pointDb.SavePoints(rows)) {
        ReportPointDbError();
        return FALSE;
    }
    CQorCriticalSectionLock lock(m_csPointChanges);
    for (size_t i = 0; i < saved.size(); ++i) {
        auto rtu = m_pointChanges.find(saved[i].Get(PointKey::Rtu));
        if (rtu == m_pointChanges.end()) continue;
        // Points and whole RTUs may have been removed while the file was written, so each key is
        // looked up afresh and a missing one is passed over.
        auto it = rtu->second.find(saved[i]);
        if (it != rtu->second.end()) {
            it->second.index = rows[i].record.index;
            it->second.value = rows[i].record.value;
        }
    }
    return TRUE;
}

// NOT_SET would make SavePointRows write every RTU, so it is caught here.
BOOL CParloVornDoc::SaveRtuPoints(LONG rtuId) { return rtuId == NOT_SET ? TRUE : SavePointRows(rtuId); }

BOOL CParloVornDoc::SaveAllPoints() { return SavePointRows(NOT_SET); }

// The record must be the caller's own copy, not a reference into the map: the erase destroys the
// map's record, and this one is read afterwards for the file.
void CParloVornDoc::DeletePoint(const PointKey& key, const PointRecord& record) {
    {
        CQorCriticalSectionLock lock(m_csPointChanges);
        auto rtu = m_pointChanges.find(key.Get(PointKey::Rtu));
        if (rtu != m_pointChanges.end()) rtu->second.erase(key);
    }
    m_host.PostUpdateAllViews(HINT_REFRESH);
    if (record.index >= 0 && m_pointDb.IsOpen() && !m_pointDb.DeletePoint(record.rtuName, record.index))
        ReportPointDbError();
}

void CParloVornDoc::DeleteRtuPoints(LONG rtuId, const CString& rtuName) {
    {
        // The RTU's points leave the map whether or not it has a name: the
        // views must not go on showing rows the file no longer has.
        CQorCriticalSectionLock lock(m_csPointChanges);
        auto rtu = m_pointChanges.find(rtuId);
        if (rtu != m_pointChanges.end()) {
            // A named RTU keeps an empty entry, so points can still be added to it. One without a
            // name exists only through its points and goes altogether.
            if (rtuName.IsEmpty())
                m_pointChanges.erase(rtu);
            else
                rtu->second.clear();
        }
    }
    m_host.PostUpdateAllViews(HINT_REFRESH);
    if (!rtuName.IsEmpty() && m_pointDb.IsOpen() && !m_pointDb.DeleteRtuPoints(rtuName)) ReportPointDbError();
}

// ---- ageing ------------------------------------------------------------------------------

void CParloVornDoc::AgePointChanges(bool all, int newState, int elapsedMs) {
    CQorCriticalSectionLock lock(m_csPointChanges);
    for (auto& rtu : m_pointChanges) {
        for (auto& [key, record] : rtu.second) {
            bool post = false;
            if (all) {
                // A point not yet received has no mark to age, so the end of a run leaves it "not
                // received".
                if (record.changeState == PointRecord::kNotReceived) continue;
                post = record.changeState != newState;
                record.changeState = newState;
                record.hiliteCountdown = 0;
            } else if (record.hiliteCountdown != 0) {
                // With 250 ms left and steps of 100 the countdown goes 150, 50, and the third step
                // ends it, as 50 is not more than 100. Zero means that no countdown runs.
                if (record.hiliteCountdown <= elapsedMs) {
                    record.hiliteCountdown = 0;
                    if (record.changeState != PointRecord::kNotReceived) {
                        // A hint goes out only if the state really changes; a value received
                        // without a change runs down silently.
                        post = record.changeState != newState;
                        record.changeState = newState;
                    }
                } else {
                    record.hiliteCountdown -= elapsedMs;
                }
            }
            if (post) {
                HintPayload payload;
                payload.point = key;
                m_host.PostUpdateAllViews(HINT_POINT_VALUE, payload);
            }
        }
    }
}

void CParloVornDoc::StartTickThread() {
    StopTickThread();
    m_tickStop = std::make_unique<CEvent>(EventReset::Manual);
    m_tickThread = std::make_unique<CThread>();
    // The thread uses the event through this plain pointer, so m_tickStop must outlive it.
    // StopTickThread joins the thread before it releases the event.
    CEvent* stop = m_tickStop.get();
    // A run starts with every point "not received"; done before the start
    // returns, so no frame of the new run is tracked before it.
    AgePointChanges(true, PointRecord::kNotReceived);
    const bool started = m_tickThread->Start(
        [this, stop]() -> DWORD {
            while (!stop->Wait(100)) AgePointChanges(false, PointRecord::kAged);
            // After the stop signal no mark may be left standing, as nothing would age it any
            // more.
            AgePointChanges(true, PointRecord::kAged);
            return 0;
        },
        ThreadPriority::Idle, "kx-doc-tick");
    if (!started) m_tickThread.reset();
}

void CParloVornDoc::StopTickThread() {
    // The thread is joined before the event goes. With neither object present this does nothing,
    // so the method can be called at any time and more than once.
    if (m_tickThread && m_tickStop) CQorThread::StopAndJoin(*m_tickStop, m_tickThread);
    m_tickThread.reset();
    m_tickStop.reset();
}
