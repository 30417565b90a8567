#pragma once

struct Pix;

namespace nv::office {

// Structural similarity of two pictures of the same size, on their brightness (8 × 8 windows
// every 4 pixels, the usual constants for 8-bit samples): 1 for equal pictures, lower as
// structure is lost. Takes grey or RGB pictures of any depth Leptonica converts; -1 when
// they differ in size or cannot be compared.
double ssim(Pix* a, Pix* b);

} // namespace nv::office
