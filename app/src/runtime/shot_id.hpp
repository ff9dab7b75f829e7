#pragma once
// Shot ids for the shots a source makes up itself.

#include <string>

namespace wrenfold::shots {

// A fresh random (version 4) UUID in its lower-case hyphenated text.
std::string new_shot_id();

}  // namespace wrenfold::shots
