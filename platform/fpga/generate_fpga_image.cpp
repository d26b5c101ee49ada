// Writes the stand-in FPGA image to the file named on the command line.
#include "platform/fpga/k317_fpga_image.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> image(K317FpgaImageSize);
    for (uint32_t i = 0; i < K317FpgaImageSize; ++i)
        image[i] = K317FpgaImageByte(i);
    // Binary mode, so that no byte of the image is translated as a line ending.
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    // fclose comes first in the test so that the file is closed even after a short write; it can
    // also fail itself when buffered bytes are flushed.
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
