/*
 * Runs a text script against an emulated adapter, one command per line, chosen by the line's first
 * word. The commands share a time cursor in nanoseconds: at and wait set it, send, hdlc and bits
 * replace it with the time the adapter returns, and the others leave it alone. Records queue up
 * until a different command, a change of port or the end of the run hands them over. The first
 * failing command ends the run, and what earlier commands did to the adapter stays done.
 */
#include "platform/adapter_script.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/adapter_emulated.h"

namespace {

// The bound also keeps scaled times well inside LONGLONG (about 9.2e18), so rounding a double to
// ns and adding two such times cannot overflow.
constexpr double kMaxTimeNs = 1e17;  // about three years: far beyond any script

struct Runner {
    explicit Runner(CQorEmulatedAdapter& a) : adapter(a) {}

    CQorEmulatedAdapter& adapter;
    LONGLONG now = 0;
    AdapterCharFormat formats[2];
    CString error;
    int recordPort = 0;
    std::vector<AdapterEventRecord> records;  // not handed over yet

    bool Bad(const CString& why) {
        error = why;
        return false;
    }

    static std::vector<CString> Words(const CString& line) {
        std::vector<CString> words;
        int pos = 0;
        for (CString w = line.Tokenize(" \t", pos); pos >= 0; w = line.Tokenize(" \t", pos))
            if (!w.IsEmpty()) words.push_back(w);
        return words;
    }

    // The result, 0 for A and 1 for B in either case, serves both as the index into formats and as
    // the line or port number given to the adapter.
    bool Line(const CString& word, int* line) {
        CString w(word);
        w.MakeUpper();
        if (w == "A" || w == "B") {
            *line = w == "A" ? 0 : 1;
            return true;
        }
        return Bad("\"" + word + "\" is no line (A or B)");
    }

    bool Time(const CString& word, LONGLONG* ns) {
        CString w(word);
        w.MakeLower();
        // A number without a suffix counts adapter units: "15" is 1500000 ns, "15us" 15000 ns and
        // "15ms" 15000000 ns.
        double scale = 100000.0;  // adapter units of 0.1 ms
        if (w.Right(2) == "us") {
            scale = 1000.0;
            w = w.Left(w.GetLength() - 2);
        } else if (w.Right(2) == "ms") {
            scale = 1000000.0;
            w = w.Left(w.GetLength() - 2);
        }
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        // strtod also takes hex, exponents, infinity and NaN; refusing their letters leaves plain
        // decimals, so "1e3" fails although it would parse.
        if (w.IsEmpty() || *end || !std::isfinite(v) || v < 0 || w.FindOneOf("xXpPeEnNiI") >= 0 ||
            v * scale > kMaxTimeNs)
            return Bad("\"" + word + "\" is no time");
        *ns = std::llround(v * scale);
        return true;
    }

    bool Number(const CString& word, DWORD max, DWORD* value) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(word.c_str(), &end, 0);
        // strtoull accepts a minus sign and wraps the value, and reports overflow through errno,
        // hence both tests. Base 0 lets "0x1F" through as 31 and reads a leading zero as octal, so
        // "010" is 8.
        if (word.IsEmpty() || *end || errno || word[0] == '-' || v > max)
            return Bad(CString::Formatted("\"%s\" is no number up to %u", word.c_str(), max));
        *value = static_cast<DWORD>(v);
        return true;
    }

    bool Byte(const CString& word, BYTE* value) {
        // With both characters known to be hex digits the conversion below cannot fail. The casts
        // matter because isxdigit is undefined for negative char values.
        if (word.GetLength() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
            !std::isxdigit(static_cast<unsigned char>(word[1])))
            return Bad("\"" + word + "\" is no byte (two hex digits)");
        *value = static_cast<BYTE>(std::strtoul(word.c_str(), nullptr, 16));
        return true;
    }

    // Lines get nothing before what the adapter has reported.
    bool CheckTime() {
        // Receivers need the line to be final up to the time they have reported, so an addition
        // may start exactly there but not earlier. The message divides by 100000 to show both
        // times in 0.1 ms units.
        const LONGLONG reported = adapter.ReportedUpTo();
        if (now < reported)
            return Bad(CString::Formatted("the time %.1f is before what the adapter already reported (%.1f)",
                                          now / 100000.0, reported / 100000.0));
        return true;
    }

    bool Advance() {
        const LONGLONG reported = adapter.ReportedUpTo();
        // Passing the later of the two times means a cursor set behind the adapter never asks it
        // to go back; the cursor itself stays where it is.
        if (!adapter.AdvanceTo(now > reported ? now : reported))
            return Bad("the adapter runs on the real clock: scripts need the manual one");
        return true;
    }

