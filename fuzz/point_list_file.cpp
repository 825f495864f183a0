// A point list file of any content, as a user's settings folder may hold
// it: opening either fails (and leaves the file as it was) or gives a file
// with every table and column, whose RTU names and point rows then read
// without harm, and to which a point can be saved and deleted again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/doc/point_db.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kx_fuzz_point_list_" + std::to_string(::getpid()) + ".db";
    std::remove((path + "-journal").c_str());
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    } else {
        return 0;
    }
    {
        CPointDatabase db;
        if (!db.Open(path.c_str())) {
            db.Close();
            if (ReadAll(path) != input) __builtin_trap();  // a failed open changed the file
        } else {
            std::vector<RtuRow> rtus;
            db.ReadRtus(rtus);
            std::vector<PointRow> rows;
            for (size_t i = 0; i < rtus.size() && i < 8; ++i) db.ReadRtuPoints(rtus[i].name, rows);
            PointRow row;
            row.record.rtuName = "Fuzz";
            if (db.SavePoint(row)) db.DeletePoint("Fuzz", row.record.index);
        }
    }
    std::remove(path.c_str());
    return 0;
}
