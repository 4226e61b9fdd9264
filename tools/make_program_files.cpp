// Writes the processor program files into the folder given as the only
// argument. The files are the same on every run.

#include <fstream>
#include <iostream>
#include <string>

#include "tools/program_file_writer.h"
#include "tools/program_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_program_files <folder>\n";
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  for (const tools::ProgramImage& image : tools::ProgramImages()) {
    const std::string path = folder + image.fileName;
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file << tools::ProgramFileText(image);
    file.close();
    if (!file) {
      std::cerr << "make_program_files: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