    bool Format(const std::vector<CString>& w) {
        if (w.size() != 4) return Bad("format needs a line, a bit rate and a format such as 8N1");
        DWORD baud;
        if (!Number(w[2], 0xFFFFFFFF, &baud)) return false;
        CString f(w[3]);
        f.MakeUpper();
        // The position in "NOEMS" is the parity code of AdapterCharFormat: "7E1" gives 7 data
        // bits, parity 2 (even) and 1 stop bit. A length other than 3 leaves parity null, which
        // stops the next test before it indexes f.
        const char* parity = f.GetLength() == 3 ? std::strchr("NOEMS", f[1]) : nullptr;
        if (!parity || f[0] < '5' || f[0] > '8' || (f[2] != '1' && f[2] != '2'))
            return Bad("\"" + w[3] + "\" is no character format such as 8N1");
        const AdapterCharFormat format{baud, f[0] - '0', static_cast<int>(parity - "NOEMS"), f[2] - '0'};
        CString why;
        // Number lets any 32-bit rate through; a baud of 0 or above 4000000 is turned down here,
        // before either line's format changes.
        if (!format.IsValid(&why)) return Bad(why);
        if (w[1] == "*") {
            formats[0] = formats[1] = format;
            return true;
        }
        int line;
        if (!Line(w[1], &line)) return false;
        formats[line] = format;
        return true;
    }

    bool Send(const std::vector<CString>& w) {
        int line;
        // The size is tested again to pick the message: when the line word was wrong, Line has
        // already set the error and it must not be overwritten.
        if (w.size() < 3 || !Line(w[1], &line)) return w.size() < 3 ? Bad("send needs a line and bytes") : false;
        if (!CheckTime()) return false;
        size_t last = w.size();
        // A trailing "end" is not a character: it flags the one before it as the last of a frame.
        const bool end = w.back().CompareNoCase("end") == 0;
        if (end) --last;
        for (size_t i = 2; i < last; ++i) {
            CString item(w[i]);
            BYTE value = 0;
            AdapterCharFault fault = AdapterCharFault::None;
            if (item.CompareNoCase("break") == 0) {
                fault = AdapterCharFault::Break;
            } else {
                const int slash = item.Find('/');
                if (slash >= 0) {
                    CString how = item.Mid(slash + 1);
                    how.MakeLower();
                    // A format without parity has no parity bit to spoil, so /p is refused for it.
                    if (how == "p" && formats[line].parity == 0)
                        return Bad("\"" + item + "\": a parity error needs a format with parity");
                    if (how == "p")
                        fault = AdapterCharFault::Parity;
                    else if (how == "f")
                        fault = AdapterCharFault::Framing;
                    else
                        return Bad("\"" + item + "\": the fault is /p or /f");
                    item = item.Left(slash);
                }
                if (!Byte(item, &value)) return false;
            }
            // Characters go out one by one, each starting at the time the previous call returned.
            // Items are parsed in the same loop, so in "send A 41 zz" the 41 is already sent when
            // zz fails.
            now = adapter.SendChars(line, now, formats[line], &value, 1, end && i + 1 == last, fault);
        }
        return true;
    }

    bool Hdlc(const std::vector<CString>& w) {
        int line;
        if (w.size() < 3 || !Line(w[1], &line)) return w.size() < 3 ? Bad("hdlc needs a line and bytes") : false;
        if (!CheckTime()) return false;
        size_t i = 2;
        const bool nrzi = w[2].CompareNoCase("nrzi") == 0;
        if (nrzi) ++i;
        // All bytes are parsed before the frame is sent, so a bad one leaves the line untouched,
        // unlike in Send.
        std::vector<BYTE> bytes;
        for (; i < w.size(); ++i) {
            BYTE b;
            if (!Byte(w[i], &b)) return false;
            bytes.push_back(b);
        }
        now = adapter.SendHdlcFrame(line, now, formats[line].baud, bytes.data(), bytes.size(), nrzi);
        return true;
    }

    bool Bits(const std::vector<CString>& w) {
        int line;
        if (w.size() < 3 || !Line(w[1], &line)) return w.size() < 3 ? Bad("bits needs a line and levels") : false;
        if (!CheckTime()) return false;
        // The words are joined into one run of levels and underscores are dropped, so "0101_0011"
        // and "0101 0011" send the same eight bits.
        std::vector<bool> bits;
        for (size_t i = 2; i < w.size(); ++i) {
            for (int k = 0; k < w[i].GetLength(); ++k) {
                const char c = w[i][k];
                if (c == '_') continue;
                if (c != '0' && c != '1') return Bad("\"" + w[i] + "\" holds a level other than 0 and 1");
                bits.push_back(c == '1');
            }
        }
        now = adapter.SendBits(line, now, formats[line].baud, bits);
        return true;
    }

