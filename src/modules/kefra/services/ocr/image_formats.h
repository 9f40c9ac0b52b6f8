#pragma once

#include <string>
#include <vector>

namespace norvane::kefra {

// The photo extensions an upload may carry (lower case, with the dot).
const std::vector<std::string>& image_extensions();

// The extension of a file name, lower-cased, with the dot ("" when there is none).
std::string lower_extension(const std::string& name);

// True when the name ends in a recognised image extension (any case).
bool is_image(const std::string& name);

// The format tag stored with a movement: "jpg", "png", "heic", else "pdf".
std::string detected_format(const std::string& name);

}  // namespace norvane::kefra
