#pragma once
// The text of a processor program file, as the card library's loader reads it:
// per block a count line (hexadecimal; every count line after the first starts
// with a blank, which ends the data lines before it), an address line (the
// memory-space letter, then the address in hexadecimal) and one hexadecimal
// word per line. Lines end in CR LF.

#include <string>

#include "tools/program_image.h"

namespace tools {

std::string ProgramFileText(const ProgramImage& image);

}  // namespace tools
