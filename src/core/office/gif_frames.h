#pragma once
#include <string>
#include <vector>

#include "pix_ptr.h"

namespace nv::office {

// The frames of an animated GIF as they show one after another: each frame drawn over what
// the ones before it left (their disposal applied), as RGBA pictures of the whole screen where
// what no frame covers is transparent. Empty for a GIF of one frame, or one giflib cannot read:
// the general decoder takes those.
std::vector<PixPtr> gif_frames(const std::string& bytes);

} // namespace nv::office
