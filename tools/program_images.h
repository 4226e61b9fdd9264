#pragma once
// The three processor program files beside the program: the kernel of the
// nimbo/USB cards, the kernel of the other models and the VENTRIX kernel. Each
// holds the image the simulated processor runs: program words in P memory, the
// identification text where the kernel keeps it in X memory, and tables in X,
// Y and E memory. Each image names its file in its identification text.

#include <vector>

#include "tools/program_image.h"

namespace tools {

// Where the kernel keeps its identification text in X memory: the number of
// text words, then the words, three characters each, highest byte first.
inline constexpr uint32_t IDENT_TEXT_ADDRESS = 0x3F00;
inline constexpr size_t IDENT_TEXT_MAX_WORDS = 16;
// The kernel's flag word in X memory: bit 0 set, the kernel raises the
// processor's host flag itself once it runs (the VENTRIX kernel, which the host
// loads without setting the flag).
inline constexpr uint32_t KERNEL_FLAGS_ADDRESS = 0x3EFF;
inline constexpr uint32_t KERNEL_RAISES_HOST_FLAG = 1;

std::vector<ProgramImage> ProgramImages();

}  // namespace tools
