// Helpers shared by the NMEA parser tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "nmea/src/nmea.h"

namespace nmea_test {

// "$" + body + "*hh" + ending, with the checksum computed here, not by the parser.
inline std::string Sentence(const std::string& body, const std::string& ending = "\r\n") {
    unsigned x = 0;
    for (unsigned char c : body) x ^= c;
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", x);
    return "$" + body + tail + ending;
}

// Records what the parser's hooks hear while a test runs; restores the settings after.
class HookRecorder {
public:
    HookRecorder() {
        saved_ = *nmea_property();
        current_ = this;
        nmea_property()->traceHook = [](const char* text, int n) { current_->traces.emplace_back(text, n); };
        nmea_property()->errorHook = [](const char* text, int n) { current_->errors.emplace_back(text, n); };
    }
    ~HookRecorder() {
        *nmea_property() = saved_;
        current_ = nullptr;
    }
    HookRecorder(const HookRecorder&) = delete;
    HookRecorder& operator=(const HookRecorder&) = delete;

    std::vector<std::string> traces;
    std::vector<std::string> errors;

private:
    NmeaProperty saved_{};
    static inline HookRecorder* current_ = nullptr;
};

// A parser that is destroyed with the test.
class Parser {
public:
    Parser() { ok_ = nmea_parser_init(&ctx_) == 1; }
    ~Parser() {
        if (ctx_.buffer) nmea_parser_destroy(&ctx_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool ok() const { return ok_; }
    NmeaParserContext* get() { return &ctx_; }
    NmeaParserContext* operator->() { return &ctx_; }
    int Parse(const std::string& bytes, NmeaInfo* info) {
        return nmea_parse(&ctx_, bytes.data(), static_cast<int>(bytes.size()), info);
    }

private:
    NmeaParserContext ctx_{};
    bool ok_ = false;
};

}  // namespace nmea_test
