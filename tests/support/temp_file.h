// Test support: a file in the temporary folder, removed with the object, and
// bytes written as hexadecimal text.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/file.h"

namespace kxtest {

class TempFile {
public:
    explicit TempFile(const char* name)
        : m_path((std::filesystem::temp_directory_path() / ("kx_" + std::to_string(::getpid()) + "_" + name))
                     .string()) {}
    ~TempFile() { std::filesystem::remove(m_path.str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const CString& Path() const { return m_path; }
    void Put(const std::vector<BYTE>& bytes) const {
        CFile f(m_path, CFile::modeCreate | CFile::modeWrite);
        f.Write(bytes.data(), bytes.size());
    }
    std::vector<BYTE> Bytes() const { return ReadWholeFile(m_path); }

private:
    CString m_path;
};

// "01 0A ff" -> {0x01, 0x0A, 0xFF}; every character that is no hex digit is
// a separator.
inline std::vector<BYTE> Hex(const char* text) {
    std::vector<BYTE> out;
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (std::isxdigit(static_cast<unsigned char>(*p))) digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace kxtest
