/*
 * Test helpers: a temporary folder deleted with its content afterwards, a guard that points
 * XDG_DATA_HOME at a folder and restores the old value, and whole-file read and write in binary
 * mode.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

namespace pm::desktop::testing {

// A fresh folder removed with its content at the end of the test.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern lives in a writable string
        // whose data() is handed over.
        std::string pattern = (std::filesystem::temp_directory_path() / "pm-host-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Points XDG_DATA_HOME at a folder for the test's lifetime.
class ScopedDataHome {
  public:
    explicit ScopedDataHome(std::filesystem::path const& folder) {
        if (char const* old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~ScopedDataHome() {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

  private:
    std::optional<std::string> m_old;
};

// A missing file leaves the stream failed, so the result is an empty string rather than an error.
inline std::string slurp(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(std::filesystem::path const& path, std::string const& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace pm::desktop::testing
