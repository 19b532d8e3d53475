// What the mods tests share: a private home folder for the whole test
// program (no test ever sees the real user's files), variables set for one
// scope, and small file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace fixtures {

// The test program's HOME; XDG_DATA_HOME and XDG_CONFIG_HOME lie inside it.
const std::string& testHome();

// Sets (or, with null, unsets) a variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had;
    std::string m_old;
};

// Creates the parent folders too.
void putFile(const std::filesystem::path& path, const std::vector<u8>& bytes);
void putText(const std::filesystem::path& path, const std::string& text);
std::vector<u8> fileBytes(const std::filesystem::path& path);
std::string fileText(const std::filesystem::path& path);

}  // namespace fixtures
