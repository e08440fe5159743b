#pragma once
// A throw-away game directory, the one every kind of test makes its files
// in, and the reading of a whole file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalt::test {

// The bytes of the file at `path`; nullopt when it cannot be read.
std::optional<std::string> readFileIfThere(const std::string& path);
// The same, throwing std::runtime_error when it cannot be read.
std::string readFile(const std::string& path);

class GameDir {
public:
    GameDir();   // a fresh empty directory under $TMPDIR or /tmp
    ~GameDir();  // removes it with everything in it, whatever modes a test left
    GameDir(const GameDir&) = delete;
    GameDir& operator=(const GameDir&) = delete;

    const std::string& path() const { return path_; }
    std::string pathOf(const std::string& name) const;
    void write(const std::string& name, std::string_view bytes) const;  // throws when it cannot
    std::string read(const std::string& name) const;                    // throws when missing
    std::optional<std::string> readIfThere(const std::string& name) const;
    bool exists(const std::string& name) const;  // any kind of entry
    void remove(const std::string& name) const;  // no error when missing
    void makeDir(const std::string& name) const;
    void setMode(const std::string& name, unsigned mode) const;  // chmod
    std::vector<std::string> list() const;                       // entry names, sorted

private:
    std::string path_;
};

}  // namespace kalt::test
