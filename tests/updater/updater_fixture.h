#pragma once

#include "updater/updater.h"

#include "common/ini.h"

#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_server.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace torv::test {

// A throwaway minisign key pair made by the real minisign tool in a folder of its own.
class MinisignKeys {
  public:
    MinisignKeys()
    {
        run("minisign -G -W -p '" + m_dir.file("key.pub") + "' -s '" + m_dir.file("key.sec") +
            "' >/dev/null");
    }
    // The base64 line of the public key, as a KEY line takes it.
    std::string publicKey() const
    {
        const std::string pub = readFile(m_dir.file("key.pub"));
        const auto nl = pub.find('\n');
        std::string line = pub.substr(nl + 1);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }
    // Signs file into file.minisig; legacy makes the non-prehashed form. The trusted comment is
    // minisign's own ("timestamp:<seconds>\tfile:<name>...") unless one is given.
    void sign(const std::string &file, bool legacy = false, const std::string &trustedComment = {}) const
    {
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + m_dir.file("key.sec") + "' -m '" +
            file + "'" + (trustedComment.empty() ? "" : " -t \"$(printf '" + trustedComment + "')\"") +
            " </dev/null >/dev/null");
    }

    static void run(const std::string &command)
    {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }

  private:
    TempDir m_dir;
};

// The lines of a log (CR LF between them).
inline std::vector<std::string> logLines(const std::string &log)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (true) {
        const auto crlf = log.find("\r\n", pos);
        lines.push_back(log.substr(pos, crlf == std::string::npos ? std::string::npos : crlf - pos));
        if (crlf == std::string::npos)
            break;
        pos = crlf + 2;
    }
    return lines;
}

// The shipped language file, copied into a test's program folder as <name>.lng.
inline void installLanguageFile(const std::string &programFolder, const std::string &name = "Update")
{
    std::string text = readFile(std::string(TORV_SOURCE_DIR) + "/assets/program/Update.lng");
    if (name != "Update")
        text.replace(text.find("[Update]"), 8, "[" + name + "]");
    writeFile(programFolder + name + ".lng", text);
}

// The value of a key of the shipped language file.
inline std::string lng(const std::string &key)
{
    return ReadIniValue(std::string(TORV_SOURCE_DIR) + "/assets/program/Update.lng", "Update", key);
}

inline std::string lngCrlf(const std::string &key)
{
    return updater::replaceAll(lng(key), "%CRLF%", "\r\n");
}

// The test helper program, copied into a program folder so that "\name" finds it.
inline void installHelper(const std::string &programFolder, const std::string &name = "helper")
{
    std::filesystem::copy_file(TORV_UPDATER_TEST_HELPER, programFolder + name,
                               std::filesystem::copy_options::overwrite_existing);
}

} // namespace torv::test
