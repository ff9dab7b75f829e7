#pragma once
// Numbers in log lines.

#include <string>

namespace wrenfold::text {

// A float with a fixed number of decimals, an exact half going to the even neighbour;
// "NaN", "inf" and "-inf" for values that are not finite.
std::string fixed(double value, int decimals);

}  // namespace wrenfold::text
