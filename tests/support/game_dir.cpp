#include "support/game_dir.h"

#include <sys/stat.h>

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

namespace {
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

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
    if (chmod(pathOf(name).c_str(), static_cast<mode_t>(mode)) < 0) throw systemError("chmod " + pathOf(name));
}

std::vector<std::string> GameDir::list() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kalt::test
