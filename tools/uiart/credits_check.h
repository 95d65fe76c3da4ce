#pragma once
// Checks the credits text before it ships: valid UTF-8 without NUL bytes, lines of a known kind
// letter and up to three tab-separated fields of at most 599 bytes, catalog references that exist.
#include <string>

bool credits_check(const std::string& text, std::string* error);
