// Packs a stand-in Fendrel into the archive that the stand-in download server serves, and prints
// the folder checksum of its unpacked content, which the stand-in service hands out with the
// approval. Used by scripts/demo.
//
//   MakeFendrelArchive <fake-fendrel-program> <plan.json> <archive.zip>
#include <exception>
#include <iostream>

#include "FendrelArchive.h"
#include "TestFolder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: MakeFendrelArchive <fake-fendrel-program> <plan.json> <archive.zip>\n";
    return 2;
  }
  try {
    std::cout << EndToEnd::WriteFendrelArchive(argv[1], TestSupport::ReadFile(argv[2]), argv[3])
              << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "MakeFendrelArchive: " << e.what() << "\n";
    return 1;
  }
}
