#include "orvane/src/message.hpp"
