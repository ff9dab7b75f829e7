#include "app/src/event.hpp"
