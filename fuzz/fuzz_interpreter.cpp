// Fuzzes the updater's script interpreter. Every file command stays inside a temporary folder:
// inputs with "/" or ".." outside KEY lines are skipped, the program folder and the working folder are
// temporary, downloads write their URL's text into the target file, and no program is ever started.
#include "updater/updater.h"

#include "common/dialogs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace torv::updater;

namespace {

class SilentDialogs : public torv::Dialogs {
  public:
    Answer messageBox(const std::string &, const std::string &, Icon, Buttons buttons, Answer) override
    {
        return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
    }
};

struct Place {
    std::string root;
    std::string program;
    std::string work;

    Place()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "torv-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern + "/";
        program = root + "program/";
        work = root + "work/";
    }
    ~Place()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // A fresh program folder with a language file, and a fresh working folder.
    void reset() const
    {
        std::error_code ec;
        std::filesystem::remove_all(program, ec);
        std::filesystem::remove_all(work, ec);
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(work);
        std::ofstream(program + "Update.lng") << "[Update]\nGenericErrorDialog=%ERROR%|%CML%\n";
        if (::chdir(work.c_str()) != 0)
            std::abort();
    }
};

// No line but a KEY line (which touches no file) may hold "/" or "..".
bool confined(const std::string &script)
{
    std::size_t pos = 0;
    while (pos <= script.size()) {
        const auto end = script.find_first_of("\r\n", pos);
        const std::string line = script.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (line.rfind("KEY", 0) != 0 &&
            (line.find('/') != std::string::npos || line.find("..") != std::string::npos))
            return false;
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string script(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (!confined(script))
        return 0;
    static const Place place;
    static SilentDialogs dialogs;
    torv::Dialogs::setCurrent(&dialogs);
    place.reset();

    Updater::Hooks hooks;
    hooks.download = [](const std::string &url, const std::string &path,
                        const torv::DownloadOptions &options) {
        if (url.size() % 3 == 0)
            return false;
        std::ofstream out(path, std::ios::binary);
        out << url;
        if (options.received)
            options.received(url.data(), url.size());
        return static_cast<bool>(out);
    };
    hooks.launch = [](const std::vector<std::string> &arguments, bool) { return arguments.size() % 2 == 1; };
    Updater updater(place.program, "Update", std::move(hooks));
    updater.state().Text1 = script;
    updater.runScript(static_cast<Updater::Trust>(data[0] % 4));
    torv::Dialogs::setCurrent(nullptr);
    return 0;
}
