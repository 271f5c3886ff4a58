#pragma once

#include <string>

// An environment variable's value in UTF-8, empty when it is unset or empty.
// On Windows it is read wide (getenv would give the ANSI code page, which
// loses what it cannot spell): one implementation file per platform.
std::string EnvironmentValue(const std::string& name);
