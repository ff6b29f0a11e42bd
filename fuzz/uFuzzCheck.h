// The fuzz targets' assertion: a property that fails is a finding, so it aborts with the
// property's name and the text involved, and libFuzzer keeps the input that did it.
#pragma once

#include <string_view>

// Aborts, after printing What and Detail (escaped, so that any byte shows), unless Ok.
void Require(bool Ok, std::string_view What, std::string_view Detail = {});
