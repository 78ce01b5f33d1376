// fake-modem: the far end of the simulated board's AT port.
//
//   fake-modem [--model air720u|ec200u] [--link PATH | --bind PATH] [--script FILE]
//              [--power FILE [--boot-ms MS] [--first-script FILE]]
//
// Opens a pseudo-terminal, prints its path on one line, points PATH (e.g.
// /dev/ttyUSB0 inside the sandbox) at it, and answers the model's AT dialogue until
// SIGTERM or SIGINT. --link makes PATH a symbolic link; --bind makes it a file with
// the terminal bind-mounted onto it (needs a mount namespace of its own), so that a
// process that opens PATH shows PATH among its descriptors, as with a real device.
//
// With --power the module follows its power line, FILE being the line's value (e.g.
// /sys/class/gpio/gpio116/value): while it reads "1" the module is off (PATH gone,
// the terminal closed, "off" printed); some time (--boot-ms, default 1000) after it
// goes back to "0" a new module appears on a new terminal (its path printed). The
// script applies to every power-on, --first-script only to the first.
//
// A script changes the answers, one rule a line:
//   reply COMMAND [delay=MS] [gap=MS] [hangup] :: TEXT
//   silent COMMAND
//   hangup COMMAND
//   default [delay=MS] [gap=MS] :: TEXT
//   unsolicited MS [gap=MS] :: TEXT      sent MS milliseconds after the power-on
// TEXT takes the escapes \r \n \t \\ \xHH; '#' starts a comment line.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "fakes/fake_modem.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char c = s[++i];
        switch (c) {
            case 'r':
                out.push_back('\r');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'x':
                if (i + 2 < s.size() + 0 && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                    isxdigit(static_cast<unsigned char>(s[i + 2]))) {
                    out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                } else {
                    out.push_back('x');
                }
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

struct Rule {
    std::string kind, subject, text;
    int delayMs = 0, gapMs = -1;
    bool hangUp = false;
};

bool ParseRule(const std::string& line, Rule& r) {
    std::string head = line, text;
    auto sep = line.find(" :: ");
    if (sep != std::string::npos) {
        head = line.substr(0, sep);
        text = line.substr(sep + 4);
    }
    std::istringstream in(head);
    if (!(in >> r.kind)) return false;
    if (r.kind != "default" && !(in >> r.subject)) return false;
    std::string opt;
    while (in >> opt) {
        if (opt.rfind("delay=", 0) == 0)
            r.delayMs = std::atoi(opt.c_str() + 6);
        else if (opt.rfind("gap=", 0) == 0)
            r.gapMs = std::atoi(opt.c_str() + 4);
        else if (opt == "hangup")
            r.hangUp = true;
        else
            return false;
    }
    if (r.kind != "reply" && r.kind != "silent" && r.kind != "hangup" && r.kind != "default" &&
        r.kind != "unsolicited") {
        return false;
    }
    r.text = Unescape(text);
    return true;
}

// The rules of a script file; nullopt (after a message) when it cannot be used.
std::optional<std::vector<Rule>> LoadScript(const std::string& path) {
    std::vector<Rule> rules;
    if (path.empty()) return rules;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "fake-modem: cannot read %s\n", path.c_str());
        return std::nullopt;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.empty() || line[0] == '#') continue;
        Rule r;
        if (!ParseRule(line, r)) {
            std::fprintf(stderr, "fake-modem: %s:%d: bad rule\n", path.c_str(), n);
            return std::nullopt;
        }
        rules.push_back(r);
    }
    return rules;
}

void Apply(fakes::FakeModem& modem, const std::vector<Rule>& rules) {
    for (const Rule& r : rules) {
        fakes::Reply reply = r.text.empty() ? fakes::Silence() : fakes::Answer(r.text, r.delayMs, r.gapMs);
        if (r.kind == "reply") {
            reply.hangUp = r.hangUp;
            modem.SetReply(r.subject, reply);
        } else if (r.kind == "silent") {
            modem.SetReply(r.subject, fakes::Silence());
        } else if (r.kind == "hangup") {
            modem.SetReply(r.subject, fakes::HangUp());
        } else if (r.kind == "default") {
            modem.SetDefaultReply(reply);
        } else {
            modem.SendUnsolicited(r.text, std::atoi(r.subject.c_str()), r.gapMs);
        }
    }
}

struct Options {
    std::string model = "air720u", path, script, firstScript, power;
    bool bind = false;
    int bootMs = 1000;
};

