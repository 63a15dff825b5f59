// The most tries a token's user PIN is believed to have: a count above it is
// a figure the token library made up, not one worth telling. The daemon's
// journal and ukeyctl both go by it.
#pragma once

namespace skf {

constexpr unsigned kMostPinTries = 255;

} // namespace skf