    bool Modem(const std::vector<CString>& w, BYTE bit) {
        int line;
        if (w.size() != 3 || !Line(w[1], &line))
            return w.size() != 3 ? Bad(w[0] + " needs a line and on or off") : false;
        if (!CheckTime()) return false;
        const bool on = w[2].CompareNoCase("on") == 0;
        if (!on && w[2].CompareNoCase("off") != 0) return Bad("\"" + w[2] + "\" is neither on nor off");
        const BYTE bits = adapter.GetModemLines(line);
        adapter.SetModemLines(line, now, static_cast<BYTE>(on ? bits | bit : bits & ~bit));
        return true;
    }

    bool Record(const std::vector<CString>& w) {
        int port;
        if (w.size() < 4 || w.size() > 5 || !Line(w[1], &port))
            return w.size() < 4 || w.size() > 5 ? Bad("record needs a port, a type, a data byte and maybe a time")
                                                : false;
        DWORD type, data, time;
        if (!Number(w[2], 0xFF, &type) || !Number(w[3], 0xFF, &data)) return false;
        if (w.size() == 5) {
            if (!Number(w[4], 0xFFFF, &time)) return false;
        } else {
            // Without an explicit time the record is stamped from the cursor: at 7 s that is 70000
            // units, which a period of 0x10000 wraps to 4464.
            time = AdapterTimerAt(now, adapter.TimerPeriod());
        }
        // Queued records belong to the old recordPort, so they must be handed over before it
        // changes and before the clock advances.
        if (port != recordPort) FlushRecords();
        if (!Advance()) return false;
        recordPort = port;
        records.push_back({static_cast<BYTE>(type), static_cast<BYTE>(data), static_cast<WORD>(time)});
        return true;
    }

    // Records that follow one another for one port reach it as one transfer
    // of the adapter, as they would from the card: a reader takes them all
    // in one read, not as they happen to be put in. Nothing else moves the
    // time between them: every other command hands them over first.
    void FlushRecords() {
        if (!records.empty()) adapter.InjectRecords(recordPort, records);
        records.clear();
    }

    bool Command(const std::vector<CString>& w) {
        CString verb(w[0]);
        verb.MakeLower();
        // The flush comes before the command is even checked, so an unknown or malformed one still
        // delivers the records queued ahead of it.
        if (verb != "record") FlushRecords();
        LONGLONG ns;
        if (verb == "at" || verb == "wait") {
            if (w.size() != 2) return Bad(verb + " needs one time");
            if (!Time(w[1], &ns)) return false;
            // Time has already limited ns to kMaxTimeNs, so the difference is never negative and
            // the sum is formed only once it is known to fit.
            if (verb == "wait" && now > static_cast<LONGLONG>(kMaxTimeNs) - ns)
                return Bad("the time runs past what a script can reach");
            now = verb == "at" ? ns : now + ns;
            return true;
        }
        if (verb == "format") return Format(w);
        if (verb == "send") return Send(w);
        if (verb == "hdlc") return Hdlc(w);
        if (verb == "bits") return Bits(w);
        if (verb == "carrier") return Modem(w, kAdapterModemCarrier);
        if (verb == "cts") return Modem(w, kAdapterModemCts);
        if (verb == "dsr") return Modem(w, kAdapterModemDsr);
        if (verb == "record") return Record(w);
        if (verb == "advance") return w.size() == 1 ? Advance() : Bad("advance takes nothing more");
        return Bad("\"" + w[0] + "\" is no command");
    }
};

}  // namespace

bool RunAdapterScript(CQorEmulatedAdapter& adapter, const CString& script, CString* error) {
    Runner run(adapter);
    // Starting at the reported time lets a script send without an "at" first, and lets a second
    // script carry on from there. Formats do not carry over: each run begins with the defaults.
    run.now = adapter.ReportedUpTo();
    int number = 0;
    int pos = 0;
    CString text(script);
    text.Replace("\r", "");
    while (pos < text.GetLength()) {
        int end = text.Find('\n', pos);
        if (end < 0) end = text.GetLength();
        CString line = text.Mid(pos, end - pos);
        // For a last line without a newline this lands one past the length, which ends the loop.
        pos = end + 1;
        // Blank and comment lines count too, so the number in an error matches the script text.
        ++number;
        const int hash = line.Find('#');
        if (hash >= 0) line = line.Left(hash);
        const auto words = Runner::Words(line);
        if (words.empty()) continue;
        if (!run.Command(words)) {
            // Only a failing record command can get here with records still queued, since the
            // other verbs flush first; the earlier ones are delivered all the same.
            run.FlushRecords();
            if (error) *error = CString::Formatted("line %d: %s", number, run.error.c_str());
            return false;
        }
    }
    run.FlushRecords();
    // Brings the adapter up to the cursor, so a trailing "wait" takes effect without an explicit
    // "advance". A failure here belongs to no line and is reported without a number.
    if (!run.Advance()) {
        if (error) *error = run.error;
        return false;
    }
    return true;
}