// Where the module shows up: a symbolic link, or a bind mount that a process opening
// the path sees as that path.
class Attachment {
public:
    explicit Attachment(const Options& o) : path_(o.path), bind_(o.bind) {}
    bool Attach(const std::string& pty) {
        if (path_.empty()) return true;
        Detach();
        if (!bind_) {
            if (symlink(pty.c_str(), path_.c_str()) == 0) return true;
        } else {
            std::ofstream(path_).flush();
            if (mount(pty.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0) return true;
        }
        std::fprintf(stderr, "fake-modem: cannot attach %s: %s\n", path_.c_str(), std::strerror(errno));
        return false;
    }
    void Detach() {
        if (path_.empty()) return;
        if (bind_) (void)umount2(path_.c_str(), MNT_DETACH);
        unlink(path_.c_str());
    }

private:
    std::string path_;
    bool bind_;
};

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The first character of the power line's value, or 0 when unreadable.
char ReadLine(const std::string& path) {
    std::ifstream in(path);
    char c = 0;
    in.get(c);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--model" && hasValue) {
            o.model = argv[++i];
        } else if ((a == "--link" || a == "--bind") && hasValue) {
            o.path = argv[++i];
            o.bind = a == "--bind";
        } else if (a == "--script" && hasValue) {
            o.script = argv[++i];
        } else if (a == "--first-script" && hasValue) {
            o.firstScript = argv[++i];
        } else if (a == "--power" && hasValue) {
            o.power = argv[++i];
        } else if (a == "--boot-ms" && hasValue) {
            o.bootMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "fake-modem: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (o.model != "air720u" && o.model != "ec200u") {
        std::fprintf(stderr, "fake-modem: unknown model %s\n", o.model.c_str());
        return 2;
    }
    const auto rules = LoadScript(o.script);
    const auto firstRules = LoadScript(o.firstScript);
    if (!rules || !firstRules) return 2;
    const fakes::ModemModel model = o.model == "ec200u" ? fakes::ModemModel::EC200U : fakes::ModemModel::Air720U;

    // Block the stop signals before any thread starts; they arrive on a descriptor.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const int sigFd = signalfd(-1, &stop, SFD_CLOEXEC);

    Attachment attachment(o);
    std::unique_ptr<fakes::FakeModem> modem;
    bool firstLife = true;
    auto powerOn = [&]() -> bool {
        modem = std::make_unique<fakes::FakeModem>(model);
        Apply(*modem, *rules);
        if (firstLife) Apply(*modem, *firstRules);
        firstLife = false;
        if (!attachment.Attach(modem->SlavePath())) return false;
        Say(modem->SlavePath());
        return true;
    };
    auto powerOff = [&] {
        attachment.Detach();
        modem.reset();  // both ends of the line close: the driver's side sees the hang-up
        Say("off");
    };

    int inotifyFd = -1;
    std::string powerName;
    if (!o.power.empty()) {
        const size_t slash = o.power.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : o.power.substr(0, slash);
        powerName = o.power.substr(slash + 1);
        inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotifyFd < 0 || inotify_add_watch(inotifyFd, dir.c_str(), IN_CLOSE_WRITE) < 0) {
            std::fprintf(stderr, "fake-modem: cannot watch %s: %s\n", dir.c_str(), std::strerror(errno));
            return 1;
        }
    }
    if (!o.power.empty() && ReadLine(o.power) == '1') {
        Say("off");
    } else if (!powerOn()) {
        return 1;
    }

    bool booting = false;  // a power-on under way, due at bootAt
    Clock::time_point bootAt{};
    for (;;) {
        int timeoutMs = -1;
        if (booting) {
            timeoutMs = static_cast<int>(
                std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(bootAt - Clock::now()).count()));
        }
        pollfd fds[2] = {{sigFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        const int n = poll(fds, inotifyFd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        if (inotifyFd >= 0 && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char buf[4096];
            bool touched = false;
            ssize_t len;
            while ((len = read(inotifyFd, buf, sizeof buf)) > 0) {
                for (char* p = buf; p < buf + len;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    if (ev->len > 0 && powerName == ev->name) touched = true;
                    p += sizeof(inotify_event) + ev->len;
                }
            }
            if (touched) {
                const char v = ReadLine(o.power);
                if (v == '1') {
                    booting = false;
                    if (modem) powerOff();
                } else if (v == '0' && !modem && !booting) {
                    booting = true;
                    bootAt = Clock::now() + std::chrono::milliseconds(o.bootMs);
                }
            }
        }
        if (booting && Clock::now() >= bootAt) {
            booting = false;
            if (!powerOn()) return 1;
        }
    }
    attachment.Detach();
    return 0;
}
