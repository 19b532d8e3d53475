// The private home folder, made before any test runs and removed at exit.
#include "tests/runtime/mods/mods_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fixtures {
namespace {

// Gives the test process a home of its own and the helpers that change variables and files for the
// tests. The static Home object redirects HOME and the XDG folders and clears the QX_ variables
// before main, so settings from the developer's shell cannot leak in. ScopedEnv remembers one
// variable and puts it back, while putText and fileText go through the byte versions.
struct Home {
    std::string path;
    Home()
    {
        char name[] = "/tmp/qx_mods_home_XXXXXX";
        // mkdtemp fills in the X's in place, so the template has to be a writable array.
        path = mkdtemp(name);
        setenv("HOME", path.c_str(), 1);
        setenv("XDG_DATA_HOME", (path + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
        for (const char* name : {"QX_DOLPHIN_DIR", "QX_MODS_DIR", "QX_TEXTURES_DIR", "QX_TEXTURES", "QX_CODES",
                                 "QX_CARD_A", "QX_BACKGROUND", "QX_HEADLESS", "QX_INPUT", "QX_SET"})
            unsetenv(name);
    }
    ~Home()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const Home s_home;

}  // namespace

const std::string& testHome() { return s_home.path; }

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
    const char* old = std::getenv(name);
    // Unset and empty are kept apart, so the destructor restores exactly what was there.
    m_had = old != nullptr;
    if (old)
        m_old = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

void putFile(const std::filesystem::path& path, const std::vector<u8>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void putText(const std::filesystem::path& path, const std::string& text)
{
    putFile(path, std::vector<u8>(text.begin(), text.end()));
}

std::vector<u8> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fileText(const std::filesystem::path& path)
{
    const std::vector<u8> bytes = fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace fixtures
