// The song that `mivosong new` writes, compiled in from assets/template.txt
// by the build.
#pragma once

#include <string_view>

std::string_view songTemplateText();
