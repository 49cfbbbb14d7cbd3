#include "web/WebCommand.h"

#include "platform/AppConfig.h"
#include "web/WebSettings.h"
#include "web/WebUsers.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int ExitSaved = 0;
constexpr int ExitNotSaved = 1;
constexpr const char* WebUserOption = "--web-user";
constexpr const char* ViewerOption = "--viewer";
constexpr const char* WebListenOption = "--web-listen";

void Say(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += size_t(n);
    }
}

// Echo off for the object's life; the terminal's own settings come back after it.
class CEchoOff {
public:
    explicit CEchoOff(int fd) : m_nFd(fd) {
        if (::tcgetattr(fd, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            quiet.c_lflag |= ICANON;
            m_bChanged = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~CEchoOff() {
        if (m_bChanged) {
            ::tcsetattr(m_nFd, TCSAFLUSH, &m_saved);
        }
    }
    CEchoOff(const CEchoOff&) = delete;
    CEchoOff& operator=(const CEchoOff&) = delete;

private:
    int m_nFd;
    termios m_saved{};
    bool m_bChanged = false;
};

// Overwrites a secret before its memory is given back.
void Wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[i] = 0;
    }
    text.clear();
}

} // namespace

CWebUserCommand ParseWebUserCommand(const std::vector<std::string>& arguments) {
    CWebUserCommand command;
    for (const std::string& argument : arguments) {
        command.bActive = command.bActive || argument == WebUserOption || argument == ViewerOption;
    }
    if (!command.bActive) {
        return command;
    }
    // A command of its own: every other argument is refused.
    bool named = false;
    for (size_t i = 0; i < arguments.size() && command.strError.empty(); ++i) {
        const std::string& argument = arguments[i];
        const bool user = argument == WebUserOption;
        if (!user && argument != ViewerOption) {
            command.strError = "--web-user takes no '" + argument + "'";
        } else if (i + 1 >= arguments.size()) {
            command.strError = argument + (user ? " needs a user name" : " needs camera names");
        } else if (user) {
            named = true;
            command.strName = arguments[++i];
        } else {
            command.bViewer = true;
            command.aCameras = SplitCameraList(arguments[++i]);
        }
    }
    if (!command.strError.empty()) {
        return command;
    }
    if (!named) {
        command.strError = "--viewer goes with --web-user NAME";
    } else if (!ValidWebUserName(command.strName)) {
        command.strError = "'" + command.strName +
                           "' is not a user name (1 to 64 letters, digits, '.', '_', '-', '@')";
    } else if (command.bViewer && command.aCameras.empty()) {
        command.strError = "--viewer needs camera names";
    }
    return command;
}

bool ReadSecretLine(int fd, int promptFd, const std::string& prompt, std::string& line) {
    line.clear();
    if (!::isatty(fd)) {
        return false;
    }
    CEchoOff quiet(fd);
    Say(promptFd, prompt);
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        if (line.size() <= MaxWebPasswordBytes) {
            line += c;
        }
    }
    // The user's Enter was not echoed either.
    Say(promptFd, "\n");
    return ended;
}

int RunWebUserCommand(const CWebUserCommand& command, int in, int err,
                      const std::string& configPath) {
    if (!command.strError.empty()) {
        Say(err, "ombrelix: " + command.strError +
                     "\nUsage: ombrelix --web-user NAME [--viewer CAMERA,...]\n");
        return ExitNotSaved;
    }
    if (!::isatty(in)) {
        Say(err, "ombrelix: --web-user asks for the password on a terminal; there is none\n");
        return ExitNotSaved;
    }
    std::string password;
    std::string again;
    const bool read = ReadSecretLine(in, err, "Password for " + command.strName + ": ", password) &&
                      ReadSecretLine(in, err, "Password again: ", again);
    const bool same = password == again;
    Wipe(again);
    if (!read) {
        Wipe(password);
        Say(err, "ombrelix: no password given; nothing saved\n");
        return ExitNotSaved;
    }
    if (password.empty()) {
        Say(err, "ombrelix: the password is empty; nothing saved\n");
        return ExitNotSaved;
    }
    if (!same) {
        Wipe(password);
        Say(err, "ombrelix: the two passwords differ; nothing saved\n");
        return ExitNotSaved;
    }
    CWebUser user;
    user.strName = command.strName;
    user.eRole = command.bViewer ? EWebRole::Viewer : EWebRole::Admin;
    user.aCameras = command.aCameras;
    std::string error;
    const bool hashed = HashWebPassword(password, user.strHash, error);
    Wipe(password);
    if (!hashed) {
        Say(err, "ombrelix: cannot hash the password: " + error + "; nothing saved\n");
        return ExitNotSaved;
    }
    CAppConfig config;
    if (!config.Load(configPath, error)) {
        Say(err, "ombrelix: cannot read " + configPath + ": " + error + "; nothing saved\n");
        return ExitNotSaved;
    }
    WriteWebUser(config, user);
    if (!config.Save(configPath, error)) {
        Say(err, "ombrelix: cannot write " + configPath + ": " + error + "; nothing saved\n");
        return ExitNotSaved;
    }
    // The file now holds password hashes: readable by its owner only, also when it was
    // made readable for others before.
    ::chmod(configPath.c_str(), S_IRUSR | S_IWUSR);
    Say(err, "ombrelix: web user " + user.strName + " saved (" +
                 (command.bViewer ? "viewer" : "admin") + ") in " + configPath +
                 "; a running Ombrelix reads it at SIGHUP\n");
    return ExitSaved;
}

bool TakeWebListenOption(std::vector<std::string>& arguments, std::string& listen,
                         std::string& error) {
    bool found = false;
    const std::string withValue = std::string(WebListenOption) + "=";
    for (size_t i = 0; i < arguments.size();) {
        std::string value;
        size_t taken = 0;
        if (arguments[i] == "--") {
            break;
        }
        if (arguments[i] == WebListenOption) {
            taken = i + 1 < arguments.size() ? 2 : 1;
            value = taken == 2 ? arguments[i + 1] : std::string();
        } else if (arguments[i].rfind(withValue, 0) == 0) {
            taken = 1;
            value = arguments[i].substr(withValue.size());
        } else {
            ++i;
            continue;
        }
        found = true;
        arguments.erase(arguments.begin() + long(i), arguments.begin() + long(i + taken));
        CListenAddress address;
        std::string reason;
        if (value.empty()) {
            error = "--web-listen needs ADDRESS:PORT";
        } else if (!ParseListenAddress(value, address, reason)) {
            error = "--web-listen: " + reason;
        } else {
            listen = value;
        }
    }
    return found;
}
