/*
 * Supplies the FPGA image as a size and a byte-by-index function.
 */
#include <k317usb_receiver_config.h>

#include "platform/fpga/k317_fpga_image.h"

namespace k317usb {

FpgaImage StandInFpgaImage() {
    return {K317FpgaImageSize, [](uint32_t index) { return K317FpgaImageByte(index); }};
}

} // namespace k317usb
