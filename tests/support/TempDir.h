// A fresh folder under /tmp for one test, removed with all it holds when the
// test is done.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

class TempDir {
public:
    explicit TempDir(std::string_view prefix)
    {
        std::string pattern = "/tmp/" + std::string(prefix) + ".XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        if (m_path.empty())
            return;
        // Tests lock folders to provoke faults; unlock them so that they can go.
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        std::error_code walking;
        for (fs::recursive_directory_iterator it(m_path, walking), end; !walking && it != end; it.increment(walking))
            if (!it->is_symlink(ignored) && it->is_directory(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Empty when the folder could not be made.
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};
