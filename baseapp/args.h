// The command line as an option map: "-key" -> the words that followed it.
#pragma once

#include <string>
#include <vector>

namespace baseapp {

// Fills the option map from the process arguments (program path first). Run once,
// before anything reads the map.
void procArgsParam(const std::vector<std::string>& args);
// True when the key (with its "-") was given, whatever its value.
bool IsArgsParam(const std::string& key);
// The key's value; empty when the key is absent.
std::string GetArgsParamStr(const std::string& key);
// The program path, the first process argument.
const std::string& ProgramPath();

}  // namespace baseapp
