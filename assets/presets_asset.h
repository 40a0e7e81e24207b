// The preset library compiled into the programs, generated from
// assets/presets.txt by the build; song/presets.h reads it.
#pragma once

#include <string_view>

std::string_view presetsText();
