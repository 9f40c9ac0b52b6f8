#pragma once

#include <utility>

#include "modules/kefra/services/ocr/image_pix.h"

namespace norvane::kefra {

// The size an image of width x height takes when its longest edge is brought down to
// `max_edge`, each side rounded to the nearest pixel; unchanged when it already fits.
std::pair<int, int> fitted_size(int width, int height, int max_edge);

// Downscales an 8-bit grey image to fit `max_edge` (a copy of it when it already fits).
PixPtr scale_to_fit(PIX* gray, int max_edge);

// Stretches the grey levels so the darkest pixel becomes black and the lightest white (no
// clipping); a single-level image is left as it is. Works in place.
void auto_contrast(PIX* gray);

// Black-and-white scan: a pixel turns black when it is at least 10 grey levels darker than the
// mean of its neighbourhood (a box of radius max(8, longest edge / 40)). Unlike a global
// threshold this survives the uneven light of phone photos. Gives a 1-bit image.
PixPtr local_mean_threshold(PIX* gray);

}  // namespace norvane::kefra
