#include "support/game_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kalt::test {

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace
#endif

std::optional<std::string> readFileIfThere(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readFile(const std::string& path) {
    std::optional<std::string> bytes = readFileIfThere(path);
    if (!bytes) throw std::runtime_error("cannot read " + path);
    return *bytes;
}

#ifdef _WIN32
// Windows has no mkdtemp and no modes: a directory of a name not taken yet
// in the temporary directory, and modes left as they are.
GameDir::GameDir() {
    for (unsigned n = 0;; ++n) {
        const fs::path candidate = fs::temp_directory_path() / ("kalt-" + std::to_string(std::rand()) + "-" + std::to_string(n));
        if (fs::create_directory(candidate)) {
            path_ = candidate.generic_string();
            return;
        }
    }
}

GameDir::~GameDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}
#else
GameDir::GameDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kalt-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw systemError("mkdtemp " + pattern);
    path_ = pattern;
}

GameDir::~GameDir() {
    std::error_code ignored;
    // Give back any permission a test took away, so everything can go.
    chmod(path_.c_str(), 0755);
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (!it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
    fs::remove_all(path_, ignored);
}
#endif

std::string GameDir::pathOf(const std::string& name) const { return path_ + "/" + name; }

void GameDir::write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(pathOf(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + pathOf(name));
}

std::string GameDir::read(const std::string& name) const { return readFile(pathOf(name)); }

std::optional<std::string> GameDir::readIfThere(const std::string& name) const {
    return readFileIfThere(pathOf(name));
}

bool GameDir::exists(const std::string& name) const {
    std::error_code ec;
    return fs::symlink_status(pathOf(name), ec).type() != fs::file_type::not_found && !ec;
}

void GameDir::remove(const std::string& name) const {
    std::error_code ignored;
    fs::remove_all(pathOf(name), ignored);
}

void GameDir::makeDir(const std::string& name) const { fs::create_directories(pathOf(name)); }

void GameDir::setMode(const std::string& name, unsigned mode) const {
#ifdef _WIN32
    fs::permissions(pathOf(name), static_cast<fs::perms>(mode));
#else
    if (chmod(pathOf(name).c_str(), static_cast<mode_t>(mode)) < 0) throw systemError("chmod " + pathOf(name));
#endif
}

std::vector<std::string> GameDir::list() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kalt::test
