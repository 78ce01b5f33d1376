// fake-modem: the far end of the simulated board's AT port.
//
//   fake-modem [--model air720u|ec200u] [--link PATH] [--script FILE]
//
// Opens a pseudo-terminal, prints its path on one line, points PATH (e.g.
// /dev/ttyUSB0 inside the sandbox) at it, and answers the model's AT dialogue until
// SIGTERM or SIGINT. A script changes the answers, one rule a line:
//   reply COMMAND [delay=MS] [gap=MS] [hangup] :: TEXT
//   silent COMMAND
//   hangup COMMAND
//   default [delay=MS] [gap=MS] :: TEXT
//   unsolicited MS [gap=MS] :: TEXT      sent MS milliseconds after the start
// TEXT takes the escapes \r \n \t \\ \xHH; '#' starts a comment line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fakes/fake_modem.h"

namespace {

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
    r.text = Unescape(text);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model = "air720u", link, script;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--model")
            model = argv[i + 1];
        else if (a == "--link")
            link = argv[i + 1];
        else if (a == "--script")
            script = argv[i + 1];
        else {
            std::fprintf(stderr, "fake-modem: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (model != "air720u" && model != "ec200u") {
        std::fprintf(stderr, "fake-modem: unknown model %s\n", model.c_str());
        return 2;
    }
    // Block the stop signals before any thread starts, then wait for them below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    fakes::FakeModem modem(model == "ec200u" ? fakes::ModemModel::EC200U : fakes::ModemModel::Air720U);
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::fprintf(stderr, "fake-modem: cannot read %s\n", script.c_str());
            return 2;
        }
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            ++n;
            if (line.empty() || line[0] == '#') continue;
            Rule r;
            if (!ParseRule(line, r)) {
                std::fprintf(stderr, "fake-modem: %s:%d: bad rule\n", script.c_str(), n);
                return 2;
            }
            fakes::Reply reply =
                r.text.empty() ? fakes::Silence() : fakes::Answer(r.text, r.delayMs, r.gapMs);
            if (r.kind == "reply") {
                reply.hangUp = r.hangUp;
                modem.SetReply(r.subject, reply);
            } else if (r.kind == "silent") {
                modem.SetReply(r.subject, fakes::Silence());
            } else if (r.kind == "hangup") {
                modem.SetReply(r.subject, fakes::HangUp());
            } else if (r.kind == "default") {
                modem.SetDefaultReply(reply);
            } else if (r.kind == "unsolicited") {
                modem.SendUnsolicited(r.text, std::atoi(r.subject.c_str()), r.gapMs);
            } else {
                std::fprintf(stderr, "fake-modem: %s:%d: unknown rule %s\n", script.c_str(), n,
                             r.kind.c_str());
                return 2;
            }
        }
    }
    if (!link.empty()) {
        unlink(link.c_str());
        if (symlink(modem.SlavePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "fake-modem: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n", modem.SlavePath().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    if (!link.empty()) unlink(link.c_str());
    return 0;
}
